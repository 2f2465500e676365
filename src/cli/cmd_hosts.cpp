// veska-cli hosts: the hosts whose baselines a store keeps, with their file
// counts and their latest scan. An SQLite store keeps one host: this machine.

#include "cli/command.h"
#include "cli/common.h"
#include "store/datamodel.h"
#include "store/storehosts.h"

#include <QCommandLineParser>

#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Writes the hosts in the order given. The JSON form also carries Guid and OsName, which the text
// form leaves out, so a new field has to be considered for each form separately.
void printHosts(const std::vector<HostSummary>& hosts, bool json)
{
    if (json) {
        std::fputs("[", stdout);
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const HostSummary& h = hosts[i];
            // The separator goes before an object, not after it, so there is no trailing comma to
            // remove: the first host follows the bracket directly, and each later one starts with
            // a comma.
            std::fputs(i == 0 ? "\n  {" : ",\n  {", stdout);
            // The last argument marks the first member of the object, which takes no comma before
            // it. Files is a number, so it is written by hand below and brings its own comma.
            writeJsonMember(stdout, "Host", h.name, true);
            std::fprintf(stdout, ", \"Files\": %lld", static_cast<long long>(h.files));
            writeJsonMember(stdout, "LastScan", h.lastScan);
            writeJsonMember(stdout, "LastScanState", h.lastScanState);
            writeJsonMember(stdout, "Guid", h.guid);
            writeJsonMember(stdout, "OsName", h.osName);
            std::fputs("}", stdout);
        }
        // No hosts gives "[]" on one line, still a valid array; otherwise the closing bracket gets
        // a line of its own.
        std::fputs(hosts.empty() ? "]\n" : "\n]\n", stdout);
        return;
    }
    for (const HostSummary& h : hosts) {
        // One flag serves all three columns, because the mark stands at the start of the line and
        // speaks for the whole of it.
        bool escaped = false;
        const std::string name = displayPath(h.name, &escaped);
        // An empty value becomes "-", so a host without a recorded scan still fills its columns
        // for a reader that splits at tabs.
        const std::string lastScan = h.lastScan.empty() ? "-" : displayPath(h.lastScan, &escaped);
        const std::string lastState = h.lastScanState.empty() ? "-" : displayPath(h.lastScanState, &escaped);
        std::printf("%s%s\t%lld\t%s\t%s\n", lineMark(escaped), name.c_str(), static_cast<long long>(h.files),
                    lastScan.c_str(), lastState.c_str());
    }
}

int runHosts(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists the hosts the store keeps, by name: host, number of files, start of the latest scan\n"
                       "and how it ended, separated by tabs. An SQLite store keeps one host, this machine."));
    parser.addOption(QCommandLineOption(
        QStringLiteral("db"),
        QStringLiteral("The database file (default: veska.db), or a PostgreSQL server's URI (postgresql://...)."),
        QStringLiteral("FILE|URI"), QStringLiteral("veska.db")));
    parser.addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("Print one JSON array.")));
    if (const int code = parseArguments(parser, QStringLiteral("hosts"), arguments); code >= 0)
        return code;
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("hosts takes no arguments"));

    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::ReadExisting);
    if (!store)
        return ExitCode::Database;
    // keeper only refers to the object that store owns, so it must not outlive store.
    StoreHosts& keeper = *store;
    const std::optional<std::vector<HostSummary>> hosts = keeper.hosts();
    // No value means the hosts could not be read. An empty list is a good answer and goes on to be
    // printed.
    if (!hosts)
        return readError(*store);
    printHosts(*hosts, parser.isSet(QStringLiteral("json")));
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("hosts", "List the hosts the store keeps, with file counts and their latest scan.", runHosts);
