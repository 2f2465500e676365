#include "scan/filehash.h"

#include "scan/pathio.h"
#include "scan/sha1.h"

#include <cerrno>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One buffer for the whole run: hashing allocates nothing per file or chunk.
alignas(64) unsigned char readBuffer[FileReadChunk];

#ifndef _WIN32
bool sameState(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}
#endif

} // namespace

FileReadResult digestFile(const std::string& path, unsigned char digest[20], std::uint64_t& bytesRead, int& errorCode)
{
    return digestFile(path, digest, bytesRead, errorCode, readBuffer);
}

FileReadResult digestFile(const std::string& path, unsigned char digest[20], std::uint64_t& bytesRead, int& errorCode,
                          unsigned char* readBuffer)
{
    ReadControl anyFile;
    anyFile.regularOnly = false;
    return digestFile(path, digest, bytesRead, errorCode, readBuffer, anyFile);
}

FileReadResult digestFile(const std::string& path, unsigned char digest[20], std::uint64_t& bytesRead, int& errorCode,
                          unsigned char* readBuffer, const ReadControl& control)
{
    bytesRead = 0;
    errorCode = 0;
    Sha1Context context;
#ifdef _WIN32
    std::error_code kindError;
    if (control.regularOnly && !std::filesystem::is_regular_file(std::filesystem::u8path(path), kindError)) {
        if (kindError) {
            errorCode = kindError.value();
            return FileReadResult::OpenFailed;
        }
        return FileReadResult::NotRegular;
    }
    std::ifstream in(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
    if (!in) {
        errorCode = errno;
        return FileReadResult::OpenFailed;
    }
    sha1Init(context);
    FileReadResult result = FileReadResult::Ok;
    while (in) {
        if (control.stopped()) {
            result = FileReadResult::Stopped;
            break;
        }
        in.read(reinterpret_cast<char*>(readBuffer), FileReadChunk);
        const std::streamsize got = in.gcount();
        if (got > 0) {
            sha1Update(context, readBuffer, static_cast<std::uint32_t>(got));
            bytesRead += static_cast<std::uint64_t>(got);
        }
        if (in.bad()) {
            errorCode = EIO;
            result = FileReadResult::ReadFailed;
        }
    }
    sha1Final(digest, context);
    return result;
#else
    // Plain read(2) into the shared buffer: the same bytes a binary input stream
    // delivers, without the stream's own buffering and copying.
    // Non-blocking, so that opening a FIFO never waits for a writer; the kind
    // of file is then checked on the descriptor itself, not on a name that may
    // have been swapped since the walk looked at it.
    const int fd = openPath(path, O_RDONLY | O_NOCTTY | (control.regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) {
        errorCode = errno;
        return FileReadResult::OpenFailed;
    }
    if (control.regularOnly) {
        struct stat kind;
        if (::fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) {
            ::close(fd);
            return FileReadResult::NotRegular;
        }
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // A file written while it is read yields a digest of no content it ever
    // had; its size and times tell, and it is read again.
    FileReadResult result = FileReadResult::Ok;
    for (int attempt = 0; attempt <= UnsteadyRereads; ++attempt) {
        struct stat before;
        const bool knownBefore = ::fstat(fd, &before) == 0;
        if (attempt > 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
            errorCode = errno;
            result = FileReadResult::ReadFailed;
            break;
        }
        bytesRead = 0;
        result = FileReadResult::Ok;
        sha1Init(context);
        for (;;) {
            const ssize_t got = ::read(fd, readBuffer, FileReadChunk);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                errorCode = errno;
                result = FileReadResult::ReadFailed;
                break;
            }
            if (got == 0)
                break;
            if (control.stopped()) {
                result = FileReadResult::Stopped;
                break;
            }
            sha1Update(context, readBuffer, static_cast<std::uint32_t>(got));
            bytesRead += static_cast<std::uint64_t>(got);
        }
        if (result != FileReadResult::Ok)
            break;
        // Only a regular file can be read again from its start; a pipe's times
        // move with every write and say nothing about its content.
        struct stat after;
        if (!knownBefore || !S_ISREG(before.st_mode) || ::fstat(fd, &after) != 0 || sameState(before, after))
            break;
        result = FileReadResult::Unsteady;
    }
    ::close(fd);
    sha1Final(digest, context);
    return result;
#endif
}

std::string checksumLineName(const std::string& name, bool& escaped)
{
    escaped = name.find_first_of("\\\n\r") != std::string::npos;
    if (!escaped)
        return name;
    std::string out;
    out.reserve(name.size() + 8);
    for (const char c : name) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}
