#pragma once

#include "fileinfo/securityattributes.h"

#include <cstdint>
#include <string>

// What one look at an open file tells about it, taken by the reader that hashed
// it, so that the file's record is made without asking the file system again
// (three access calls and a stat per file cost more than the database work).
struct FileFacts
{
    bool known = false;
    std::uint32_t mode = 0; // type and permission bits, as st_mode
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    long long modified = 0; // seconds since the epoch
    long long accessed = 0;
    long long created = 0; // the birth time where the file system keeps one, else the inode change time
    bool readOnlyFileSystem = false;
    bool noExecFileSystem = false;

    // Kept in the record for the quick rescan, never compared on their own: a
    // file's content is judged by its digest, and an access or a modification
    // that left the content as it was is no change.
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::int64_t modifiedNs = 0; // nanoseconds since the epoch, held at the int64 range
    std::int64_t changedNs = 0;  // the inode change time, likewise
    // When the scan that made this look started (nanoseconds since the epoch),
    // set by the scan, not by the reader; 0 outside a scan. Kept with the stamp.
    std::int64_t readStartNs = 0;

    // The names of uid and gid at scan time, for display; empty where the
    // system knows none. The ids are what is compared.
    std::string ownerName;
    std::string groupName;

    // What the descriptor that was read carries beside its mode.
    SecurityAttributes security;

    // Where the path's last name is a symbolic link, that link's own target
    // (bytes; the first link of a chain). Filled by the walk, which holds the
    // directory, not by the reader; empty for a file reached by no link.
    std::string linkTarget;
};

// The "rwx" text of what this process may do with a file of these facts, as
// access(2) answers it: judged with the real user and group ids and the
// supplementary groups, root reading and writing everything and executing what
// has any execute bit, nothing written on a read-only mount, nothing executed on
// a noexec one. Access control lists and immutable flags are not seen.
std::string permissionText(const FileFacts& facts);
