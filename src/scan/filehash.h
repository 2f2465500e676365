#pragma once

#include "fileinfo/filefacts.h"
#include "scan/sha256.h"

#include <atomic>
#include <cstdint>
#include <string>

// Reading a file's bytes into a SHA-1 digest and, in the same read, a SHA-256
// one, shared by the scanner and the command line.
enum class FileReadResult {
    Ok,         // every byte was read
    OpenFailed, // the file could not be opened; the digest is untouched
    ReadFailed, // a read failed part way; the digest covers the bytes before it
    Unsteady,   // the file's size or times changed while it was read, on every one
                // of the reads tried; the digest is that of the last read
    NotRegular, // asked for regular files only, and this is none (a FIFO, a device,
                // a socket, a directory): it was not read
    PseudoFile, // asked for regular files only, and this one lies on a pseudo file
                // system (/proc, /sys...), whose files may never end or change as
                // they are read: it was not read
    Stopped     // the stop flag was raised while reading; the digest means nothing
};

// How a scan reads: regular files only (a FIFO would block, a device never end),
// and a flag that stops a long read between two chunks.
struct ReadControl
{
    bool regularOnly = true;
    const std::atomic<bool>* stop = nullptr;   // the reader's own (its owner ends)
    const std::atomic<bool>* cancel = nullptr; // the user's (Ctrl-C, a signal, Cancel)
    // When given, filled from the last look at the open file, after its read:
    // what the file's record needs, without another call by name.
    FileFacts* facts = nullptr;
    // When given, set for a PseudoFile to the file system's description
    // ("pseudo file system proc"), a text that lives as long as the program.
    const char** pseudoKind = nullptr;

    bool stopped() const
    {
        return (stop && stop->load(std::memory_order_relaxed)) || (cancel && cancel->load(std::memory_order_relaxed));
    }
};

// How often a file that changes while it is read is read again before its
// last digest is taken, marked Unsteady.
constexpr int UnsteadyRereads = 2;

// Size of the one read buffer that all digests share.
constexpr std::uint32_t FileReadChunk = 262144;

// Computes the SHA-1 of the file at path (the file system's bytes) into digest
// and, when sha256 is given, the SHA-256 of the same bytes into it, each chunk
// fed to both while it is in the cache (sha256->known is false when libcrypto
// failed, or when the read gave no digest). Each reading thread keeps one
// SHA-256 context for all its files. Any kind of file is read (a pipe too, as
// "hash -" needs). bytesRead gets the number of bytes hashed, errorCode the
// system's error number on failure.
// Uses one static buffer, so it must not run on two threads at once.
FileReadResult digestFile(const std::string& path, unsigned char digest[20], Sha256Digest* sha256,
                          std::uint64_t& bytesRead, int& errorCode);
// The same with a buffer of FileReadChunk bytes owned by the caller, for a
// thread that hashes ahead of the one classifying.
FileReadResult digestFile(const std::string& path, unsigned char digest[20], Sha256Digest* sha256,
                          std::uint64_t& bytesRead, int& errorCode, unsigned char* readBuffer);
// The same under a scan's control.
FileReadResult digestFile(const std::string& path, unsigned char digest[20], Sha256Digest* sha256,
                          std::uint64_t& bytesRead, int& errorCode, unsigned char* readBuffer,
                          const ReadControl& control);

// Looks at the file at path with stat (links followed) without opening it, for
// a quick scan: fills the stamp, mode, owner, group and the three times of
// facts (facts.known set) and answers true when a regular file stands there.
// False, with errorCode set when the look failed, for anything else: such a
// file is read as in every scan, which tells what it is. The security
// attributes, the names and the mount's flags are not looked at.
bool lookAtPath(const std::string& path, FileFacts& facts, int& errorCode);

// Now, in nanoseconds since the epoch, on the clock the kernel dates files by:
// its coarse clock, which may lag the precise one by a tick, so that a file
// written after this moment never has times older than the answer.
std::int64_t fileClockNow();

// A file name as a checksum line shows it: names holding a line feed, a carriage
// return or a backslash are escaped as sha1sum escapes them ("\n", "\r", "\\"),
// and escaped is set so that the caller starts the line with a backslash. Other
// names come back unchanged.
std::string checksumLineName(const std::string& name, bool& escaped);
