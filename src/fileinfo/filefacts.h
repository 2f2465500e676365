#pragma once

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
};

// The "rwx" text of what this process may do with a file of these facts, as
// access(2) answers it: judged with the real user and group ids and the
// supplementary groups, root reading and writing everything and executing what
// has any execute bit, nothing written on a read-only mount, nothing executed on
// a noexec one. Access control lists and immutable flags are not seen.
std::string permissionText(const FileFacts& facts);
