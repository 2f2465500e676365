#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class FileInfo;
struct FileAttributes;
struct FileStamp;

// How both stores keep a record's attributes and stamp (schema version 6) and
// its SHA-256 (schema version 8): fifteen columns of the files table, beside
// the named properties.
//
//   FileMode         st_mode (type and permission bits)      INTEGER
//   OwnerId, GroupId the numeric uid and gid                  INTEGER
//   OwnerName, GroupName  their names at scan time, display   text
//   SecurityDigest   SHA-256 of the security attribute set    text (hex)
//   SecurityText     its readable form                        text
//   SecurityError    errno when the set could not be read     INTEGER
//   LinkTarget       where the path's last name is a link,    bytes
//                    that link's own target
//   FileSize, Inode, Device, ModifiedNs, ChangedNs            INTEGER
//                    the stamp: size, identity, and mtime and ctime in ns
//   Sha256           the content's SHA-256, read in the same   text (64
//                    pass as the SHA-1 of FileHash             lower-case hex)
//   ReadStartNs      when the scan whose read took the stamp   INTEGER
//                    started, ns since the epoch (version 9)
//
// Integers are signed 64-bit in both engines: an inode or a device number
// past 2^63 is kept as its bit pattern and read back as the same uint64.
// A NULL FileMode is a record without attributes (stored before version 6);
// a NULL FileSize one without a stamp. Both are written NULL for a record
// that holds none, so that such a row stays "not known" rather than zero.
// Empty texts and an empty link target (no link) are written NULL as well.
// A NULL Sha256 is a record without one (stored before version 8, or a file
// that could not be read): its next read gives it one, reporting nothing.
// Where both records of a comparison hold one, equal SHA-1 digests with
// different SHA-256 ones are different contents.
// A NULL ReadStartNs (stored before version 9, or a stamp not taken by a
// scan's read) leaves the stamp untrusted: a quick scan reads such a file.
struct StoredAttribute
{
    enum Kind { Integer, Text, Bytes };
    const char* column;
    Kind kind;
};

constexpr std::size_t StoredAttributeCount = 16;
// The position of Sha256 in storedAttributes().
constexpr std::size_t StoredSha256 = 14;
// The position of ReadStartNs, the last one.
constexpr std::size_t StoredReadStart = 15;
const std::array<StoredAttribute, StoredAttributeCount>& storedAttributes();

// One column's value: null, or an integer, or text/bytes.
struct StoredValue
{
    bool null = true;
    std::int64_t integer = 0;
    std::string bytes;
};
using StoredValues = std::array<StoredValue, StoredAttributeCount>;

// The values a record's attributes, stamp and SHA-256 are written as, in the
// order of storedAttributes().
StoredValues storedValues(const FileInfo& record);
// Gives record the attributes, stamp and SHA-256 these values hold: unknown
// attributes where FileMode is null, an unknown stamp where FileSize is null,
// no SHA-256 (empty) where Sha256 is null.
void takeStoredValues(FileInfo& record, const StoredValues& values);
void takeStoredValues(FileAttributes& attributes, FileStamp& stamp, std::string& sha256, const StoredValues& values);
