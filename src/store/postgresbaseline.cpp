// The server store's baseline sets (schema version 7): each host's roots,
// exclusion patterns and walk options, a row each, in the order given.

#include "store/postgresdatamodel.h"

#include <libpq-fe.h>

#include <utility>

namespace {

using postgres::cell;
using postgres::Result;

// The walk options as the table names them: the command line's own words.
constexpr const char* includeHiddenWord = "include-hidden";
constexpr const char* executablesOnlyWord = "executables-only";
constexpr const char* oneFileSystemWord = "one-file-system";

} // namespace

std::optional<BaselineSet> PostgresDataModel::baselineSet()
{
    // A store older than the set (read as it is), or a host never scanned into
    // it, has none stored.
    if (!connection || !baselineSetStored || hostRow == 0)
        return std::nullopt;
    Result rows(
        query("SELECT kind, value FROM baselineset WHERE host_id = $1 ORDER BY position", {{hostParam(), false}}));
    if (!rows)
        return std::nullopt;
    if (PQntuples(rows.get()) == 0)
        return std::nullopt;
    BaselineSet set;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        const std::string kind = cell(rows.get(), row, 0);
        std::string value = cell(rows.get(), row, 1);
        if (kind == "root")
            set.roots.push_back(std::move(value));
        else if (kind == "exclude")
            set.excludes.push_back(std::move(value));
        else if (kind == "option" && value == includeHiddenWord)
            set.includeHidden = true;
        else if (kind == "option" && value == executablesOnlyWord)
            set.executablesOnly = true;
        else if (kind == "option" && value == oneFileSystemWord)
            set.oneFileSystem = true;
    }
    return set;
}

void PostgresDataModel::setBaselineSet(const BaselineSet& set)
{
    // Queued after the scan's other writes, so that they commit together.
    queue("DELETE FROM baselineset WHERE host_id = $1", {{hostParam(), false}});
    int position = 0;
    const auto add = [&](const char* kind, const std::string& value) {
        queue("INSERT INTO baselineset (host_id, position, kind, value) VALUES ($1, $2, $3, $4)",
              {{hostParam(), false}, {std::to_string(++position), false}, {kind, false}, {value, true}});
    };
    for (const std::string& root : set.roots)
        add("root", root);
    for (const std::string& pattern : set.excludes)
        add("exclude", pattern);
    if (set.includeHidden)
        add("option", includeHiddenWord);
    if (set.executablesOnly)
        add("option", executablesOnlyWord);
    if (set.oneFileSystem)
        add("option", oneFileSystemWord);
}
