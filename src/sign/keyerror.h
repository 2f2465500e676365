#pragma once

#include <string>
#include <utility>

namespace signing {

// Why a key file or a passphrase could not be had. Each problem is its own
// value so that callers (and tests) tell them apart without parsing text.
enum class KeyProblem {
    None,
    NoMemory,              // libsodium could not start, or memory (locked, or for password hashing) was refused
    Exists,                // a file to create is already there (never overwritten)
    CannotWrite,           // a file could not be created or written
    CannotRead,            // a file could not be opened or read (no such file, no permission)
    NotRegularFile,        // a directory, a device, a FIFO...
    UnsafePermissions,     // a secret file other users may read or write, or owned by another user
    NotAKeyFile,           // the magic line is not this file kind's
    UnsupportedVersion,    // this file kind, in a version this program does not read
    UnsupportedParameters, // an algorithm or password-hashing limits this program does not use
    Truncated,             // the file ends before its last line does
    Damaged,               // a line malformed or out of place, or the file's checksum does not match
    WrongPassphrase,       // the sealed key does not open with this passphrase
    EmptyPassphrase,
    PassphraseTooLong,
    PassphrasesDiffer, // the two entries of a new passphrase
    NoTerminal,        // no terminal to ask a passphrase on
    Interrupted,       // a signal ended the question, or input ended before a line
};

// A problem and its explanation. The message names no file (the caller shows
// the path, escaped) and never holds a secret.
struct KeyError
{
    KeyProblem problem = KeyProblem::None;
    std::string message;

    explicit operator bool() const { return problem != KeyProblem::None; }
};

inline KeyError keyError(KeyProblem problem, std::string message)
{
    return KeyError{problem, std::move(message)};
}

} // namespace signing
