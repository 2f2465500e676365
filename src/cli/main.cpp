// veska-cli: the command-line companion of the window, for scheduled checks and scripts.

#include "cli/command.h"
#include "cli/common.h"
#include "scan/pathio.h"
#include "store/datamodel.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

std::vector<CliCommand>& commands()
{
    static std::vector<CliCommand> list;
    return list;
}

void printUsage(std::FILE* out)
{
    std::fprintf(out, "Usage: veska-cli COMMAND [OPTIONS] [ARGS]\n\n"
                      "Keeps a baseline of files and tells what became of each one.\n\nCommands:\n");
    std::vector<CliCommand> sorted = commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const CliCommand& a, const CliCommand& b) { return std::string(a.name) < b.name; });
    for (const CliCommand& c : sorted)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\nRun 'veska-cli COMMAND --help' for the options of one command.\n");
}

} // namespace

bool registerCommand(const CliCommand& command)
{
    commands().push_back(command);
    return true;
}

const std::vector<CliCommand>& registeredCommands()
{
    return commands();
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwell"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("Zazav"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKA Dozu"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VESKA_VERSION));

    // Standard output carries listings and JSON; the store's diagnostic lines go
    // to standard error so they can never corrupt them.
    setDiagnosticStream(stderr);
    raiseOpenFileLimit();

#ifdef _WIN32
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
#else
    // arguments() decodes argv lossily, and a file name need not be UTF-8: keep
    // every byte, so that toNativeBytes gives the very name back.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(fromNativeBytes(argv[i]));
#endif
    if (arguments.isEmpty()) {
        printUsage(stderr);
        return ExitCode::Usage;
    }
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        printUsage(stdout);
        return ExitCode::Success;
    }
    if (name == QLatin1String("--version") || name == QLatin1String("-v")) {
        std::printf("veska-cli %s\n", VESKA_VERSION);
        return ExitCode::Success;
    }
    for (const CliCommand& command : commands()) {
        if (name != QLatin1String(command.name))
            continue;
        int code = command.run(arguments);
        if (standardOutputFailed()) {
            // Usage, database and signal codes already say the command failed.
            if (!command.exitCodeIsBits)
                code = code == ExitCode::Success ? ExitCode::WriteFailed : code;
            else if (isChangeBits(code))
                code |= ExitCode::NotReadOrWritten;
        }
        return code;
    }
    bool escaped = false;
    const std::string shown = displayPath(toNativeBytes(name), &escaped);
    std::fprintf(stderr, "%sveska-cli: unknown command '%s'\n\n", lineMark(escaped), shown.c_str());
    printUsage(stderr);
    return ExitCode::Usage;
}
