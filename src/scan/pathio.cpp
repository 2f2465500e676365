/*
 * Stats and opens go straight to the system call while a path is shorter than PATH_MAX; longer
 * ones pass through openLongParent, whose handle the caller must close while keeping errno. Two
 * functions make a path absolute, one by its text and one on disk, the second falling back on the
 * first. Pseudo file systems are told by the type number that statfs reports, with answers cached
 * per thread when the mount has an id. On Windows only raiseOpenFileLimit is compiled, with
 * nothing in its body.
 */
#include "scan/pathio.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace {

// A handle to walk through, not to read: directories that may be searched but
// not listed are still passed.
#ifdef O_PATH
constexpr int directoryHandle = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directoryHandle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens the directory that holds the last piece of a long path, leaving in
// rest what is left to open relative to it (shorter than PATH_MAX). -1 on failure.
int openLongParent(const std::string& path, std::string& rest)
{
    std::size_t at = 0;
    int dir = -1;
    if (!path.empty() && path[0] == '/') {
        dir = ::open("/", directoryHandle);
        at = 1;
    } else {
        dir = ::open(".", directoryHandle);
    }
    // PATH_MAX counts the terminating null, so a remainder of PATH_MAX - 1 bytes already fits one
    // call. A failed open ends the loop as well, through dir.
    while (dir >= 0 && path.size() - at >= PATH_MAX) {
        // The longest run of whole components that fits, ending before a '/'.
        std::size_t end = path.rfind('/', at + PATH_MAX - 2);
        // The search may run back past at and find a slash already consumed, or none: no piece can
        // then be cut. With PATH_MAX at 4096 and at = 1, it starts at index 4095, so a piece has
        // at most 4094 bytes.
        if (end == std::string::npos || end <= at) {
            ::close(dir);
            errno = ENAMETOOLONG; // one name longer than any file system allows
            return -1;
        }
        const std::string piece = path.substr(at, end - at);
        const int next = ::openat(dir, piece.c_str(), directoryHandle);
        // close may overwrite errno, and the caller must see why openat failed. The old handle is
        // closed either way, so just one is held at a time.
        const int saved = errno;
        ::close(dir);
        errno = saved;
        dir = next;
        at = end + 1;
    }
    // Never empty after a long path: at least PATH_MAX bytes were left and a step consumes at most
    // PATH_MAX - 1 of them. On failure dir is -1 and rest has no meaning.
    rest = path.substr(at);
    return dir;
}

} // namespace

int openPath(const std::string& path, int flags)
{
    if (path.size() < PATH_MAX) {
        int fd;
        do {
            // A signal may interrupt an open that waits, so EINTR is tried again instead of being
            // reported. No mode is passed, so flags must not ask for a file to be created.
            fd = ::open(path.c_str(), flags | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    std::string rest;
    const int dir = openLongParent(path, rest);
    if (dir < 0)
        return -1;
    int fd;
    do {
        fd = ::openat(dir, rest.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return fd;
}

std::string absoluteCleanPath(const std::string& path)
{
    std::string full;
    if (path.empty() || path[0] != '/') {
        std::vector<char> directory(4096);
        // getcwd reports ERANGE when the buffer is too small, so it doubles until the directory
        // fits. Any other error means there is no directory to put in front.
        while (!::getcwd(directory.data(), directory.size())) {
            if (errno != ERANGE)
                return path;
            directory.resize(directory.size() * 2);
        }
        full = directory.data();
        full += '/';
    }
    full += path;
    std::vector<std::string> parts;
    // A trailing slash leaves begin equal to the size: one last, empty part is read and dropped,
    // and begin then passes the end. "/a/./b//../c" leaves the parts a and c.
    for (std::size_t begin = 0; begin <= full.size();) {
        std::size_t end = full.find('/', begin);
        if (end == std::string::npos)
            end = full.size();
        const std::string part = full.substr(begin, end - begin);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += '/' + part;
    return clean.empty() ? std::string("/") : clean;
}

std::string absoluteDiskPath(const std::string& path)
{
    // Worked out first because it is the answer on each early return: no working directory, no
    // "..", or a head that does not resolve.
    const std::string clean = absoluteCleanPath(path);
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        // The working directory, then the path as given: its ".." are taken
        // below, on disk.
        std::vector<char> directory(4096);
        while (!::getcwd(directory.data(), directory.size())) {
            if (errno != ERANGE)
                return clean;
            directory.resize(directory.size() * 2);
        }
        full = std::string(directory.data()) + '/' + path;
    }
    std::vector<std::string> parts;
    // Index in parts of the last "..", which stays in the list here, unlike in absoluteCleanPath.
    // For "/a/link/../b" the parts are a, link, .. and b, and lastUp is 2.
    std::size_t lastUp = std::string::npos;
    for (std::size_t begin = 0; begin <= full.size();) {
        std::size_t end = full.find('/', begin);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(begin, end - begin);
        if (!part.empty() && part != ".") {
            if (part == "..")
                lastUp = parts.size();
            parts.push_back(std::move(part));
        }
        begin = end + 1;
    }
    if (lastUp == std::string::npos)
        return clean;
    // Up to the last "..", as the kernel walks it: each link is followed
    // before the ".." after it is taken.
    std::string head;
    for (std::size_t i = 0; i <= lastUp; ++i)
        head += '/' + parts[i];
    // With a null buffer realpath allocates the result, which must be released with free. In the
    // example it gets "/a/link/..", and b is appended afterwards without being resolved.
    char* resolved = ::realpath(head.c_str(), nullptr);
    if (!resolved)
        return clean;
    std::string result = resolved;
    std::free(resolved);
    for (std::size_t i = lastUp + 1; i < parts.size(); ++i) {
        // The head may resolve to "/" itself, which already ends in the separator.
        if (result.empty() || result.back() != '/')
            result += '/';
        result += parts[i];
    }
    return result;
}

int statPath(const std::string& path, struct stat& info)
{
    if (path.size() < PATH_MAX)
        return ::stat(path.c_str(), &info);
    std::string rest;
    const int dir = openLongParent(path, rest);
    if (dir < 0)
        return -1;
    // Flags of 0 follow a link in the last component, as stat does for short paths.
    const int result = ::fstatat(dir, rest.c_str(), &info, 0);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return result;
}

namespace {

#ifdef __linux__
// The texts are string literals, so the pointers stay valid for the whole run and may be cached or
// returned freely. Null means the type is not in this list.
const char* pseudoFileSystemNamed(const struct statfs& info)
{
    // Where long has 32 bits, a type such as 0xf97cff8c would be negative in a signed f_type and
    // miss its case without the cast.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9fa0:
        return "pseudo file system proc";
    case 0x62656572:
        return "pseudo file system sysfs";
    case 0x27e0eb:
    case 0x63677270:
        return "pseudo file system cgroup";
    case 0x64626720:
        return "pseudo file system debugfs";
    case 0x74726163:
        return "pseudo file system tracefs";
    case 0x73636673:
        return "pseudo file system securityfs";
    case 0x62656570:
        return "pseudo file system configfs";
    case 0xcafe4a11:
        return "pseudo file system bpf";
    case 0x6165676c:
        return "pseudo file system pstore";
    case 0x65735543:
        return "pseudo file system fusectl";
    case 0x1cd1:
        return "pseudo file system devpts";
    case 0x42494e4d:
        return "pseudo file system binfmt_misc";
    case 0xde5e81e4:
        return "pseudo file system efivarfs";
    case 0xf97cff8c:
        return "pseudo file system selinuxfs";
    case 0x19800202:
        return "pseudo file system mqueue";
    case 0x6e736673:
        return "pseudo file system nsfs";
    default:
        return nullptr;
    }
}
#endif

} // namespace

// Expects a mode already known to be neither regular nor a directory; such modes would also fall
// through to the last text.
const char* specialFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    return "special file";
}

const char* pseudoFileSystem(int fd)
{
#ifdef __linux__
    struct statfs info;
    // A failed query also gives null, so callers cannot tell it from a real file system.
    return ::fstatfs(fd, &info) == 0 ? pseudoFileSystemNamed(info) : nullptr;
#else
    (void)fd;
    return nullptr;
#endif
}

const char* pseudoFileSystemOfMount(int fd, std::uint64_t uniqueMountId)
{
#ifdef __linux__
    // 0 is shared by all mounts without an id, so it cannot serve as a key.
    if (uniqueMountId == 0)
        return pseudoFileSystem(fd);
    struct Known
    {
        std::uint64_t mount;
        const char* kind;
    };
    // A tree lies on few mounts; a tree of very many starts the list afresh.
    constexpr std::size_t MostKept = 64;
    // One list per thread needs no lock. It is searched linearly, which the bound of 64 entries
    // keeps short.
    thread_local std::vector<Known> known;
    for (const Known& k : known) {
        if (k.mount == uniqueMountId)
            return k.kind;
    }
    struct statfs info;
    if (::fstatfs(fd, &info) != 0)
        return nullptr; // not kept: the next file of this mount asks again
    // Emptied before the 65th mount is added; mounts met again are simply asked once more.
    if (known.size() >= MostKept)
        known.clear();
    // A null kind is kept too, so an ordinary file system is also asked just once while its entry
    // lasts.
    known.push_back({uniqueMountId, pseudoFileSystemNamed(info)});
    return known.back().kind;
#else
    (void)uniqueMountId;
    return pseudoFileSystem(fd);
#endif
}

const char* pseudoFileSystemAt(const std::string& path)
{
#ifdef __linux__
    // A path too long for statfs is not on /proc: the pseudo file systems hold
    // no tree that deep.
    struct statfs info;
    return path.size() < PATH_MAX && ::statfs(path.c_str(), &info) == 0 ? pseudoFileSystemNamed(info) : nullptr;
#else
    (void)path;
    return nullptr;
#endif
}

int lstatPath(const std::string& path, struct stat& info)
{
    if (path.size() < PATH_MAX)
        return ::lstat(path.c_str(), &info);
    std::string rest;
    const int dir = openLongParent(path, rest);
    if (dir < 0)
        return -1;
    // Without this flag a link at the end of a long path would be followed, unlike with the lstat
    // used for short ones.
    const int result = ::fstatat(dir, rest.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return result;
}
#endif

void raiseOpenFileLimit()
{
#ifndef _WIN32
    struct rlimit limit;
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails, the limit stays as it was and nothing is reported.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}
