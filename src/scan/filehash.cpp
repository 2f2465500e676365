#include "scan/filehash.h"

#include "fileinfo/accountnames.h"
#include "scan/pathio.h"
#include "scan/sha1.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// One buffer for the whole run: hashing allocates nothing per file or chunk.
alignas(64) unsigned char readBuffer[FileReadChunk];

// The SHA-256 context of this thread: each hashing thread of a scan is one
// reader, and keeps its context from its first file to its end.
Sha256Context& threadSha256()
{
    thread_local Sha256Context context;
    return context;
}

#ifndef _WIN32
bool sameState(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The mount flags that change what access(2) answers, asked once per file
// system and thread: a tree lies on few of them.
void mountFlags(int fd, dev_t device, FileFacts& facts)
{
    struct Known
    {
        dev_t device;
        bool readOnly;
        bool noExec;
    };
    thread_local std::vector<Known> known;
    auto it = std::find_if(known.begin(), known.end(), [&](const Known& k) { return k.device == device; });
    if (it == known.end()) {
        struct statvfs info;
        if (::fstatvfs(fd, &info) != 0)
            return;
        known.push_back({device, (info.f_flag & ST_RDONLY) != 0, (info.f_flag & ST_NOEXEC) != 0});
        it = known.end() - 1;
    }
    facts.readOnlyFileSystem = it->readOnly;
    facts.noExecFileSystem = it->noExec;
}

#if defined(__linux__) && defined(STATX_BASIC_STATS)
// Older C library headers lack it; kernels before 6.8 leave it out of stx_mask.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

void statFromStatx(const struct statx& look, struct stat& state)
{
    state = {};
    state.st_dev = makedev(look.stx_dev_major, look.stx_dev_minor);
    state.st_ino = static_cast<ino_t>(look.stx_ino);
    state.st_mode = look.stx_mode;
    state.st_uid = look.stx_uid;
    state.st_gid = look.stx_gid;
    state.st_size = static_cast<off_t>(look.stx_size);
    state.st_atim = {static_cast<time_t>(look.stx_atime.tv_sec), static_cast<long>(look.stx_atime.tv_nsec)};
    state.st_mtim = {static_cast<time_t>(look.stx_mtime.tv_sec), static_cast<long>(look.stx_mtime.tv_nsec)};
    state.st_ctim = {static_cast<time_t>(look.stx_ctime.tv_sec), static_cast<long>(look.stx_ctime.tv_nsec)};
}
#endif

// The first look at the open file fd, with its mount's unique id where the
// kernel gives one (0 otherwise), so that the pseudo file system check costs a
// call per mount rather than per file.
bool lookBefore(int fd, struct stat& state, std::uint64_t& mountId)
{
    mountId = 0;
#if defined(__linux__) && defined(STATX_BASIC_STATS)
    struct statx look;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID_UNIQUE, &look) == 0 &&
        (look.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
        statFromStatx(look, state);
        if ((look.stx_mask & STATX_MNT_ID_UNIQUE) != 0)
            mountId = look.stx_mnt_id;
        return true;
    }
#endif
    return ::fstat(fd, &state) == 0;
}

// One look at the open file fd after its read, with its birth time where the
// file system keeps one (0 otherwise): a single call where statx exists.
bool lookAfter(int fd, struct stat& state, long long& birth)
{
    birth = 0;
#if defined(__linux__) && defined(STATX_BTIME)
    struct statx look;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &look) == 0 &&
        (look.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
        statFromStatx(look, state);
        if ((look.stx_mask & STATX_BTIME) != 0)
            birth = static_cast<long long>(look.stx_btime.tv_sec);
        return true;
    }
#endif
    return ::fstat(fd, &state) == 0;
}

// A time as nanoseconds since the epoch, held at the ends of the 64-bit range:
// a file dated past 2262 or before 1677 must not overflow it.
std::int64_t nanoseconds(const struct timespec& time)
{
    constexpr std::int64_t perSecond = 1000000000;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    const auto seconds = static_cast<std::int64_t>(time.tv_sec);
    if (seconds > most / perSecond - 1)
        return most;
    if (seconds < least / perSecond + 1)
        return least;
    return seconds * perSecond + static_cast<std::int64_t>(time.tv_nsec);
}

// The facts of the open file fd, from its last look.
void takeFacts(int fd, const struct stat& state, long long birth, FileFacts& facts)
{
    facts.mode = static_cast<std::uint32_t>(state.st_mode);
    facts.uid = static_cast<std::uint32_t>(state.st_uid);
    facts.gid = static_cast<std::uint32_t>(state.st_gid);
    facts.modified = static_cast<long long>(state.st_mtim.tv_sec);
    facts.accessed = static_cast<long long>(state.st_atim.tv_sec);
    // Many Unix file systems keep no birth time; the inode change time is the
    // closest thing they offer.
    facts.created = birth != 0 ? birth : static_cast<long long>(state.st_ctim.tv_sec);
    facts.size = static_cast<std::uint64_t>(state.st_size);
    facts.inode = static_cast<std::uint64_t>(state.st_ino);
    facts.device = static_cast<std::uint64_t>(state.st_dev);
    facts.modifiedNs = nanoseconds(state.st_mtim);
    facts.changedNs = nanoseconds(state.st_ctim);
    facts.ownerName = userName(facts.uid);
    facts.groupName = groupName(facts.gid);
    facts.security = readSecurityAttributes(fd);
    mountFlags(fd, state.st_dev, facts);
    facts.known = true;
}
#endif

} // namespace

std::int64_t fileClockNow()
{
#if defined(CLOCK_REALTIME_COARSE)
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0)
        return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

bool lookAtPath(const std::string& path, FileFacts& facts, int& errorCode)
{
    facts = FileFacts();
    errorCode = 0;
#ifdef _WIN32
    (void)path;
    // No stamp of the kind a quick scan compares: every file is read.
    return false;
#else
    struct stat state;
    if (statPath(path, state) != 0) {
        errorCode = errno;
        return false;
    }
    if (!S_ISREG(state.st_mode))
        return false;
    facts.mode = static_cast<std::uint32_t>(state.st_mode);
    facts.uid = static_cast<std::uint32_t>(state.st_uid);
    facts.gid = static_cast<std::uint32_t>(state.st_gid);
    facts.modified = static_cast<long long>(state.st_mtim.tv_sec);
    facts.accessed = static_cast<long long>(state.st_atim.tv_sec);
    facts.created = static_cast<long long>(state.st_ctim.tv_sec);
    facts.size = static_cast<std::uint64_t>(state.st_size);
    facts.inode = static_cast<std::uint64_t>(state.st_ino);
    facts.device = static_cast<std::uint64_t>(state.st_dev);
    facts.modifiedNs = nanoseconds(state.st_mtim);
    facts.changedNs = nanoseconds(state.st_ctim);
    facts.known = true;
    return true;
#endif
}

FileReadResult digestFile(const std::string& path, unsigned char digest[20], Sha256Digest* sha256,
                          std::uint64_t& bytesRead, int& errorCode)
{
    return digestFile(path, digest, sha256, bytesRead, errorCode, readBuffer);
}

FileReadResult digestFile(const std::string& path, unsigned char digest[20], Sha256Digest* sha256,
                          std::uint64_t& bytesRead, int& errorCode, unsigned char* readBuffer)
{
    ReadControl anyFile;
    anyFile.regularOnly = false;
    return digestFile(path, digest, sha256, bytesRead, errorCode, readBuffer, anyFile);
}

FileReadResult digestFile(const std::string& path, unsigned char digest[20], Sha256Digest* sha256,
                          std::uint64_t& bytesRead, int& errorCode, unsigned char* readBuffer,
                          const ReadControl& control)
{
    bytesRead = 0;
    errorCode = 0;
    Sha1Context context;
    Sha256Context* strong = nullptr;
    if (sha256) {
        *sha256 = Sha256Digest();
        strong = &threadSha256();
    }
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
    if (strong)
        strong->begin();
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
            if (strong)
                strong->update(readBuffer, static_cast<std::size_t>(got));
            bytesRead += static_cast<std::uint64_t>(got);
        }
        if (in.bad()) {
            errorCode = EIO;
            result = FileReadResult::ReadFailed;
        }
    }
    sha1Final(digest, context);
    if (strong && result != FileReadResult::Stopped)
        sha256->known = strong->finish(sha256->bytes);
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
    struct stat before;
    std::uint64_t mountId = 0;
    bool knownBefore = lookBefore(fd, before, mountId);
    if (control.regularOnly && (!knownBefore || !S_ISREG(before.st_mode))) {
        ::close(fd);
        return FileReadResult::NotRegular;
    }
    // Asked of what was opened, not of the name: a link planted in the tree may
    // lead to /proc/self/pagemap, a "regular" file of endless bytes.
    if (control.regularOnly) {
        if (const char* kind = pseudoFileSystemOfMount(fd, mountId)) {
            ::close(fd);
            if (control.pseudoKind)
                *control.pseudoKind = kind;
            return FileReadResult::PseudoFile;
        }
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    // Only a file longer than one read gains from a larger read-ahead.
    if (!knownBefore || before.st_size > static_cast<off_t>(FileReadChunk))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // A file written while it is read yields a digest of no content it ever
    // had; its size and times tell, and it is read again.
    FileReadResult result = FileReadResult::Ok;
    struct stat after;
    long long birth = 0;
    bool knownAfter = false;
    for (int attempt = 0; attempt <= UnsteadyRereads; ++attempt) {
        if (attempt > 0) {
            knownBefore = ::fstat(fd, &before) == 0;
            if (::lseek(fd, 0, SEEK_SET) != 0) {
                errorCode = errno;
                result = FileReadResult::ReadFailed;
                break;
            }
        }
        const bool regular = knownBefore && S_ISREG(before.st_mode);
        bytesRead = 0;
        result = FileReadResult::Ok;
        sha1Init(context);
        if (strong)
            strong->begin();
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
            // Both digests take the chunk while it is in the cache: the bytes
            // are read from the disk, and from memory, once.
            sha1Update(context, readBuffer, static_cast<std::uint32_t>(got));
            if (strong)
                strong->update(readBuffer, static_cast<std::size_t>(got));
            bytesRead += static_cast<std::uint64_t>(got);
            // A short read that reaches the size the file had before is its end,
            // unless the file grew meanwhile, which the look below tells: one
            // system call less for every small file.
            if (regular && static_cast<std::size_t>(got) < FileReadChunk &&
                bytesRead == static_cast<std::uint64_t>(before.st_size))
                break;
        }
        if (result != FileReadResult::Ok)
            break;
        knownAfter = lookAfter(fd, after, birth);
        // Only a regular file can be read again from its start; a pipe's times
        // move with every write and say nothing about its content.
        if (!regular || !knownAfter || sameState(before, after))
            break;
        result = FileReadResult::Unsteady;
    }
    if (control.facts) {
        *control.facts = FileFacts();
        if (knownAfter)
            takeFacts(fd, after, birth, *control.facts);
    }
    ::close(fd);
    sha1Final(digest, context);
    if (strong && result != FileReadResult::Stopped)
        sha256->known = strong->finish(sha256->bytes);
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
