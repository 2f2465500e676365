#include "fileinfo/fileinfo.h"

#include "fileinfo/cofffile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <ctime>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char* const notDefined = "Not Defined";

#ifdef _WIN32
std::string timeText(const QDateTime& time)
{
    // An invalid time (no such file) turns into the empty text.
    return time.isValid() ? formatFileTime(time.toSecsSinceEpoch()) : std::string();
}

QDateTime creationTime(const QFileInfo& info)
{
    // Where the file system keeps no birth time, the metadata change time is
    // the closest thing it offers.
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}
#endif

bool endsWith(const std::string& text, const char* suffix)
{
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

const std::vector<std::string>& propertyKeys()
{
    static const std::vector<std::string> keys = {
        "FilePath",         "FileHash",       "Status",         "Permissions",     "FileDescription", "LastUpdateTime",
        "CreateTime",       "LastAccessTime", "LegalCopyright", "LegalTrademarks", "InternalName",    "FileVersion",
        "CompanyName",      "Comments",       "ProductName",    "ProductVersion",  "PrivateBuild",    "SpecialBuild",
        "OriginalFilename", "Imports",        "BoundImports",   "DelayedImports",  "PreviousHash",    "VirusTotal",
    };
    return keys;
}

const char* fileTimeFormat()
{
    return "d MMMM yyyy hh:mm:ss";
}

std::string formatFileTime(long long secondsSinceEpoch)
{
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0)
        return std::string();
#else
    if (!localtime_r(&seconds, &local))
        return std::string();
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %04d %02d:%02d:%02d", local.tm_mday, months[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

FileInfo::FileInfo(std::string path, FileSystemLookup lookup)
{
    for (const std::string& key : propertyKeys())
        properties.emplace(key, std::string());
    properties["FilePath"] = path;
    if (lookup == FileSystemLookup::Skip)
        return;

#ifdef _WIN32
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
#else
    // What QFileInfo answers (access(2) for the permissions, following links;
    // the stat times), asked of the system directly: one record is made per
    // scanned file, and QFileInfo's path handling costs more than the calls.
    const char* native = path.c_str();
    std::string permissions;
    permissions += ::access(native, R_OK) == 0 ? 'r' : '-';
    permissions += ::access(native, W_OK) == 0 ? 'w' : '-';
    permissions += ::access(native, X_OK) == 0 ? 'x' : '-';
    properties["Permissions"] = permissions;

    struct statx info;
    if (!path.empty() && ::statx(AT_FDCWD, native, 0, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
        // Many Unix file systems keep no birth time; the inode change time is
        // the closest thing they offer.
        const bool hasBirth = (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0;
        properties["CreateTime"] = formatFileTime(hasBirth ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec);
        properties["LastUpdateTime"] = formatFileTime(info.stx_mtime.tv_sec);
        properties["LastAccessTime"] = formatFileTime(info.stx_atime.tv_sec);
    }
#endif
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

FileInfo* createFileInfo(const std::string& path, FileSystemLookup lookup)
{
    if (endsWith(path, ".exe") || endsWith(path, ".dll") || endsWith(path, ".lib"))
        return new COFFFile(path, lookup);
    return new FileInfo(path, lookup);
}
