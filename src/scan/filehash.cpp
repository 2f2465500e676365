#include "scan/filehash.h"

#include "scan/sha1.h"

#include <cerrno>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// One buffer for the whole run: hashing allocates nothing per file or chunk.
alignas(64) unsigned char readBuffer[FileReadChunk];

} // namespace

FileReadResult digestFile(const std::string& path, unsigned char digest[20], std::uint64_t& bytesRead, int& errorCode)
{
    return digestFile(path, digest, bytesRead, errorCode, readBuffer);
}

FileReadResult digestFile(const std::string& path, unsigned char digest[20], std::uint64_t& bytesRead, int& errorCode,
                          unsigned char* readBuffer)
{
    bytesRead = 0;
    errorCode = 0;
    Sha1Context context;
#ifdef _WIN32
    std::ifstream in(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
    if (!in) {
        errorCode = errno;
        return FileReadResult::OpenFailed;
    }
    sha1Init(context);
    FileReadResult result = FileReadResult::Ok;
    while (in) {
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
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errorCode = errno;
        return FileReadResult::OpenFailed;
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    sha1Init(context);
    FileReadResult result = FileReadResult::Ok;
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
        sha1Update(context, readBuffer, static_cast<std::uint32_t>(got));
        bytesRead += static_cast<std::uint64_t>(got);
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
