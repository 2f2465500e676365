#pragma once

// The passphrase that seals a secret key file. It is read from the terminal
// with echo off, or from the first line of a file only its owner may read; it
// is never a command-line argument and never printed. Its bytes live in
// SecureBytes and are wiped when the object goes. On Windows neither source is
// supported (sign/keyfileio.h): both refuse with a reason.

#include "sign/keyerror.h"
#include "sign/securememory.h"

#include <cstddef>
#include <string>

namespace signing {

class Passphrase
{
public:
    static constexpr std::size_t MaxBytes = 1024;

    Passphrase();

    // False when its secure memory could not be had.
    bool isValid() const { return m_bytes.isValid(); }
    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear();
    // Takes size bytes (at most MaxBytes); the source stays the caller's to wipe.
    bool assign(const void* bytes, std::size_t size);

    // The first line of the file at path, without its end of line ("\n", or
    // "\r\n"). Refuses a file that is not regular, that group or others may read
    // or write, or that belongs to another user than this one (root aside).
    static KeyError fromFile(const std::string& path, Passphrase& out);
    // Asks on the controlling terminal (/dev/tty, so standard input and output
    // stay free), with echo off; the terminal's settings come back afterwards,
    // also when a signal (Ctrl-C) ends the question, which then takes its
    // usual course. An empty answer is given back as such.
    static KeyError fromTerminal(const char* prompt, Passphrase& out);
    // For a new key: asks twice, refuses an empty passphrase and two that differ.
    static KeyError newFromTerminal(Passphrase& out);

private:
    SecureBytes m_bytes;
    std::size_t m_size = 0;
};

} // namespace signing
