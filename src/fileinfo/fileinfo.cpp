/*
 * Builds the record of one file, a fixed array of text values, and fills its permissions and
 * times. The createFileInfo functions choose the record class from the path's ending, and the
 * constructor then takes one of two routes: facts gathered earlier, or a direct query of the
 * system. Each slot of the array matches a position in propertyKeys(), so a lookup by name first
 * becomes an index. Both routes leave the same kind of text behind, but only the facts also supply
 * the attributes and the stamp. Times from facts pass through a cache that each thread holds for
 * itself.
 */
#include "fileinfo/fileinfo.h"

#include "fileinfo/cofffile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Display text only: the stored value stays empty, so getValues still hands out the empty text.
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

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix. For "a.exe" and ".exe" the comparison starts at 5 - 4 = 1.
bool endsWith(const std::string& text, const char* suffix)
{
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// The order is fixed by the Key positions: "PreviousHash" must stay at 22 and the list must hold
// KeyCount names. A name put in the middle would shift the slots behind it, so that values would
// be read under the wrong key.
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

// formatFileTime writes this pattern by hand and does not read it, so the two must change
// together.
const char* fileTimeFormat()
{
    return "d MMMM yyyy hh:mm:ss";
}

// Uses the reentrant conversions, which fill a local tm, so threads do not overwrite each other's
// result. A time that cannot be converted gives the empty text. The month counts from 0 and the
// year from 1900; with UTC as the local zone, 0 gives "1 January 1970 00:00:00", the day without
// padding.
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

// With Skip, the permissions and times stay empty until setValues brings them.
FileInfo::FileInfo(std::string path, FileSystemLookup lookup)
{
    if (lookup == FileSystemLookup::Consult)
        readFileSystem(path);
    // Moved last, since readFileSystem still needs the path whole.
    properties[FilePathKey] = std::move(path);
}

// Unknown facts hold only zeros, which would read as no permissions and the epoch, so the system
// is asked instead. The attributes and the stamp then keep their default state.
FileInfo::FileInfo(std::string path, const FileFacts& facts)
{
    if (facts.known)
        takeFacts(facts);
    else
        readFileSystem(path);
    properties[FilePathKey] = std::move(path);
}

// Fills the permissions, times, attributes and stamp from one look at the file, without asking for
// its metadata again.
void FileInfo::takeFacts(const FileFacts& facts)
{
    properties[PermissionsKey] = permissionText(facts);
    properties[CreateTimeKey] = cachedFileTime(facts.created);
    properties[LastUpdateTimeKey] = cachedFileTime(facts.modified);
    properties[LastAccessTimeKey] = cachedFileTime(facts.accessed);
    keptAttributes = fileAttributes(facts);
    // The values follow the field order of FileStamp, and the leading true is its known flag.
    // Several neighbours share a type, so a swapped pair would still compile.
    keptStamp =
        FileStamp{true, facts.size, facts.inode, facts.device, facts.modifiedNs, facts.changedNs, facts.readStartNs};
}

// For a path that cannot be reached the permissions become "---" and the three times stay empty.
void FileInfo::readFileSystem(const std::string& path)
{
#ifdef _WIN32
    const QFileInfo info(QString::fromUtf8(path.data(), static_cast<int>(path.size())));
    std::string permissions;
    permissions += info.isReadable() ? 'r' : '-';
    permissions += info.isWritable() ? 'w' : '-';
    permissions += info.isExecutable() ? 'x' : '-';
    properties[PermissionsKey] = permissions;

    if (info.exists()) {
        properties[CreateTimeKey] = timeText(creationTime(info));
        properties[LastUpdateTimeKey] = timeText(info.lastModified());
        properties[LastAccessTimeKey] = timeText(info.lastRead());
    }
#else
    // What QFileInfo answers (access(2) for the permissions, following links;
    // the stat times), asked of the system directly.
    const char* native = path.c_str();
    std::string permissions;
    permissions += ::access(native, R_OK) == 0 ? 'r' : '-';
    permissions += ::access(native, W_OK) == 0 ? 'w' : '-';
    permissions += ::access(native, X_OK) == 0 ? 'x' : '-';
    properties[PermissionsKey] = permissions;

    struct statx info;
    // Flags of 0 make the call follow links, as access does, so that permissions and times
    // describe the same target.
    if (!path.empty() && ::statx(AT_FDCWD, native, 0, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
        // Many Unix file systems keep no birth time; the inode change time is
        // the closest thing they offer.
        const bool hasBirth = (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0;
        // A birth time of 0 seconds counts as absent too, even when the mask reports the field.
        properties[CreateTimeKey] = formatFileTime(hasBirth ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec);
        properties[LastUpdateTimeKey] = formatFileTime(info.stx_mtime.tv_sec);
        properties[LastAccessTimeKey] = formatFileTime(info.stx_atime.tv_sec);
    }
#endif
}

FileInfo::~FileInfo() = default;

void FileInfo::print() {}

void FileInfo::setValues(std::vector<std::string> values)
{
    // The smaller of the two sizes bounds both arrays: 3 values set path, hash and status, while
    // 30 values set the 24 slots and drop the last 6.
    const std::size_t count = std::min<std::size_t>(KeyCount, values.size());
    for (std::size_t i = 0; i < count; ++i)
        properties[i] = std::move(values[i]);
}

std::vector<std::string> FileInfo::getValues() const
{
    return std::vector<std::string>(properties.begin(), properties.end());
}

void FileInfo::setFilePath(std::string value)
{
    properties[FilePathKey] = std::move(value);
}

void FileInfo::setStatus(std::string value)
{
    properties[StatusKey] = std::move(value);
}

// Only one earlier hash is kept: after A, B and C the previous one is B. The first hash leaves
// "PreviousHash" as it was. The values are not compared, so setting the same hash twice also makes
// it the previous one.
void FileInfo::setFileHash(std::string value)
{
    std::string& current = properties[FileHashKey];
    if (!current.empty())
        properties[PreviousHashKey] = current;
    current = std::move(value);
}

std::string FileInfo::getValue(const std::string& key) const
{
    const std::size_t index = propertyIndex(key);
    // The index test must come first, because an unknown key gives KeyCount, one past the last
    // slot.
    if (index >= KeyCount || properties[index].empty())
        return notDefined;
    return properties[index];
}

std::vector<std::string> FileInfo::getPropertyKeys() const
{
    return propertyKeys();
}

// For an unknown key the search ends at end(), whose distance from begin() is the list's length;
// it equals KeyCount only while the list and the enum agree.
std::size_t propertyIndex(const std::string& key)
{
    const std::vector<std::string>& keys = propertyKeys();
    return static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
}

// The reference points into the calling thread's cache, and a later call may overwrite its text: 5
// and 1029 share slot 5. Copy the text before the next call, as takeFacts does by assigning it.
const std::string& cachedFileTime(long long secondsSinceEpoch)
{
    // Direct-mapped: a tree's times cluster (an install, an unpacked archive),
    // and a miss costs one conversion, as without the cache.
    struct Entry
    {
        long long seconds = 0;
        bool filled = false;
        std::string text;
    };
    constexpr std::size_t cacheSize = 1024;
    thread_local std::array<Entry, cacheSize> cache;
    // The unsigned cast keeps times before the epoch in range: -1 lands in slot 1023, where a
    // signed remainder would be negative.
    Entry& entry = cache[static_cast<std::size_t>(static_cast<unsigned long long>(secondsSinceEpoch) % cacheSize)];
    // The filled flag tells an unused slot from one that holds the time 0.
    if (!entry.filled || entry.seconds != secondsSinceEpoch) {
        entry.text = formatFileTime(secondsSinceEpoch);
        entry.seconds = secondsSinceEpoch;
        entry.filled = true;
    }
    return entry.text;
}

std::string permissionText(const FileFacts& facts)
{
#ifdef _WIN32
    (void)facts;
    return "---";
#else
    // The identity access(2) judges by: fixed for the life of the process.
    struct Identity
    {
        uid_t user = ::getuid();
        gid_t group = ::getgid();
        std::vector<gid_t> groups;
        Identity()
        {
            // A size of 0 only asks for the number of groups. The second call fills the list,
            // which is then cut to what was delivered, or to nothing on failure.
            const int count = ::getgroups(0, nullptr);
            if (count > 0) {
                groups.resize(static_cast<std::size_t>(count));
                const int got = ::getgroups(count, groups.data());
                groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            }
        }
        bool inGroup(gid_t gid) const
        {
            return gid == group || std::find(groups.begin(), groups.end(), gid) != groups.end();
        }
    };
    // Built once, on the first call, and only read afterwards, so threads can share it.
    static const Identity self;
    const mode_t mode = static_cast<mode_t>(facts.mode);
    bool read = false;
    bool write = false;
    bool execute = false;
    if (self.user == 0) {
        read = write = true;
        execute = S_ISDIR(mode) || (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    } else {
        // The first class that matches decides alone, with no fallback to a wider one. A group
        // member facing mode 0640 gets shift 3 and bits 4, so "r--"; an owner facing 0077 gets
        // nothing.
        const unsigned shift = facts.uid == self.user ? 6 : self.inGroup(facts.gid) ? 3 : 0;
        const unsigned bits = (static_cast<unsigned>(mode) >> shift) & 7u;
        read = (bits & 4u) != 0;
        write = (bits & 2u) != 0;
        execute = (bits & 1u) != 0;
    }
    // The mount limits come after the mode bits so that they bind root as well. Directories are
    // exempt from noexec, since their execute bit means search.
    if (facts.readOnlyFileSystem)
        write = false;
    if (facts.noExecFileSystem && !S_ISDIR(mode))
        execute = false;
    std::string text = "---";
    if (read)
        text[0] = 'r';
    if (write)
        text[1] = 'w';
    if (execute)
        text[2] = 'x';
    return text;
#endif
}

namespace {

// Goes by the name alone, without opening the file. Both createFileInfo overloads use it, so a
// path gets the same class either way.
bool isBinaryName(const std::string& path)
{
    return endsWith(path, ".exe") || endsWith(path, ".dll") || endsWith(path, ".lib");
}

} // namespace

std::unique_ptr<FileInfo> createFileInfo(const std::string& path, FileSystemLookup lookup)
{
    if (isBinaryName(path))
        return std::make_unique<COFFFile>(path, lookup);
    return std::make_unique<FileInfo>(path, lookup);
}

std::unique_ptr<FileInfo> createFileInfo(const std::string& path, const FileFacts& facts)
{
    if (isBinaryName(path))
        return std::make_unique<COFFFile>(path, facts);
    return std::make_unique<FileInfo>(path, facts);
}
