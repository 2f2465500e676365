#pragma once

// File access shared by the key files and the passphrase file. On POSIX
// systems a secret file must be its owner's alone (its mode and owner tell).
// Elsewhere (Windows) who may read a file is a matter of its access control
// list, which this program does not judge: there a secret key or passphrase
// file is refused as not supported, while public key files serve as anywhere.

#include "sign/keyerror.h"

#include <cstddef>
#include <string>

namespace signing {

// Opens path for reading, without blocking on a FIFO and never becoming its
// controlling terminal, and refuses anything but a regular file. With
// mustBePrivate, also a file that group or others may use in any way (mode
// & 077), or that belongs to another user than this one (root aside), as ssh
// does for its keys. On success fd holds the open descriptor (blocking).
KeyError openForReading(const std::string& path, bool mustBePrivate, int& fd);

// Reads the whole file open on fd into text, refusing one larger than maxBytes.
KeyError readAll(int fd, std::size_t maxBytes, std::string& text);
// Reads at most size bytes from fd, retrying when a signal interrupted the
// read: the number read, 0 at the end, -1 on failure (errno set).
long readSome(int fd, void* buffer, std::size_t size);
void closeFile(int fd);
// Whether anything (a link included, dangling or not) stands at path.
bool entryExists(const std::string& path);
void removeFile(const std::string& path);

// Creates path, which must not exist (not even as a dangling link), with mode,
// writes content, flushes it to disk and closes it. Whatever goes wrong, no
// file is left behind by this call. Where a mode cannot make a file private
// (Windows), a file that must be (mode & 077 == 0) is refused.
KeyError writeNewFile(const std::string& path, const std::string& content, unsigned mode);

} // namespace signing
