/*
 * Puts one set of file functions over two sets of system calls, POSIX or Windows, chosen at
 * compile time; readAll is shared and works through readSome. A reader opens with openForReading,
 * which checks the opened descriptor rather than the path, then reads, and must itself call
 * closeFile. writeNewFile is complete in one call: it creates, writes, flushes and closes, and
 * unlinks its own file if a step fails. Failures return as a KeyError carrying the system's text,
 * except in readSome, which leaves errno for its caller.
 */
#include "sign/keyfileio.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace signing {

#ifndef _WIN32

namespace {

// Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644 & 07777
// prints as "0644". At most four digits come out, so text has room to spare.
std::string octalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

KeyError openForReading(const std::string& path, bool mustBePrivate, int& fd)
{
    fd = -1;
    // The file's type is known only after the open, so the flags that guard against a FIFO or a
    // terminal must be part of the open itself.
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0)
        return keyError(KeyProblem::CannotRead, std::strerror(errno));
    struct stat facts;
    // Asks about the open descriptor, not the path: the file checked is then the one read, even if
    // the name is pointed elsewhere meanwhile.
    if (::fstat(opened, &facts) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(opened);
        return keyError(KeyProblem::CannotRead, std::strerror(error));
    }
    if (!S_ISREG(facts.st_mode)) {
        ::close(opened);
        return keyError(KeyProblem::NotRegularFile, "not a regular file");
    }
    if (mustBePrivate) {
        if (facts.st_uid != ::geteuid() && facts.st_uid != 0) {
            ::close(opened);
            return keyError(KeyProblem::UnsafePermissions,
                            "belongs to another user (uid " + std::to_string(facts.st_uid) + "); it must be yours");
        }
        // 077 covers every group and other bit: 0640 leaves 040 and is refused, while 0600 and
        // 0400 leave 0 and pass.
        if ((facts.st_mode & 077) != 0) {
            ::close(opened);
            return keyError(KeyProblem::UnsafePermissions, "permissions " + octalMode(facts.st_mode) +
                                                               " let other users reach it; it must be readable by "
                                                               "its owner only (chmod 600)");
        }
    }
    // A regular file never blocks; reads should simply wait for the disk.
    const int flags = ::fcntl(opened, F_GETFL);
    // F_SETFL sets the status flags as a whole, so the current ones are fetched and only
    // O_NONBLOCK is taken out.
    if (flags < 0 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(opened);
        return keyError(KeyProblem::CannotRead, std::strerror(error));
    }
    // Set only once every check has passed; after a failure fd stays -1 and the caller has nothing
    // to close.
    fd = opened;
    return KeyError();
}

long readSome(int fd, void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && errno == EINTR)
            continue;
        return static_cast<long>(got);
    }
}

void closeFile(int fd)
{
    ::close(fd);
}

bool entryExists(const std::string& path)
{
    struct stat entry;
    // lstat looks at the link itself, so a dangling one counts. The answer can be outdated at
    // once; O_EXCL in writeNewFile is what finally decides.
    return ::lstat(path.c_str(), &entry) == 0;
}

void removeFile(const std::string& path)
{
    ::unlink(path.c_str());
}

KeyError writeNewFile(const std::string& path, const std::string& content, unsigned mode)
{
    // O_EXCL with O_CREAT also refuses a link, dangling or not: a key is never
    // written through a name someone else prepared.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST)
            return keyError(KeyProblem::Exists, "already exists; a key file is never overwritten");
        return keyError(KeyProblem::CannotWrite, std::strerror(error));
    }
    // The umask may only take bits away; a secret key file must not depend on it
    // for its own protection, so the mode is set outright.
    int error = 0;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        error = errno;
    const char* at = content.data();
    std::size_t left = content.size();
    // write may take only part: if 100 of 300 bytes go out, at moves on by 100 and left becomes
    // 200.
    while (error == 0 && left > 0) {
        const ssize_t put = ::write(fd, at, left);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO stands in; otherwise the failure would pass
        // as error 0.
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            break;
        }
        at += put;
        left -= static_cast<std::size_t>(put);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Closes whatever happened before, since close can itself report a failed write; the first
    // error is the one kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // Created by this call (O_EXCL): removing it takes nothing of anyone's.
        ::unlink(path.c_str());
        return keyError(KeyProblem::CannotWrite, std::strerror(error));
    }
    return KeyError();
}

#else // _WIN32

namespace {

const char* const notPrivateHere = "secret key and passphrase files are not supported on this platform: who may read "
                                   "a file is set by its access control list, which this program does not check";

} // namespace

KeyError openForReading(const std::string& path, bool mustBePrivate, int& fd)
{
    fd = -1;
    // A secret is not trusted to a file whose readers cannot be judged.
    if (mustBePrivate)
        return keyError(KeyProblem::UnsafePermissions, notPrivateHere);
    // Without _O_BINARY the runtime would turn "\r\n" into "\n" and take Ctrl-Z as the end, so the
    // bytes read would not be the file's.
    const int opened = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (opened < 0)
        return keyError(KeyProblem::CannotRead, std::strerror(errno));
    struct _stat64 facts;
    if (::_fstat64(opened, &facts) != 0) {
        const int error = errno;
        ::_close(opened);
        return keyError(KeyProblem::CannotRead, std::strerror(error));
    }
    if ((facts.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(opened);
        return keyError(KeyProblem::NotRegularFile, "not a regular file");
    }
    fd = opened;
    return KeyError();
}

long readSome(int fd, void* buffer, std::size_t size)
{
    // _read takes an unsigned count but returns an int, hence the cap; a shorter read is harmless
    // to callers that loop until 0.
    return ::_read(fd, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

void closeFile(int fd)
{
    ::_close(fd);
}

bool entryExists(const std::string& path)
{
    struct _stat64 entry;
    return ::_stat64(path.c_str(), &entry) == 0;
}

void removeFile(const std::string& path)
{
    ::_unlink(path.c_str());
}

KeyError writeNewFile(const std::string& path, const std::string& content, unsigned mode)
{
    // Here mode only decides this refusal: 0600 & 077 is 0 and stops, 0644 leaves 044 and goes on.
    if ((mode & 077) == 0)
        return keyError(KeyProblem::CannotWrite, notPrivateHere);
    const int fd =
        ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST)
            return keyError(KeyProblem::Exists, "already exists; a key file is never overwritten");
        return keyError(KeyProblem::CannotWrite, std::strerror(error));
    }
    int error = 0;
    const char* at = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const int put = ::_write(fd, at, static_cast<unsigned>(left < INT_MAX ? left : INT_MAX));
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            break;
        }
        at += put;
        left -= static_cast<std::size_t>(put);
    }
    // _commit is the counterpart of fsync, and is skipped once a write has failed.
    if (error == 0 && ::_commit(fd) != 0)
        error = errno;
    if (::_close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::_unlink(path.c_str());
        return keyError(KeyProblem::CannotWrite, std::strerror(error));
    }
    return KeyError();
}

#endif

// Counts the bytes actually read, so a file that grows meanwhile is still bounded. The limit is
// tested before appending: with maxBytes 4096, a 4096-byte file passes, while one of 4097 fails on
// its second read, with text still at 4096. On failure text keeps what was read so far, and fd
// stays open either way.
KeyError readAll(int fd, std::size_t maxBytes, std::string& text)
{
    text.clear();
    char chunk[4096];
    for (;;) {
        const long got = readSome(fd, chunk, sizeof chunk);
        if (got < 0)
            return keyError(KeyProblem::CannotRead, std::strerror(errno));
        if (got == 0)
            return KeyError();
        if (text.size() + static_cast<std::size_t>(got) > maxBytes)
            return keyError(KeyProblem::Damaged,
                            "larger than any key file (" + std::to_string(maxBytes) + " bytes at most)");
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

} // namespace signing
