#include "sign/passphrase.h"

#include "sign/keyfileio.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace signing {

namespace {

// Room for the longest passphrase and its "\r\n", so that a line one byte too
// long is told from one that fits.
constexpr std::size_t Capacity = Passphrase::MaxBytes + 2;

#ifndef _WIN32

volatile std::sig_atomic_t caughtSignal = 0;

void noteSignal(int number)
{
    caughtSignal = number;
}

// The signals that would leave the terminal without echo if they ended the
// process (or stopped it) in the middle of the question.
constexpr int CaughtSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t CaughtCount = sizeof CaughtSignals / sizeof CaughtSignals[0];

bool writeText(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t put = ::write(fd, text, left);
        if (put < 0 && errno == EINTR && caughtSignal == 0)
            continue;
        if (put <= 0)
            return false;
        text += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

#endif

} // namespace

Passphrase::Passphrase() : m_bytes(Capacity) {}

void Passphrase::clear()
{
    m_bytes.wipe();
    m_size = 0;
}

bool Passphrase::assign(const void* bytes, std::size_t size)
{
    clear();
    if (!isValid() || size > MaxBytes)
        return false;
    std::memcpy(m_bytes.data(), bytes, size);
    m_size = size;
    return true;
}

KeyError Passphrase::fromFile(const std::string& path, Passphrase& out)
{
    out.clear();
    if (!out.isValid())
        return keyError(KeyProblem::NoMemory, "no locked memory for the passphrase");
    int fd = -1;
    if (KeyError error = openForReading(path, true, fd))
        return error;
    unsigned char* buffer = out.m_bytes.data();
    std::size_t filled = 0;
    std::size_t end = Capacity; // the line's end, once seen
    KeyError failure;
    while (filled < Capacity) {
        const long got = readSome(fd, buffer + filled, Capacity - filled);
        if (got < 0) {
            failure = keyError(KeyProblem::CannotRead, std::strerror(errno));
            break;
        }
        if (got == 0) {
            end = filled;
            break;
        }
        const void* newline = std::memchr(buffer + filled, '\n', static_cast<std::size_t>(got));
        filled += static_cast<std::size_t>(got);
        if (newline) {
            end = static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - buffer);
            break;
        }
    }
    closeFile(fd);
    if (!failure && end > 0 && buffer[end - 1] == '\r')
        --end;
    if (!failure && end > MaxBytes)
        failure = keyError(KeyProblem::PassphraseTooLong,
                           "the passphrase is longer than " + std::to_string(MaxBytes) + " bytes");
    if (failure) {
        out.clear();
        return failure;
    }
    // What followed the first line was read too: it leaves no trace either.
    sodium_memzero(buffer + end, Capacity - end);
    out.m_size = end;
    return KeyError();
}

KeyError Passphrase::fromTerminal(const char* prompt, Passphrase& out)
{
    out.clear();
    if (!out.isValid())
        return keyError(KeyProblem::NoMemory, "no locked memory for the passphrase");
#ifdef _WIN32
    // The key files a passphrase opens are not supported here (keyfileio.h):
    // no passphrase is asked for nothing.
    (void)prompt;
    return keyError(KeyProblem::NoTerminal, "asking a passphrase on the console is not supported on this platform");
#else
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return keyError(KeyProblem::NoTerminal, "no terminal to ask the passphrase on (" +
                                                    std::string(std::strerror(errno)) + "); give --passphrase-file");
    struct termios saved;
    if (::tcgetattr(tty, &saved) != 0) {
        const int error = errno;
        ::close(tty);
        return keyError(KeyProblem::NoTerminal,
                        "cannot set the terminal to hide the passphrase (" + std::string(std::strerror(error)) + ")");
    }

    // Handlers without SA_RESTART: a signal ends the read at once, the terminal
    // gets its echo back, and then the signal takes its usual course.
    caughtSignal = 0;
    struct sigaction previous[CaughtCount];
    struct sigaction noting;
    std::memset(&noting, 0, sizeof noting);
    noting.sa_handler = noteSignal;
    sigemptyset(&noting.sa_mask);
    for (std::size_t i = 0; i < CaughtCount; ++i)
        ::sigaction(CaughtSignals[i], &noting, &previous[i]);

    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    KeyError failure;
    // TCSAFLUSH drops what was typed ahead while the echo was still on.
    if (::tcsetattr(tty, TCSAFLUSH, &quiet) != 0)
        failure = keyError(KeyProblem::NoTerminal,
                           "cannot turn the terminal's echo off (" + std::string(std::strerror(errno)) + ")");
    else if (!writeText(tty, prompt))
        failure = keyError(KeyProblem::NoTerminal, "cannot write to the terminal");

    unsigned char* buffer = out.m_bytes.data();
    std::size_t length = 0;
    bool tooLong = false;
    bool lineEnded = false;
    const bool asked = !failure;
    unsigned char byte = 0;
    while (!failure && caughtSignal == 0) {
        const ssize_t got = ::read(tty, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue; // the loop's condition tells a signal of ours from another
        if (got < 0) {
            failure = keyError(KeyProblem::CannotRead, std::strerror(errno));
            break;
        }
        if (got == 0 || byte == '\n' || byte == '\r') {
            lineEnded = got != 0;
            break;
        }
        if (length < MaxBytes)
            buffer[length++] = byte;
        else
            tooLong = true;
    }
    sodium_memzero(&byte, sizeof byte);
    const int signalNumber = caughtSignal;
    // The echo was off, so the end of the line the user typed never showed.
    if (asked)
        writeText(tty, "\n");
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    for (std::size_t i = 0; i < CaughtCount; ++i)
        ::sigaction(CaughtSignals[i], &previous[i], nullptr);

    if (signalNumber != 0) {
        out.clear();
        // Ctrl-C ends the program as it would have without the question; a stop
        // (Ctrl-Z) stops it and, once continued, the question counts as unanswered.
        ::raise(signalNumber);
        return keyError(KeyProblem::Interrupted, "the question was interrupted");
    }
    if (!failure && tooLong)
        failure = keyError(KeyProblem::PassphraseTooLong,
                           "the passphrase is longer than " + std::to_string(MaxBytes) + " bytes");
    if (!failure && !lineEnded && length == 0)
        failure = keyError(KeyProblem::Interrupted, "the terminal's input ended before a passphrase");
    if (failure) {
        out.clear();
        return failure;
    }
    out.m_size = length;
    return KeyError();
#endif
}

KeyError Passphrase::newFromTerminal(Passphrase& out)
{
    if (KeyError error = fromTerminal("Passphrase for the new key: ", out))
        return error;
    if (out.empty())
        return keyError(KeyProblem::EmptyPassphrase, "an empty passphrase protects nothing; none was set");
    Passphrase again;
    if (KeyError error = fromTerminal("The same passphrase again: ", again)) {
        out.clear();
        return error;
    }
    const bool same = again.size() == out.size() && sodium_memcmp(again.data(), out.data(), out.size()) == 0;
    if (!same) {
        out.clear();
        return keyError(KeyProblem::PassphrasesDiffer, "the two passphrases differ; none was set");
    }
    return KeyError();
}

} // namespace signing
