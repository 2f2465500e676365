// The server store's schema: made in one transaction on first use, and brought
// from an older version to this one under the same lock.

#include "store/postgresdatamodel.h"
#include "store/postgrestext.h"

#include <libpq-fe.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using postgres::cell;
using postgres::Result;

// Version 7: each host's roots, exclusion patterns and walk options, a row
// each (kind "root", "exclude" or "option"), values as bytes, in the order given.
const char* const baselineSetTable =
    "CREATE TABLE baselineset (host_id BIGINT NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL, kind VARCHAR NOT NULL, value BYTEA NOT NULL, PRIMARY KEY (host_id, position))";

// Version 8: each host's journal in the chain's order (its last entry is what
// the next one follows), and the signatures of each host's baseline
// (signedbaseline.h), the latest by id.
const char* const historysChainIndex = "CREATE INDEX IF NOT EXISTS historys_host_id ON historys (host_id, id)";
const char* const signaturesTable =
    "CREATE TABLE signatures (id BIGSERIAL PRIMARY KEY,"
    " host_id BIGINT NOT NULL REFERENCES hosts(id) ON DELETE CASCADE, scan_id BIGINT, signed_at VARCHAR NOT NULL,"
    " root VARCHAR NOT NULL, records_digest VARCHAR NOT NULL, record_count BIGINT NOT NULL,"
    " set_digest VARCHAR NOT NULL, scans_digest VARCHAR NOT NULL, scan_count BIGINT NOT NULL,"
    " journal_head VARCHAR NOT NULL, entry_count BIGINT NOT NULL, signature VARCHAR NOT NULL,"
    " fingerprint VARCHAR NOT NULL)";
const char* const signaturesIndex = "CREATE INDEX signatures_host ON signatures (host_id, id)";

// The schema of the server store. Paths are bytea: a file name is bytes, and a
// UTF-8 database refuses text that is not UTF-8. Every file row names its host.
const char* const schemaStatements[] = {
    "CREATE TABLE version (version VARCHAR)",
    "CREATE TABLE hosts (id BIGSERIAL PRIMARY KEY, name VARCHAR NOT NULL UNIQUE, guid VARCHAR, cpuid VARCHAR,"
    " osname VARCHAR, mac VARCHAR, ip VARCHAR, rootdevice VARCHAR, lastupdate TIMESTAMPTZ)",
    // Digests are hex text: byte order is their order, and comparing them in the
    // database's locale would only cost every lookup.
    "CREATE TABLE hashes (id BIGSERIAL PRIMARY KEY, hash VARCHAR COLLATE \"C\" NOT NULL)",
    // With the id in the index, the first id of a digest is one index step; on
    // the digest alone the planner walks the ids in order and filters them all.
    "CREATE INDEX hashes_hash ON hashes (hash, id)",
    // FileHash names a hashes row without a declared reference: the server would
    // check it, and lock the digest's row, for every file written; and a digest
    // row removed by hand must not take the files that had it along with it.
    "CREATE TABLE files (id BIGSERIAL PRIMARY KEY,"
    " host_id BIGINT NOT NULL REFERENCES hosts(id) ON DELETE CASCADE, FilePath BYTEA NOT NULL,"
    " FileHash BIGINT, Status VARCHAR, LegalCopyright VARCHAR,"
    " LegalTrademarks VARCHAR, InternalName VARCHAR, FileVersion VARCHAR, CompanyName VARCHAR, Comments VARCHAR,"
    " ProductName VARCHAR, ProductVersion VARCHAR, PrivateBuild VARCHAR, SpecialBuild VARCHAR,"
    " OriginalFilename VARCHAR, Imports VARCHAR, BoundImports VARCHAR, DelayedImports VARCHAR,"
    " LastUpdateTime VARCHAR, CreateTime VARCHAR, LastAccessTime VARCHAR, Permissions VARCHAR,"
    " PreviousHash VARCHAR, FileDescription VARCHAR, VirusTotal VARCHAR,"
    // Version 6: the attributes and stamp (storedattributes.h); NULL in a row
    // stored before, which holds none.
    " FileMode INTEGER, OwnerId BIGINT, GroupId BIGINT, OwnerName VARCHAR, GroupName VARCHAR,"
    " SecurityDigest VARCHAR, SecurityText VARCHAR, SecurityError INTEGER, LinkTarget BYTEA,"
    " FileSize BIGINT, Inode BIGINT, Device BIGINT, ModifiedNs BIGINT, ChangedNs BIGINT,"
    // Version 8: the SHA-256 beside the SHA-1; NULL in a row stored before.
    " Sha256 VARCHAR,"
    // Version 9: when the scan that took the stamp started; NULL: not known.
    " ReadStartNs BIGINT,"
    " UNIQUE (host_id, FilePath))",
    "CREATE INDEX files_hash ON files (FileHash)",
    "CREATE INDEX files_deleted ON files (host_id, FileHash, FilePath) WHERE Status = 'Deleted'",
    "CREATE TABLE hostfiles (id BIGSERIAL PRIMARY KEY, host_id BIGINT REFERENCES hosts(id) ON DELETE CASCADE,"
    " file_id BIGINT REFERENCES files(id) ON DELETE CASCADE)",
    "CREATE TABLE actions (id BIGSERIAL PRIMARY KEY, action VARCHAR)",
    "INSERT INTO actions (action) VALUES ('New'), ('Changed'), ('Renamed'), ('Deleted'), ('Altered')",
    "CREATE TABLE scans (id BIGSERIAL PRIMARY KEY, host_id BIGINT REFERENCES hosts(id) ON DELETE CASCADE,"
    " started VARCHAR, ended VARCHAR, roots VARCHAR, options VARCHAR, state VARCHAR, found BIGINT,"
    " processed BIGINT, new BIGINT, match BIGINT, changed BIGINT, renamed BIGINT, deleted BIGINT,"
    " unreadable BIGINT)",
    "CREATE INDEX scans_host ON scans (host_id, id)",
    // The journal is written by this program alone, a row per change, and names
    // its path and digests itself. Its only declared reference is the host, so
    // that removing a host removes its journal: a server checks every declared
    // reference row by row, and those checks were a third of a baseline's cost.
    // detail (version 5): for a Deleted entry, what stands at the path now; for
    // a Renamed one, that it supersedes the Deleted entry of its own scan.
    // chain_prev and chain (version 8): the journal's chain, store/journalchain.h.
    "CREATE TABLE historys (id BIGSERIAL PRIMARY KEY, datetime VARCHAR, action_id BIGINT,"
    " host_id BIGINT REFERENCES hosts(id) ON DELETE CASCADE, file_id1 BIGINT, file_id2 BIGINT, scan_id BIGINT,"
    " path BYTEA, old_path BYTEA, hash VARCHAR, old_hash VARCHAR, detail VARCHAR, chain_prev VARCHAR,"
    " chain VARCHAR)",
    "CREATE INDEX historys_host_time ON historys (host_id, datetime, id)",
    historysChainIndex,
    "CREATE INDEX historys_path ON historys (host_id, path)",
    // Only a rename has a previous path.
    "CREATE INDEX historys_old_path ON historys (host_id, old_path) WHERE old_path IS NOT NULL",
    "CREATE INDEX historys_scan ON historys (scan_id)",
    "CREATE TABLE sections (id BIGSERIAL PRIMARY KEY, file_id BIGINT REFERENCES files(id) ON DELETE CASCADE,"
    " name VARCHAR, flags VARCHAR, virtualaddress VARCHAR, virtualsize VARCHAR, actualsize VARCHAR,"
    " entropy VARCHAR, hash_id BIGINT REFERENCES hashes(id) ON DELETE CASCADE)",
    baselineSetTable,
    signaturesTable,
    signaturesIndex,
};

// Any two programs creating the schema at once take turns on this lock.
const char* const schemaLock = "SELECT pg_advisory_xact_lock(7351820426)";

// From version 4 to 5: the journal's detail column. Run inside the schema's
// transaction and under its lock, so that two programs never both upgrade and
// a store is at 4, 5, 6, 7, 8 or 9, never between.
const char* const detailUpgrade[] = {
    "ALTER TABLE historys ADD COLUMN detail VARCHAR",
    "UPDATE version SET version = '5'",
};

// From version 5 to 6: each file's attributes and stamp. The rows stored
// before keep NULL in all of them: not known, so that the first scan after the
// upgrade takes what it sees without reporting it.
const char* const attributesUpgrade[] = {
    "ALTER TABLE files ADD COLUMN FileMode INTEGER, ADD COLUMN OwnerId BIGINT, ADD COLUMN GroupId BIGINT,"
    " ADD COLUMN OwnerName VARCHAR, ADD COLUMN GroupName VARCHAR, ADD COLUMN SecurityDigest VARCHAR,"
    " ADD COLUMN SecurityText VARCHAR, ADD COLUMN SecurityError INTEGER, ADD COLUMN LinkTarget BYTEA,"
    " ADD COLUMN FileSize BIGINT, ADD COLUMN Inode BIGINT, ADD COLUMN Device BIGINT,"
    " ADD COLUMN ModifiedNs BIGINT, ADD COLUMN ChangedNs BIGINT",
    // The journal's word for a file whose content stayed but whose attributes
    // did not: an action the table does not hold is journaled without one.
    "INSERT INTO actions (action) SELECT 'Altered' WHERE NOT EXISTS (SELECT 1 FROM actions WHERE action = 'Altered')",
    "UPDATE version SET version = '6'",
};

// From version 6 to 7: the baseline sets. A host upgraded has none stored.
const char* const baselineSetUpgrade[] = {
    baselineSetTable,
    "UPDATE version SET version = '7'",
};

// From version 7 to 8: each file's SHA-256 beside its SHA-1 (storedattributes.h).
// Rows stored before hold NULL: the next read of such a file gives it its
// SHA-256 without reporting anything. Whatever else version 8 brings belongs
// in this list, before the version is set.
// Also the journal's chain (store/journalchain.h), given to the entries
// already there before the version is set, and the signatures.
const char* const version8Upgrade[] = {
    "ALTER TABLE files ADD COLUMN Sha256 VARCHAR",
    "ALTER TABLE historys ADD COLUMN chain_prev VARCHAR, ADD COLUMN chain VARCHAR",
    historysChainIndex,
    signaturesTable,
    signaturesIndex,
};

// From version 8 to 9: when the scan that took each record's stamp started
// (storedattributes.h). Rows stored before hold NULL: a quick scan reads such
// a file, and that read gives the row its value.
const char* const readStartUpgrade[] = {
    "ALTER TABLE files ADD COLUMN ReadStartNs BIGINT",
    "UPDATE version SET version = '9'",
};

} // namespace

const char* PostgresDataModel::schemaVersion()
{
    return "9";
}

bool PostgresDataModel::upgradeToVersion8()
{
    for (const char* sql : version8Upgrade) {
        if (!execSimple(sql))
            return false;
    }
    return chainExistingEntries() && execSimple("UPDATE version SET version = '8'");
}

bool PostgresDataModel::readActions()
{
    Result rows(exec("SELECT action, id FROM actions"));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
        lastError = reasonOf(rows.get());
        return false;
    }
    for (int row = 0; row < PQntuples(rows.get()); ++row)
        actionIds[cell(rows.get(), row, 0)] = cell(rows.get(), row, 1);
    return true;
}

bool PostgresDataModel::createSchema()
{
    // One transaction under a lock: two scans starting on an empty database do
    // not both create it, and a process killed half-way leaves no half schema.
    if (!execSimple("BEGIN") || !execSimple(schemaLock))
        return false;
    Result exists(exec("SELECT to_regclass('version') IS NOT NULL, to_regclass('files') IS NOT NULL"));
    if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK) {
        fail(reasonOf(exists.get()), true);
        execSimple("ROLLBACK");
        return false;
    }
    const bool hasVersion = std::string(PQgetvalue(exists.get(), 0, 0)) == "t";
    const bool hasFiles = std::string(PQgetvalue(exists.get(), 0, 1)) == "t";
    if (hasFiles && !hasVersion) {
        execSimple("ROLLBACK");
        lastError = "not a VESKA Dozu database (it has a files table but no version)";
        return false;
    }
    if (!hasVersion) {
        for (const char* sql : schemaStatements) {
            if (!execSimple(sql)) {
                exec("ROLLBACK");
                return false;
            }
        }
        Result version(exec("INSERT INTO version VALUES ($1)", {schemaVersion()}));
        if (PQresultStatus(version.get()) != PGRES_COMMAND_OK) {
            fail(reasonOf(version.get()), true);
            exec("ROLLBACK");
            return false;
        }
    } else {
        const Result version = exec("SELECT version FROM version LIMIT 1");
        const std::string found = PQresultStatus(version.get()) == PGRES_TUPLES_OK && PQntuples(version.get()) == 1
                                      ? std::string(PQgetvalue(version.get(), 0, 0))
                                      : std::string();
        // Any other version is left as it is, for the version check to refuse.
        std::vector<const char*> steps;
        if (found == "4")
            steps.insert(steps.end(), std::begin(detailUpgrade), std::end(detailUpgrade));
        if (found == "4" || found == "5")
            steps.insert(steps.end(), std::begin(attributesUpgrade), std::end(attributesUpgrade));
        if (found == "4" || found == "5" || found == "6")
            steps.insert(steps.end(), std::begin(baselineSetUpgrade), std::end(baselineSetUpgrade));
        for (const char* sql : steps) {
            if (!execSimple(sql)) {
                exec("ROLLBACK");
                return false;
            }
        }
        const bool older = found == "4" || found == "5" || found == "6" || found == "7";
        if (older && !upgradeToVersion8()) {
            exec("ROLLBACK");
            return false;
        }
        if (older || found == "8") {
            for (const char* sql : readStartUpgrade) {
                if (!execSimple(sql)) {
                    exec("ROLLBACK");
                    return false;
                }
            }
        }
    }
    return execSimple("COMMIT");
}
