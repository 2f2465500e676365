#include "store/databasefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char* const sideFileSuffixes[] = {"-wal", "-shm", "-journal"};

#ifndef _WIN32
std::string modeText(const struct stat& info)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

bool trustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// This user's own primary group that lists no other member: a user private
// group, as many systems give every account. Accounts that merely have the
// group as their primary one are not enumerated (directory services need not
// list them); a group of that kind is an administrator's own doing.
bool groupOfThisUserOnly(gid_t group)
{
    const struct passwd* me = ::getpwuid(::geteuid());
    if (!me || me->pw_gid != group)
        return false;
    const struct group* entry = ::getgrgid(group);
    if (!entry)
        return false;
    for (char** member = entry->gr_mem; member && *member; ++member) {
        const struct passwd* account = ::getpwnam(*member);
        if (!account || !trustedOwner(account->pw_uid))
            return false;
    }
    return true;
}

// How a user other than root and this one can write what info describes
// (empty when none can): its owner can always give itself the right, so an
// owner of another counts.
std::string othersCanWrite(const struct stat& info)
{
    if (!trustedOwner(info.st_uid))
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ", mode " + modeText(info) + ")";
    if (info.st_mode & S_IWOTH)
        return "can be written by every user (mode " + modeText(info) + ")";
    if ((info.st_mode & S_IWGRP) && !groupOfThisUserOnly(info.st_gid))
        return "can be written by the users of group " + std::to_string(info.st_gid) + " (mode " + modeText(info) + ")";
    return std::string();
}

std::string parentOf(const std::string& directory)
{
    const std::size_t slash = directory.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
}

#endif

} // namespace

std::string refusedDatabaseName(const std::string& name)
{
    if (name.empty())
        return "the database name is empty";
    if (name == ":memory:")
        return "\":memory:\" keeps nothing once the program ends; name a database file";
    // SQLite takes such a name for a URI in either letter case when URIs are on.
    if (name.size() >= 5 && (name[0] == 'f' || name[0] == 'F') && (name[1] == 'i' || name[1] == 'I') &&
        (name[2] == 'l' || name[2] == 'L') && (name[3] == 'e' || name[3] == 'E') && name[4] == ':')
        return "SQLite URIs (file:...) are not accepted; for a file of that name write ./" + name;
    return std::string();
}

std::string resolveDatabasePath(const std::string& name, std::string& error)
{
#ifdef _WIN32
    error.clear();
    return name;
#else
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        error = "it names a directory, not a database file";
        return std::string();
    }
    char* resolved = ::realpath(directory.c_str(), nullptr);
    if (!resolved) {
        error = std::string("its directory cannot be reached: ") + std::strerror(errno);
        return std::string();
    }
    std::string path = resolved;
    std::free(resolved);
    if (path != "/")
        path += '/';
    error.clear();
    return path + base;
#endif
}

std::string foreignSideFile(const std::string& path, unsigned databaseOwner)
{
#ifdef _WIN32
    (void)path;
    (void)databaseOwner;
    return std::string();
#else
    for (const char* suffix : sideFileSuffixes) {
        const std::string side = path + suffix;
        struct stat info;
        if (::lstat(side.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode))
            return std::string("its side file ") + suffix + " is a symbolic link";
        if (!S_ISREG(info.st_mode))
            return std::string("its side file ") + suffix + " is not a regular file";
        if (!trustedOwner(info.st_uid) && info.st_uid != databaseOwner)
            return std::string("its side file ") + suffix + " belongs to another user (uid " +
                   std::to_string(info.st_uid) + ")";
    }
    return std::string();
#endif
}

std::string unsafeDatabaseLocation(const std::string& path)
{
#ifdef _WIN32
    (void)path;
    return std::string();
#else
    std::string error;
    const std::string file = resolveDatabasePath(path, error);
    if (file.empty())
        return error;
    const std::string directory = parentOf(file);
    struct stat below;
    if (::stat(directory.c_str(), &below) != 0)
        return "its directory " + directory + " cannot be examined: " + std::strerror(errno);
    if (const std::string writer = othersCanWrite(below); !writer.empty())
        return "its directory " + directory + " " + writer;
    for (std::string child = directory; child != "/";) {
        const std::string parent = parentOf(child);
        struct stat above;
        if (::stat(parent.c_str(), &above) != 0)
            return "the directory " + parent + " above it cannot be examined: " + std::strerror(errno);
        // A sticky directory (/tmp) lets no one else rename or remove what
        // belongs to root or this user, so the path through it holds.
        const std::string writer = othersCanWrite(above);
        if (!writer.empty() && !((above.st_mode & S_ISVTX) && trustedOwner(above.st_uid) && trustedOwner(below.st_uid)))
            return "the directory " + parent + " above it " + writer;
        child = parent;
        below = above;
    }
    struct stat info;
    if (::lstat(file.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return "it is a symbolic link; give its target instead";
        if (const std::string writer = othersCanWrite(info); !writer.empty())
            return "it " + writer;
    } else if (errno != ENOENT) {
        return std::string("it cannot be examined: ") + std::strerror(errno);
    }
    for (const char* suffix : sideFileSuffixes) {
        const std::string side = file + suffix;
        if (::lstat(side.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode))
            return std::string("its side file ") + suffix + " is not a regular file";
        if (const std::string writer = othersCanWrite(info); !writer.empty())
            return std::string("its side file ") + suffix + " " + writer;
    }
    return std::string();
#endif
}
