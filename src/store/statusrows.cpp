#include "store/statusrows.h"

// A store that keeps no table of its own (a test double) cannot answer the
// File Status table's questions; it says so rather than answer an empty table.

bool DataModel::prepareStatusRows(int)
{
    return false;
}

DataModel::StatusRowIds DataModel::statusRowIds(const StatusRowQuery&)
{
    return {};
}

std::vector<DataModel::StatusRow> DataModel::statusRows(const std::vector<std::int64_t>& ids)
{
    return std::vector<StatusRow>(ids.size());
}

DataModel::StatusCounts DataModel::statusCounts()
{
    return {};
}

std::string statusFileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string statusDirectory(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string likeSubstringPattern(const std::string& text)
{
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + '%';
}
