#pragma once

// File access shared by the key files and the passphrase file. POSIX only.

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

// Creates path, which must not exist (not even as a dangling link), with mode,
// writes content, flushes it to disk and closes it. Whatever goes wrong, no
// file is left behind by this call.
KeyError writeNewFile(const std::string& path, const std::string& content, unsigned mode);

} // namespace signing
