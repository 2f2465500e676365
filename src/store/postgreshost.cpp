// The host a server store is bound to: its row in the hosts table, the facts of
// this machine kept there, the lock that makes two scans of one host take
// turns, and the listing of every host.

#include "store/hostidentity.h"
#include "store/postgresdatamodel.h"
#include "store/postgresstatements.h"
#include "store/postgrestext.h"

#include "fileinfo/filename.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <string>

namespace {

using postgres::scanLockClass;

using postgres::cell;
using postgres::Result;
using postgres::textValue;

} // namespace

bool PostgresDataModel::bindHost(StoreMode mode)
{
    // The version first: a store of another version is read by no query here.
    Result version(exec("SELECT to_regclass('version') IS NOT NULL"));
    if (PQresultStatus(version.get()) != PGRES_TUPLES_OK) {
        lastError = reasonOf(version.get());
        return false;
    }
    if (std::string(PQgetvalue(version.get(), 0, 0)) != "t") {
        lastError = "not a VESKA Dozu database (it has no version table)";
        return false;
    }
    version = exec("SELECT version FROM version LIMIT 1");
    if (!connection) {
        lastError = connectionError();
        return false;
    }
    if (PQresultStatus(version.get()) != PGRES_TUPLES_OK || PQntuples(version.get()) != 1) {
        lastError = "not a VESKA Dozu database (its version table is empty)";
        return false;
    }
    const std::string found = PQgetvalue(version.get(), 0, 0);
    // A reader takes a store of version 4 to 8 as it is (a scan upgrades it):
    // its journal reads the detail as empty (4), its records hold no
    // attributes and no stamp (4 and 5), no SHA-256 (4 to 7) and no read
    // start (4 to 8), and no baseline set is stored (4 to 6).
    const bool older = found == "4" || found == "5" || found == "6" || found == "7" || found == "8";
    journalDetail = found != "4";
    attributesStored = found == "6" || found == "7" || found == "8" || found == schemaVersion();
    baselineSetStored = found == "7" || found == "8" || found == schemaVersion();
    sha256Stored = found == "8" || found == schemaVersion();
    signaturesStored = found == "8" || found == schemaVersion();
    readStartStored = found == schemaVersion();
    if (found != schemaVersion() && !(mode == StoreMode::ReadOnly && older)) {
        lastError =
            "the database has schema version " + displayPath(found) + "; this program reads version " + schemaVersion();
        return false;
    }

    if (mode == StoreMode::ReadOnly) {
        Result row(exec("SELECT id FROM hosts WHERE name = $1", {host}));
        if (PQresultStatus(row.get()) != PGRES_TUPLES_OK) {
            lastError = reasonOf(row.get());
            return false;
        }
        if (PQntuples(row.get()) != 1) {
            // This machine before its first scan into the server: nothing of it
            // to read, yet the server's other hosts may be listed. A host named
            // on purpose must exist: a typo must not pass for an empty baseline.
            if (!hostNamed) {
                hostRow = 0;
                return true;
            }
            lastError = "no host named \"" + displayPath(host) + "\" in the database";
            return false;
        }
        hostRow = std::strtoll(PQgetvalue(row.get(), 0, 0), nullptr, 10);
        return true;
    }
    // The host row of this store, made on first use and brought up to date with
    // the facts of the machine that scans into it.
    const MachineFacts facts = machineFacts();
    const std::string name = textValue(host);
    Result row(exec("INSERT INTO hosts (name, guid, osname, mac, ip, rootdevice, lastupdate)"
                    " VALUES ($1, $2, $3, $4, $5, $6, now())"
                    " ON CONFLICT (name) DO UPDATE SET guid = EXCLUDED.guid, osname = EXCLUDED.osname,"
                    " mac = EXCLUDED.mac, ip = EXCLUDED.ip, rootdevice = EXCLUDED.rootdevice"
                    " RETURNING id",
                    {name, facts.guid, facts.osName, facts.mac, facts.ip, facts.rootDevice}));
    if (PQresultStatus(row.get()) != PGRES_TUPLES_OK || PQntuples(row.get()) != 1) {
        lastError = reasonOf(row.get());
        return false;
    }
    hostRow = std::strtoll(PQgetvalue(row.get(), 0, 0), nullptr, 10);
    return true;
}

bool PostgresDataModel::lockHostForScan()
{
    if (scanLockHeld)
        return true;
    if (!connection || readOnly)
        return false;
    const std::string key = std::to_string(static_cast<std::int32_t>(hostRow));
    Result tried(
        query(std::string("SELECT pg_try_advisory_lock(") + scanLockClass + ", $1::int4)::text", {{key, false}}, true));
    if (!tried)
        return false;
    if (cell(tried.get(), 0, 0) != "true") {
        // Whose scan it is, as far as the server lets this user see.
        Result holder(query(std::string("SELECT coalesce(a.application_name, ''), a.pid::text,"
                                        " coalesce(host(a.client_addr), 'this server''s machine'),"
                                        " coalesce(a.usename::text, ''),"
                                        " coalesce(to_char(a.backend_start AT TIME ZONE 'UTC',"
                                        " 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), '')"
                                        " FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
                                        " WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2"
                                        " AND l.classid = ") +
                                scanLockClass + " AND l.objid = $1::int4::oid LIMIT 1",
                            {{key, false}}));
        std::string whose = "another scan";
        if (holder && PQntuples(holder.get()) == 1) {
            whose = "the scan of " + displayPath(cell(holder.get(), 0, 0)) + " (server process " +
                    cell(holder.get(), 0, 1) + ", user " + displayPath(cell(holder.get(), 0, 3)) + ", from " +
                    displayPath(cell(holder.get(), 0, 2)) + ", connected " + cell(holder.get(), 0, 4) + ")";
        }
        notice("host " + displayPath(host) + " is being scanned: waiting for " + whose + " to end");
        Result locked(query(std::string("SELECT pg_advisory_lock(") + scanLockClass + ", $1::int4)", {{key, false}},
                            true, Wait::Lock));
        if (!locked)
            return false;
    }
    scanLockHeld = true;
    return true;
}

std::optional<std::vector<HostSummary>> PostgresDataModel::hosts()
{
    std::vector<HostSummary> list;
    Result result(query("SELECT o.name, coalesce(o.guid, ''), coalesce(o.osname, ''),"
                        " coalesce(to_char(o.lastupdate AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), ''),"
                        " (SELECT count(*) FROM files f WHERE f.host_id = o.id)::text,"
                        " coalesce(s.started, ''), coalesce(s.state, '')"
                        " FROM hosts o LEFT JOIN LATERAL (SELECT started, state FROM scans"
                        " WHERE host_id = o.id ORDER BY id DESC LIMIT 1) s ON true ORDER BY o.name",
                        {}));
    if (!result)
        return std::nullopt;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        HostSummary summary;
        summary.name = cell(result.get(), row, 0);
        summary.guid = cell(result.get(), row, 1);
        summary.osName = cell(result.get(), row, 2);
        summary.lastUpdate = cell(result.get(), row, 3);
        summary.files = std::strtoll(cell(result.get(), row, 4).c_str(), nullptr, 10);
        summary.lastScan = cell(result.get(), row, 5);
        summary.lastScanState = cell(result.get(), row, 6);
        list.push_back(std::move(summary));
    }
    return list;
}
