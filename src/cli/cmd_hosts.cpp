// veska-cli hosts: the hosts whose baselines a store keeps, with their file
// counts and their latest scan. An SQLite store keeps one host: this machine.

#include "cli/command.h"
#include "cli/common.h"
#include "store/datamodel.h"
#include "store/hostidentity.h"
#include "store/postgresdatamodel.h"
#include "store/sqlitedatamodel.h"
#include "store/statusrows.h"

#include <QCommandLineParser>

#include <sqlite3.h>

#include <cstdio>

namespace {

using HostSummary = PostgresDataModel::HostSummary;

// The latest scan of an SQLite store, read without the store's help: its
// interface knows no scans listing. False on a read error.
bool latestSqliteScan(const std::string& name, HostSummary& host, std::string& error)
{
    sqlite3* handle = nullptr;
    // name is the file the store opened, its directory resolved: its own name is never followed.
    if (sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        error = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    bool ok = true;
    const bool hasScans =
        sqlite3_prepare_v2(handle, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'scans';", -1,
                           &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    statement = nullptr;
    if (hasScans) {
        ok = sqlite3_prepare_v2(handle, "SELECT started, state FROM scans ORDER BY id DESC LIMIT 1;", -1, &statement,
                                nullptr) == SQLITE_OK;
        const int result = ok ? sqlite3_step(statement) : SQLITE_ERROR;
        if (result == SQLITE_ROW) {
            const auto* started = sqlite3_column_text(statement, 0);
            const auto* state = sqlite3_column_text(statement, 1);
            host.lastScan = started ? reinterpret_cast<const char*>(started) : "";
            host.lastScanState = state ? reinterpret_cast<const char*>(state) : "";
        }
        ok = result == SQLITE_ROW || result == SQLITE_DONE;
        if (!ok)
            error = sqlite3_errmsg(handle);
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return ok;
}

void printHosts(const std::vector<HostSummary>& hosts, bool json)
{
    if (json) {
        std::fputs("[", stdout);
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const HostSummary& h = hosts[i];
            std::fputs(i == 0 ? "\n  {" : ",\n  {", stdout);
            writeJsonMember(stdout, "Host", h.name, true);
            std::fprintf(stdout, ", \"Files\": %lld", static_cast<long long>(h.files));
            writeJsonMember(stdout, "LastScan", h.lastScan);
            writeJsonMember(stdout, "LastScanState", h.lastScanState);
            writeJsonMember(stdout, "Guid", h.guid);
            writeJsonMember(stdout, "OsName", h.osName);
            std::fputs("}", stdout);
        }
        std::fputs(hosts.empty() ? "]\n" : "\n]\n", stdout);
        return;
    }
    for (const HostSummary& h : hosts) {
        bool escaped = false;
        const std::string name = displayPath(h.name, &escaped);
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
    std::vector<HostSummary> hosts;
    if (auto* server = dynamic_cast<PostgresDataModel*>(store.get())) {
        bool ok = false;
        hosts = server->hosts(ok);
        if (!ok)
            return readError(*store);
    } else {
        HostSummary host;
        host.name = thisHostName();
        const DataModel::StatusCounts counts = store->statusCounts();
        if (!counts.ok)
            return readError(*store);
        for (const auto& count : counts.counts)
            host.files += count.second;
        std::string error;
        const auto* file = dynamic_cast<const SQLiteDataModel*>(store.get());
        if (!file)
            error = "not an SQLite store";
        if (!file || !latestSqliteScan(file->fileName(), host, error)) {
            std::fprintf(stderr, "veska-cli: reading the database failed: %s\n", error.c_str());
            return ExitCode::Database;
        }
        hosts.push_back(std::move(host));
    }
    printHosts(hosts, parser.isSet(QStringLiteral("json")));
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("hosts", "List the hosts the store keeps, with file counts and their latest scan.", runHosts);
