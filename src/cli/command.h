#pragma once

#include <QStringList>

#include <vector>

// Exit codes shared by every command, in the habit of scheduled integrity checks.
namespace ExitCode {
constexpr int Success = 0;
constexpr int NotFound = 1;    // details: path not stored; pe-dump: not a PE image
constexpr int WriteFailed = 1; // standard output or error could not be written
// scan: the bit "something was not read or written as asked".
constexpr int NotReadOrWritten = 32;
constexpr int Usage = 16;    // bad usage
constexpr int Database = 17; // database (or input file) cannot be opened or written
// verify, and a command given --key or --sign: the baseline's signature, its
// journal's chain or its root does not hold (16 + 4: never a sum of change bits).
constexpr int NotVerified = 20;
// A scan stopped by a signal exits with 128 + the signal's number.
constexpr int StoppedBySignal = 128;
} // namespace ExitCode

// Whether a scan's code is a sum of its bits (1, 2, 4, 8, 32, 64: what changed,
// what was not read) rather than a failure: no sum of them holds 16, and none
// reaches 128.
constexpr bool isChangeBits(int code)
{
    return code >= 0 && code < ExitCode::StoppedBySignal && (code & ExitCode::Usage) == 0;
}

// One subcommand of veska-cli. run() gets the arguments after the command name
// and answers the process exit code.
struct CliCommand
{
    const char* name;
    const char* summary;
    int (*run)(const QStringList& arguments);
    // The exit code is a sum of bits (scan): a failed write to standard output
    // adds the bit "something was not read or written as asked" instead of
    // replacing what the code already tells.
    bool exitCodeIsBits = false;
};

// Commands register themselves from their own source file, so that adding one
// touches nothing else.
bool registerCommand(const CliCommand& command);
const std::vector<CliCommand>& registeredCommands();

#define VESKA_REGISTER_COMMAND(name, summary, function)                                                                \
    static const bool registered_##function = registerCommand({name, summary, function})
