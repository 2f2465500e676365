#include "fileinfo/fileinfo.h"

#include "fileinfo/cofffile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>

namespace {

const char* const notDefined = "Not Defined";

std::string timeText(const QDateTime& time)
{
    // An invalid time (no such file) turns into the empty text.
    return time.toString(QString::fromLatin1(fileTimeFormat())).toUtf8().toStdString();
}

QDateTime creationTime(const QFileInfo& info)
{
    // Many Unix file systems keep no birth time; the inode change time is the
    // closest thing they offer.
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

bool endsWith(const std::string& text, const char* suffix)
{
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

const std::vector<std::string>& propertyKeys()
{
    static const std::vector<std::string> keys = {
        "FilePath",       "FileHash",      "Status",          "Permissions",     "FileDescription", "LastUpdateTime",
        "CreateTime",     "LastAccessTime", "LegalCopyright", "LegalTrademarks", "InternalName",    "FileVersion",
        "CompanyName",    "Comments",      "ProductName",     "ProductVersion",  "PrivateBuild",    "SpecialBuild",
        "OriginalFilename", "Imports",     "BoundImports",    "DelayedImports",  "PreviousHash",    "VirusTotal",
    };
    return keys;
}

const char* fileTimeFormat()
{
    return "d MMMM yyyy hh:mm:ss";
}

FileInfo::FileInfo(std::string path)
{
    for (const std::string& key : propertyKeys())
        properties.emplace(key, std::string());
    properties["FilePath"] = path;

    const QFileInfo info(QString::fromUtf8(path.data(), static_cast<int>(path.size())));
    std::string permissions;
    permissions += info.isReadable() ? 'r' : '-';
    permissions += info.isWritable() ? 'w' : '-';
    permissions += info.isExecutable() ? 'x' : '-';
    properties["Permissions"] = permissions;

    if (info.exists()) {
        properties["CreateTime"] = timeText(creationTime(info));
        properties["LastUpdateTime"] = timeText(info.lastModified());
        properties["LastAccessTime"] = timeText(info.lastRead());
    }
}

FileInfo::~FileInfo() = default;

void FileInfo::print() {}

void FileInfo::setValues(std::vector<std::string> values)
{
    const std::vector<std::string>& keys = propertyKeys();
    const std::size_t count = std::min(keys.size(), values.size());
    for (std::size_t i = 0; i < count; ++i)
        properties[keys[i]] = std::move(values[i]);
}

std::vector<std::string> FileInfo::getValues()
{
    std::vector<std::string> values;
    values.reserve(propertyKeys().size());
    for (const std::string& key : propertyKeys())
        values.push_back(properties.at(key));
    return values;
}

void FileInfo::setFilePath(std::string value)
{
    properties["FilePath"] = std::move(value);
}

void FileInfo::setStatus(std::string value)
{
    properties["Status"] = std::move(value);
}

void FileInfo::setFileHash(std::string value)
{
    std::string& current = properties["FileHash"];
    if (!current.empty())
        properties["PreviousHash"] = current;
    current = std::move(value);
}

std::string FileInfo::getValue(const std::string& key) const
{
    const auto it = properties.find(key);
    if (it == properties.end() || it->second.empty())
        return notDefined;
    return it->second;
}

std::vector<std::string> FileInfo::getPropertyKeys() const
{
    return propertyKeys();
}

std::string FileInfo::valueOf(const char* key) const
{
    return properties.at(key);
}

FileInfo* createFileInfo(const std::string& path)
{
    if (endsWith(path, ".exe") || endsWith(path, ".dll") || endsWith(path, ".lib"))
        return new COFFFile(path);
    return new FileInfo(path);
}
