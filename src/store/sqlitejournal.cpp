// The scan journal of the SQLite store: the schema version that adds it, and
// its statements.

#include "store/hostidentity.h"
#include "store/journalchain.h"
#include "store/sqlitedatamodel.h"
#include "store/statusrows.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>

const char* scanStateWord(ScanState state)
{
    switch (state) {
    case ScanState::Running:
        return "running";
    case ScanState::Completed:
        return "completed";
    case ScanState::Interrupted:
        return "interrupted";
    case ScanState::Failed:
        return "failed";
    }
    return "";
}

namespace {

// Version 4: the journal (a scans table; historys rows that name the scan, the
// path and the digests, so a change stays readable after its file row moves or
// changes again), the actions it records, and one row per path at most.
// Applied as one transaction: a database is at version 3 or 4, never between.
const char* const journalUpgrade[] = {
    "CREATE TABLE IF NOT EXISTS scans ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, started DATE, ended DATE, roots VARCHAR, options VARCHAR,"
    " state VARCHAR, found INTEGER, processed INTEGER, new INTEGER, match INTEGER, changed INTEGER,"
    " renamed INTEGER, deleted INTEGER, unreadable INTEGER);",
    "ALTER TABLE historys ADD COLUMN scan_id INTEGER REFERENCES scans(id) ON DELETE CASCADE;",
    "ALTER TABLE historys ADD COLUMN path VARCHAR;",
    "ALTER TABLE historys ADD COLUMN old_path VARCHAR;",
    "ALTER TABLE historys ADD COLUMN hash VARCHAR;",
    "ALTER TABLE historys ADD COLUMN old_hash VARCHAR;",
    "INSERT INTO actions (action) SELECT a.word FROM (SELECT 'New' AS word UNION ALL SELECT 'Changed'"
    " UNION ALL SELECT 'Renamed' UNION ALL SELECT 'Deleted') a"
    " WHERE NOT EXISTS (SELECT 1 FROM actions WHERE action = a.word);",
    // Earlier versions could store a path twice (a moved record landing on a
    // path already stored); the oldest row of each path is the one kept.
    "DELETE FROM files WHERE id NOT IN (SELECT min(id) FROM files GROUP BY FilePath);",
    "DROP INDEX IF EXISTS idx_files_path;",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_files_path_unique ON files(FilePath);",
    "CREATE INDEX IF NOT EXISTS idx_historys_path ON historys(path);",
    "CREATE INDEX IF NOT EXISTS idx_historys_old_path ON historys(old_path);",
    "CREATE INDEX IF NOT EXISTS idx_historys_scan ON historys(scan_id);",
    "UPDATE version SET version = '4';",
};

// Version 5: historys.detail, what a journal entry says beyond its action,
// path and digests: for a Deleted entry, what stands at the path now (a
// directory, a FIFO, a link to a device...); for a Renamed one, that it
// supersedes the Deleted entry of its own scan. Version 6 follows it
// (sqliteschema.cpp).
const char* const detailUpgrade[] = {
    "ALTER TABLE historys ADD COLUMN detail VARCHAR;",
    "UPDATE version SET version = '5';",
};

constexpr const char* utcNow = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

// Whether a later move of the same scan superseded the Deleted entry h (the
// record moved from that path): then it was no deletion.
const std::string supersededInItsScan = "EXISTS (SELECT 1 FROM historys m JOIN actions ma ON ma.id = m.action_id"
                                        " WHERE m.old_path = h.path AND m.scan_id = h.scan_id AND m.id > h.id"
                                        " AND ma.action = 'Renamed')";

// The columns of an entry as readJournalEntry reads them, from historys h and actions a.
std::string entryColumns(bool hasDetail)
{
    return std::string("h.datetime, a.action, h.path, h.old_path, h.hash, h.old_hash, h.scan_id, ") +
           (hasDetail ? "h.detail" : "''");
}

// Into entry, whose strings keep their room from one row to the next.
void readJournalEntry(const Statement& query, JournalEntry& entry)
{
    entry.time = query.columnText(0);
    entry.action = query.columnText(1);
    entry.path = query.columnText(2);
    entry.oldPath = query.columnText(3);
    entry.hash = query.columnText(4);
    entry.oldHash = query.columnText(5);
    entry.scan = sqlite3_column_int64(query.get(), 6);
    entry.detail = query.columnText(7);
}

JournalEntry journalEntryAt(const Statement& query)
{
    JournalEntry entry;
    readJournalEntry(query, entry);
    return entry;
}

} // namespace

bool SQLiteDataModel::upgradeToJournal()
{
    return upgradeInOneTransaction(journalUpgrade, std::size(journalUpgrade));
}

bool SQLiteDataModel::upgradeToJournalDetail()
{
    return upgradeInOneTransaction(detailUpgrade, std::size(detailUpgrade));
}

bool SQLiteDataModel::upgradeInOneTransaction(const char* const* statementTexts, std::size_t count,
                                              const std::function<bool()>& step)
{
    if (sqlite3_exec(connection, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (step && i + 1 == count && !step()) {
            sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
            return false;
        }
        const char* sql = statementTexts[i];
        if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            // Another program's database, or one missing the historys table:
            // left at its version, exactly as it was.
            lastError = std::string(sqlite3_errmsg(connection)) + " [" + sql + "]";
            sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string SQLiteDataModel::journalText(Prepared which) const
{
    const std::string now = utcNow;
    switch (which) {
    case BeginScan:
        return "INSERT INTO scans (started, roots, options, state) VALUES (" + now + ", ?1, ?2, 'running');";
    case RecordChange:
        // The time comes with the entry: its digest covers it.
        return "INSERT INTO historys (datetime, action_id, file_id1, scan_id, path, old_path, hash, old_hash, detail,"
               " chain_prev, chain) VALUES (?8, (SELECT id FROM actions WHERE action = ?1),"
               " (SELECT id FROM files WHERE FilePath = ?2), ?3, ?2, NULLIF(?4, ''), ?5, NULLIF(?6, ''),"
               " NULLIF(?7, ''), ?9, ?10);";
    case EndScan:
        return "UPDATE scans SET ended = " + now +
               ", state = ?2, found = ?3, processed = ?4, new = ?5, match = ?6, changed = ?7, renamed = ?8,"
               " deleted = ?9, unreadable = ?10 WHERE id = ?1;";
    case History:
    case HistoryOfPath:
        // A journal older than the detail column (a version-4 file opened
        // read-only) reads it as empty.
        return "SELECT " + entryColumns(hasJournalDetail()) +
               " FROM historys h LEFT JOIN actions a ON a.id = h.action_id WHERE h.datetime >= ?1" +
               (which == HistoryOfPath ? " AND (h.path = ?2 OR h.old_path = ?2)" : "") +
               " ORDER BY h.datetime DESC, h.id DESC;";
    case Unreported: {
        // The changes of each action, then (action '') the number of scans they came from.
        const std::string unreported = " FROM historys h JOIN actions a ON a.id = h.action_id"
                                       " JOIN scans s ON s.id = h.scan_id WHERE s.state != 'completed'"
                                       " AND s.id > coalesce((SELECT max(id) FROM scans WHERE state = 'completed'), 0)";
        const std::string superseded = " AND NOT (a.action = 'Deleted' AND " + supersededInItsScan + ")";
        return "SELECT a.action, count(*)" + unreported + superseded +
               " GROUP BY a.action UNION ALL SELECT '', count(DISTINCT h.scan_id)" + unreported + ";";
    }
    default:
        return std::string();
    }
}

bool SQLiteDataModel::hasJournalDetail() const
{
    if (journalDetail < 0 && connection) {
        Statement probe(connection, "SELECT 1 FROM pragma_table_info('historys') WHERE lower(name) = 'detail';");
        journalDetail = probe && probe.step() == SQLITE_ROW ? 1 : 0;
    }
    return journalDetail == 1;
}

bool SQLiteDataModel::hasJournal()
{
    if (journal < 0 && connection) {
        Statement probe(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = 'scans';");
        journal = probe && probe.step() == SQLITE_ROW ? 1 : 0;
    }
    return journal == 1;
}

std::int64_t SQLiteDataModel::beginScan(const std::string& roots, const std::string& options)
{
    // A scan writes through a write-ahead log: each changed page is written once
    // per commit instead of twice (journal and database), and the window can
    // read while the scan writes. Commits stay synchronous, so every committed
    // second survives a crash. Only a scan's own database is switched.
    if (!writeAheadLog && !inTransaction) {
        Statement mode(connection, "PRAGMA journal_mode = WAL;");
        writeAheadLog = mode && mode.step() == SQLITE_ROW && mode.columnText(0) == "wal";
    }
    Statement* insert = prepared(BeginScan);
    if (!insert)
        return 0;
    insert->bindTexts({roots, options});
    if (!runWrite(*insert))
        return 0;
    return sqlite3_last_insert_rowid(connection);
}

bool SQLiteDataModel::readChainHead()
{
    Statement last(connection, "SELECT chain FROM historys ORDER BY id DESC LIMIT 1;");
    const int result = last ? last.step() : SQLITE_ERROR;
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        fail("SELECT chain FROM historys", true);
        return false;
    }
    Sha256Bytes head = journalchain::start();
    // A last entry without a readable digest breaks the chain already; the
    // next one follows the start rather than bytes made up here, and the
    // check names the entry that lost its digest.
    if (result == SQLITE_ROW && !digestFromHex(last.columnText(0), head))
        head = journalchain::start();
    chainHead = head;
    return true;
}

void SQLiteDataModel::recordChange(std::int64_t scan, const JournalEntry& entry)
{
    // The entry and the head it follows are read and written under one write
    // lock: another program's entry cannot slip in between and fork the chain.
    const bool ownTransaction = !inTransaction;
    if (ownTransaction && !beginTransaction())
        return;
    Statement* insert = prepared(RecordChange);
    JournalEntry chained = entry;
    chained.time = journalchain::utcNow();
    chained.scan = scan;
    Sha256Bytes digest{};
    if (insert && (chainHead || readChainHead())) {
        const Sha256Bytes previous = *chainHead;
        if (!journalchain::entryDigest(previous, chained, digest)) {
            writeFailure = true;
            lastError = "the journal entry's digest could not be computed (libcrypto failed)";
        } else {
            insert->bindTexts({entry.action, entry.path, std::string(), entry.oldPath, entry.hash, entry.oldHash,
                               entry.detail, chained.time, digestHex(previous), digestHex(digest)});
            insert->bindInt64(3, scan);
            if (runWrite(*insert))
                chainHead = digest;
            else
                chainHead.reset();
        }
    }
    if (ownTransaction)
        commitTransaction();
}

void SQLiteDataModel::endScan(std::int64_t scan, const ScanTotals& totals)
{
    Statement* update = prepared(EndScan);
    if (!update)
        return;
    update->reset();
    update->bindInt64(1, scan);
    update->bindText(2, scanStateWord(totals.state));
    const std::size_t counts[] = {totals.found,   totals.processed, totals.newFiles, totals.matched,
                                  totals.changed, totals.renamed,   totals.deleted,  totals.unreadable};
    int index = 3;
    for (const std::size_t count : counts)
        update->bindInt64(index++, static_cast<sqlite3_int64>(count));
    runWrite(*update);
}

bool SQLiteDataModel::visitHistory(const std::string& since, const std::string* path, const JournalVisitor& visit)
{
    if (!hasJournal())
        return true;
    Statement* query = prepared(path ? HistoryOfPath : History);
    if (!query)
        return false;
    query->bindText(1, since);
    if (path)
        query->bindText(2, *path);
    // One entry, its strings' room kept from row to row.
    JournalEntry entry;
    int result;
    while ((result = query->step()) == SQLITE_ROW) {
        readJournalEntry(*query, entry);
        if (!visit(entry)) {
            result = SQLITE_DONE;
            break;
        }
    }
    const bool ok = result == SQLITE_DONE;
    if (!ok)
        fail(sqlite3_sql(query->get()), false);
    query->reset();
    return ok;
}

UnreportedChanges SQLiteDataModel::unreportedChanges()
{
    UnreportedChanges changes;
    if (!hasJournal())
        return changes;
    Statement* query = prepared(Unreported);
    if (!query)
        return changes;
    int result;
    while ((result = query->step()) == SQLITE_ROW)
        changes.add(query->columnText(0), static_cast<std::size_t>(sqlite3_column_int64(query->get(), 1)));
    if (result != SQLITE_DONE)
        fail(sqlite3_sql(query->get()), false);
    query->reset();
    return changes;
}

std::optional<std::vector<JournalScan>> SQLiteDataModel::scans(const std::string& since)
{
    std::vector<JournalScan> found;
    if (!connection)
        return std::nullopt;
    if (!hasJournal())
        return found;
    // Each action's count in one pass over the scan's entries (the scans table
    // has no column for Altered, and a stopped scan never wrote its totals).
    const auto countOf = [](const std::string& action, const std::string& unless = std::string()) {
        return ", count(CASE WHEN a.action = '" + action + "'" + (unless.empty() ? "" : " AND NOT " + unless) +
               " THEN 1 END)";
    };
    const std::string text = "SELECT s.id, s.started, s.ended, s.roots, s.options, s.state" + countOf("New") +
                             countOf("Changed") + countOf("Altered") + countOf("Renamed") +
                             countOf("Deleted", supersededInItsScan) +
                             " FROM scans s LEFT JOIN historys h ON h.scan_id = s.id"
                             " LEFT JOIN actions a ON a.id = h.action_id"
                             " WHERE ?1 = '' OR s.started >= ?1 OR s.ended >= ?1"
                             " OR EXISTS (SELECT 1 FROM historys x WHERE x.scan_id = s.id AND x.datetime >= ?1)"
                             " GROUP BY s.id ORDER BY s.id DESC;";
    Statement query(connection, text);
    if (!query) {
        fail(text, false);
        return std::nullopt;
    }
    query.bindText(1, since);
    int result;
    while ((result = query.step()) == SQLITE_ROW) {
        JournalScan scan;
        scan.id = sqlite3_column_int64(query.get(), 0);
        scan.started = query.columnText(1);
        scan.ended = query.columnText(2);
        scan.roots = query.columnText(3);
        scan.options = query.columnText(4);
        scan.state = query.columnText(5);
        std::size_t* counts[] = {&scan.newFiles, &scan.changed, &scan.altered, &scan.renamed, &scan.deleted};
        for (std::size_t i = 0; i < std::size(counts); ++i)
            *counts[i] = static_cast<std::size_t>(sqlite3_column_int64(query.get(), static_cast<int>(6 + i)));
        found.push_back(std::move(scan));
    }
    if (result != SQLITE_DONE) {
        fail(text, false);
        return std::nullopt;
    }
    return found;
}

JournalPage SQLiteDataModel::changes(const JournalFilter& filter)
{
    JournalPage page;
    if (!connection)
        return page;
    if (!hasJournal()) {
        page.ok = true;
        return page;
    }
    std::string where = " FROM historys h LEFT JOIN actions a ON a.id = h.action_id WHERE h.datetime >= ?1";
    if (filter.scan != 0)
        where += " AND h.scan_id = ?2";
    if (!filter.action.empty())
        where += " AND a.action = ?3";
    if (!filter.pathSearch.empty())
        where += " AND (h.path LIKE ?4 ESCAPE '\\' OR h.old_path LIKE ?4 ESCAPE '\\')";
    const auto bind = [&filter](Statement& statement) {
        statement.bindText(1, filter.since);
        if (filter.scan != 0)
            statement.bindInt64(2, filter.scan);
        if (!filter.action.empty())
            statement.bindText(3, filter.action);
        if (!filter.pathSearch.empty())
            statement.bindText(4, likeSubstringPattern(filter.pathSearch));
    };

    const std::string text = "SELECT " + entryColumns(hasJournalDetail()) + where +
                             " ORDER BY h.datetime DESC, h.id DESC" + (filter.limit ? " LIMIT ?5;" : ";");
    Statement query(connection, text);
    if (!query) {
        fail(text, false);
        return page;
    }
    bind(query);
    if (filter.limit)
        query.bindInt64(5, static_cast<sqlite3_int64>(filter.limit));
    int result;
    while ((result = query.step()) == SQLITE_ROW)
        page.entries.push_back(journalEntryAt(query));
    if (result != SQLITE_DONE) {
        fail(text, false);
        page.entries.clear();
        return page;
    }
    page.total = page.entries.size();
    // Only a page the limit cut short needs counting apart.
    if (filter.limit && page.entries.size() == filter.limit) {
        const std::string countText = "SELECT count(*)" + where + ";";
        Statement count(connection, countText);
        if (count)
            bind(count);
        if (!count || count.step() != SQLITE_ROW) {
            fail(countText, false);
            page.entries.clear();
            return page;
        }
        page.total = std::max(page.total, static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0)));
    }
    page.ok = true;
    return page;
}

std::optional<std::vector<HostSummary>> SQLiteDataModel::hosts()
{
    HostSummary host;
    host.name = thisHostName();
    const StatusCounts counts = statusCounts();
    if (!counts.ok)
        return std::nullopt;
    for (const auto& count : counts.counts)
        host.files += count.second;
    // A database from before the journal has no scans to tell of.
    Statement hasScans(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'scans';");
    if (!hasScans || hasScans.step() != SQLITE_ROW)
        return std::vector<HostSummary>{host};
    Statement latest(connection, "SELECT started, state FROM scans ORDER BY id DESC LIMIT 1;");
    const int result = latest ? latest.step() : SQLITE_ERROR;
    if (result == SQLITE_ROW) {
        host.lastScan = latest.columnText(0);
        host.lastScanState = latest.columnText(1);
    } else if (result != SQLITE_DONE) {
        lastError = sqlite3_errmsg(connection);
        readFailure = true;
        return std::nullopt;
    }
    return std::vector<HostSummary>{host};
}
