#pragma once

#include "fileinfo/attributechanges.h"
#include "fileinfo/filefacts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What a record keeps of a file's place and times for the quick rescan: never
// compared on their own (content is judged by its digest).
struct FileStamp
{
    bool known = false; // false for a record stored before these were kept
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    // When the scan that read the file and took this stamp started, in
    // nanoseconds since the epoch; 0 when not known (a row stored before it was
    // kept, a record made outside a scan). See stampTrusted (scan/classifier.h).
    std::int64_t readStartNs = 0;
};

// The record of one file: a fixed set of named text properties, always holding
// exactly the keys of propertyKeys(). Records are made, changed and deleted on
// one thread at a time and carry no lock.
// Whether a new record reads the file's permissions and times from the file
// system. The store skips it for records it fills from a row at once.
enum class FileSystemLookup { Consult, Skip };

class FileInfo
{
public:
    explicit FileInfo(std::string path, FileSystemLookup lookup = FileSystemLookup::Consult);
    // A record whose permissions and times come from facts already gathered
    // (the hashing reader's look at the open file); with unknown facts, as Consult.
    FileInfo(std::string path, const FileFacts& facts);
    virtual ~FileInfo();

    // Writes a text dump of the record to standard output; plain records print nothing.
    virtual void print();
    // Assigns the values in key order. A shorter list leaves the remaining keys
    // unchanged; elements past the last key are ignored.
    virtual void setValues(std::vector<std::string> values);
    // All values in key order.
    virtual std::vector<std::string> getValues() const;

    // The positions of the properties the program itself reads and writes.
    enum Key : std::size_t {
        FilePathKey = 0,
        FileHashKey = 1,
        StatusKey = 2,
        PermissionsKey = 3,
        LastUpdateTimeKey = 5,
        CreateTimeKey = 6,
        LastAccessTimeKey = 7,
        PreviousHashKey = 22,
        KeyCount = 24
    };

    const std::string& getFilePath() const { return properties[FilePathKey]; }
    const std::string& getStatus() const { return properties[StatusKey]; }
    const std::string& getFileHash() const { return properties[FileHashKey]; }
    // The value at a position of propertyKeys(), without a copy.
    const std::string& valueAt(std::size_t key) const { return properties[key]; }
    void setFilePath(std::string value);
    void setStatus(std::string value);
    // Keeps a present hash as "PreviousHash" before taking the new one.
    void setFileHash(std::string value);

    // Beside the named properties: the attributes compared between scans (mode,
    // owner, group, security attributes, link target) and the stamp. Both are
    // unknown for a record made without facts or stored before they were kept.
    const FileAttributes& attributes() const { return keptAttributes; }
    void setAttributes(FileAttributes value) { keptAttributes = std::move(value); }
    const FileStamp& stamp() const { return keptStamp; }
    void setStamp(const FileStamp& value) { keptStamp = value; }
    // The content's SHA-256 (64 lower-case hex digits), read with the SHA-1
    // that "FileHash" holds; empty for a record stored before it was kept, or
    // of a file that could not be read.
    const std::string& sha256() const { return keptSha256; }
    void setSha256(std::string value) { keptSha256 = std::move(value); }

    // The value for display: "Not Defined" for an unknown key or an empty value.
    std::string getValue(const std::string& key) const;
    std::vector<std::string> getPropertyKeys() const;

private:
    void readFileSystem(const std::string& path);
    void takeFacts(const FileFacts& facts);

    std::array<std::string, KeyCount> properties;
    FileAttributes keptAttributes;
    FileStamp keptStamp;
    std::string keptSha256;
};

// A record that can also hold a parsed binary image.
class BinaryFile : public FileInfo
{
public:
    using FileInfo::FileInfo;

    void print() override = 0;
    // Builds a view of the image held in memory; 1 on success, 0 on failure.
    virtual int parse(const unsigned char* image, std::size_t size) = 0;
};

// The 24 property keys in record order: the order of setValues/getValues, of the
// store's column list and of the details panel.
const std::vector<std::string>& propertyKeys();

// The display format of the three time properties.
const char* fileTimeFormat();

// A time (seconds since the epoch) in fileTimeFormat(), in local time and with
// English month names, as QDateTime::toString gives it, without its per-call cost.
std::string formatFileTime(long long secondsSinceEpoch);

// The position of key in propertyKeys(), or KeyCount when it is none of them.
std::size_t propertyIndex(const std::string& key);

// formatFileTime for one thread's use, remembering recent seconds: the files of
// a tree share few distinct times, and the local time conversion is the costly part.
const std::string& cachedFileTime(long long secondsSinceEpoch);

// A COFFFile for paths ending in ".exe", ".dll" or ".lib" (case-sensitive), else a FileInfo.
std::unique_ptr<FileInfo> createFileInfo(const std::string& path, FileSystemLookup lookup = FileSystemLookup::Consult);
// The same, its permissions and times taken from facts when they are known.
std::unique_ptr<FileInfo> createFileInfo(const std::string& path, const FileFacts& facts);
