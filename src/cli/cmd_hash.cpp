// veska-cli hash: the digest text of each file, in the line format of sha1sum so
// that the two can be compared or checked against each other.

#include "cli/command.h"
#include "cli/common.h"

#include "scan/filehash.h"
#include "scan/sha1.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The stream is the caller's choice: help that was asked for goes to stdout, while a usage error
// sends the same text to stderr and leaves stdout free for digests.
void printHashUsage(std::FILE* out)
{
    std::fprintf(out, "Usage: veska-cli hash FILE...\n\n"
                      "Prints the SHA-1 digest of each FILE as sha1sum does: the digest, two blanks\n"
                      "and the name. A name holding a backslash, a control character or bytes that\n"
                      "are not UTF-8 is escaped (\\\\, \\t, \\n, \\r, \\xHH) and its line starts with a\n"
                      "backslash. Exits 1 when some file could not be read.\n");
}

// Goes through all arguments before it reads a file, so a bad option anywhere stops the command
// before any digest is printed: "hash a -x" prints none for a.
int runHash(const QStringList& arguments)
{
    QStringList names;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // Only the first "--" ends the options; a later one is a file name. "hash -- -- -x" reads
        // the files "--" and "-x".
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            printHashUsage(stdout);
            return ExitCode::Success;
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            bool escaped = false;
            const std::string shown = displayPath(toNativeBytes(argument), &escaped);
            std::fprintf(stderr, "%sveska-cli hash: unknown option '%s'\n\n", lineMark(escaped), shown.c_str());
            printHashUsage(stderr);
            return ExitCode::Usage;
        } else {
            // A lone "-" also ends up here, since the option test above asks for more than one
            // character.
            names.append(argument);
        }
    }
    if (names.isEmpty()) {
        printHashUsage(stderr);
        return ExitCode::Usage;
    }

    // Once a file fails, the status stays at NotFound: later successes do not reset it, and the
    // remaining files are still read.
    int status = ExitCode::Success;
    for (const QString& name : names) {
        std::string path = toNativeBytes(name);
        bool escaped = false;
        const std::string shown = displayPath(path, &escaped);
        const char* mark = lineMark(escaped);
#ifndef _WIN32
        // Changes only the path that is opened. The shown name was made above, so the output still
        // says "-", as sha1sum does.
        if (path == "-")
            path = "/dev/stdin";
#endif
        // A SHA-1 digest has 160 bits, which are 20 bytes here and 40 hex digits in the printed
        // line.
        unsigned char digest[20];
        std::uint64_t bytesRead = 0;
        int errorCode = 0;
        const FileReadResult result = digestFile(path, digest, nullptr, bytesRead, errorCode);
        // An unsteady file is warned about but not skipped: its last digest is still printed below
        // and the status stays as it was.
        if (result == FileReadResult::Unsteady) {
            std::fprintf(stderr, "%sveska-cli hash: %s: kept changing while it was read; this is its last digest\n",
                         mark, shown.c_str());
        } else if (result != FileReadResult::Ok) {
            // Pushes out the digests printed so far, so that they stand before this message when
            // both streams go to the same place. The flush cannot spoil the reason, because the
            // error number was saved in errorCode.
            std::fflush(stdout);
            std::fprintf(stderr, "%sveska-cli hash: %s: %s\n", mark, shown.c_str(), std::strerror(errorCode));
            status = ExitCode::NotFound;
            continue;
        }
        const std::string line = mark + toHex(digest, 20) + "  " + shown + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // A line that could not be written is reported where every command's is.
    return status;
}

} // namespace

VESKA_REGISTER_COMMAND("hash", "print the SHA-1 digest of files, as sha1sum does", runHash);
