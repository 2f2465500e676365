// What a signature of the SQLite store covers, read in the root's order, the
// chain given to the entries of a database upgraded to version 8, and the
// signatures table.

#include "store/journalchain.h"
#include "store/sqlitedatamodel.h"

#include <sqlite3.h>

#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Reads the rows a signature covers (file records, scans and journal entries) in a fixed order and
// hands them one at a time to a visitor, and stores and fetches the signatures themselves. The
// visits return true when the visitor stops early and false on a database error, so a caller that
// stops has to remember it did. beginConsistentRead and endConsistentRead bracket several visits
// so that they see one database state. The upgrade step fills in the chain columns that
// visitJournalChain later reads back as stored.
const char* const coveredRecordsQuery =
    "SELECT f.FilePath, h.hash, f.Sha256, f.Status, f.PreviousHash, f.FileMode, f.OwnerId, f.GroupId,"
    " f.SecurityDigest, f.SecurityError, f.LinkTarget FROM files f LEFT JOIN hashes h ON h.id = f.FileHash"
    " ORDER BY f.FilePath;";
// Column order matters here: visitCoveredScans copies column i into field i, so a column moved in
// this list changes what each field holds.
const char* const coveredScansQuery = "SELECT id, started, ended, roots, options, state, found, processed, new, match,"
                                      " changed, renamed, deleted, unreadable FROM scans ORDER BY id;";
// The entry's columns, then the chain's; the id last, for the upgrade's pages.
const char* const chainColumns =
    "SELECT h.datetime, a.action, h.path, h.old_path, h.hash, h.old_hash, h.scan_id, h.detail, h.chain_prev,"
    " h.chain, h.id FROM historys h LEFT JOIN actions a ON a.id = h.action_id";

// A column's bytes, exactly as stored (an integer as its decimal text); nothing for NULL.
CoveredField fieldOf(const Statement& statement, int column)
{
    // The type is asked first because SQLite hands back a null pointer for an empty blob as well
    // as for NULL; without this test the two would read alike.
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL)
        return std::nullopt;
    // The bytes are fetched before their count: fetching turns an integer into text, and the count
    // then belongs to that text. A stored integer 420 gives "420" and a size of 3.
    const void* bytes = sqlite3_column_blob(statement.get(), column);
    const int size = sqlite3_column_bytes(statement.get(), column);
    return bytes && size > 0 ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
                             : std::string();
}

// The entry as the journal's reader gives it: NULL reads as empty.
JournalEntry entryOf(const Statement& row)
{
    JournalEntry entry;
    entry.time = row.columnText(0);
    entry.action = row.columnText(1);
    // Paths are taken by byte count, so a path keeps its exact bytes whatever they are.
    entry.path = fieldOf(row, 2).value_or(std::string());
    entry.oldPath = fieldOf(row, 3).value_or(std::string());
    entry.hash = row.columnText(4);
    entry.oldHash = row.columnText(5);
    // A NULL scan_id reads as 0.
    entry.scan = sqlite3_column_int64(row.get(), 6);
    entry.detail = row.columnText(7);
    return entry;
}

} // namespace

// The answer is worked out once and kept in signatureTables, where a negative value means not
// asked yet. Both the signatures table and the chain column of historys must exist for it to be
// yes. With no connection nothing is kept, so the question is asked again later.
bool SQLiteDataModel::keepsSignatures()
{
    if (signatureTables < 0 && connection) {
        Statement table(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = 'signatures'"
                                    " AND EXISTS (SELECT 1 FROM pragma_table_info('historys')"
                                    " WHERE lower(name) = 'chain');");
        signatureTables = table && table.step() == SQLITE_ROW ? 1 : 0;
    }
    return signatureTables == 1;
}

bool SQLiteDataModel::beginConsistentRead()
{
    if (!connection)
        return false;
    // A write transaction of this store (a signature being made) is one state already.
    if (inTransaction)
        return true;
    // A plain BEGIN is deferred: SQLite fixes the state at the first read after it, and the reads
    // that follow see that same state until the COMMIT.
    if (sqlite3_exec(connection, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("BEGIN", false);
        return false;
    }
    consistentRead = true;
    return true;
}

// Commits only a transaction that beginConsistentRead opened itself. Inside a write transaction
// consistentRead was left unset, so this call does not commit the writer's work early.
void SQLiteDataModel::endConsistentRead()
{
    if (consistentRead)
        sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr);
    consistentRead = false;
}

bool SQLiteDataModel::visitCoveredRecords(const std::function<bool(const CoveredRecord&)>& visit)
{
    // In the order of the unique index on FilePath: one pass, no sort, a row at a time.
    Statement rows(connection, coveredRecordsQuery);
    if (!rows) {
        fail(coveredRecordsQuery, false);
        return false;
    }
    // One record is reused for every row, so a visitor must copy what it wants to keep.
    CoveredRecord record;
    int result;
    while ((result = rows.step()) == SQLITE_ROW) {
        record.path = fieldOf(rows, 0).value_or(std::string());
        // Column 0 is the path, so field i comes from column i + 1: field 0 is the joined hash,
        // field 4 the FileMode. A file without a matching hashes row still appears, with field 0
        // empty of a value.
        for (std::size_t i = 0; i < CoveredRecordFields; ++i)
            record.fields[i] = fieldOf(rows, static_cast<int>(i) + 1);
        if (!visit(record))
            return true;
    }
    // The loop also ends on an error, after some rows were already visited; false tells the caller
    // that what it gathered is incomplete.
    if (result != SQLITE_DONE) {
        fail(coveredRecordsQuery, false);
        return false;
    }
    return true;
}

bool SQLiteDataModel::visitCoveredScans(const std::function<bool(const CoveredScan&)>& visit)
{
    // A database without a journal counts as having no scans: success, with no visit.
    if (!hasJournal())
        return true;
    Statement rows(connection, coveredScansQuery);
    if (!rows) {
        fail(coveredScansQuery, false);
        return false;
    }
    CoveredScan scan;
    int result;
    while ((result = rows.step()) == SQLITE_ROW) {
        for (std::size_t i = 0; i < CoveredScanFields; ++i)
            scan[i] = fieldOf(rows, static_cast<int>(i));
        if (!visit(scan))
            return true;
    }
    if (result != SQLITE_DONE) {
        fail(coveredScansQuery, false);
        return false;
    }
    return true;
}

bool SQLiteDataModel::visitJournalChain(const std::function<bool(const ChainedEntry&)>& visit)
{
    if (!hasJournal())
        return true;
    const std::string text = std::string(chainColumns) + " ORDER BY h.id;";
    Statement rows(connection, text);
    if (!rows) {
        fail(text, false);
        return false;
    }
    ChainedEntry chained;
    int result;
    while ((result = rows.step()) == SQLITE_ROW) {
        // The stored digests are passed on beside the entry and not compared with it here;
        // checking the links is left to the visitor.
        chained.entry = entryOf(rows);
        chained.previous = rows.columnText(8);
        chained.digest = rows.columnText(9);
        if (!visit(chained))
            return true;
    }
    if (result != SQLITE_DONE) {
        fail(text, false);
        return false;
    }
    return true;
}

// Walks the journal in id order and gives each entry the digest of the one before it and its own.
// No transaction is opened here, so after a failure the rows already updated stay so unless a
// surrounding transaction is rolled back.
bool SQLiteDataModel::chainExistingEntries()
{
    // A database that claims a version without the journal's tables has no
    // entries the journal would show, and none to chain.
    if (!hasJournal())
        return true;
    // A page of entries at a time, by id: updating rows while a statement
    // still walks the table would leave its walk undefined.
    const std::string pageText = std::string(chainColumns) + " WHERE h.id > ?1 ORDER BY h.id LIMIT 1000;";
    Statement page(connection, pageText);
    Statement update(connection, "UPDATE historys SET chain_prev = ?1, chain = ?2 WHERE id = ?3;");
    if (!page || !update) {
        lastError = sqlite3_errmsg(connection);
        return false;
    }
    Sha256Bytes head = journalchain::start();
    sqlite3_int64 after = -1;
    // Ids are positive in every table SQLite numbers itself; one made by hand
    // may not be, and is chained in its place all the same.
    bool first = true;
    for (;;) {
        std::vector<std::pair<sqlite3_int64, JournalEntry>> entries;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset comes before the bind.
        page.reset();
        // The first page starts from the lowest 64-bit value, since starting from -1 would pass
        // over an entry with id -5.
        if (first)
            sqlite3_bind_int64(page.get(), 1, std::numeric_limits<sqlite3_int64>::min());
        else
            page.bindInt64(1, after);
        first = false;
        int result;
        // The page is read to its end before any update runs. With ids 1 to 2500 the pages hold
        // 1000, 1000 and 500 entries, starting after 1000 and then 2000; a fourth, empty page ends
        // the loop.
        while ((result = page.step()) == SQLITE_ROW)
            entries.emplace_back(sqlite3_column_int64(page.get(), 10), entryOf(page));
        if (result != SQLITE_DONE) {
            lastError = sqlite3_errmsg(connection);
            return false;
        }
        if (entries.empty())
            return true;
        for (const auto& [id, entry] : entries) {
            Sha256Bytes digest{};
            // Each digest depends on the head before it, so the entries must be taken strictly in
            // order, and head carries over from one page to the next.
            if (!journalchain::entryDigest(head, entry, digest)) {
                lastError = "the journal's digests could not be computed (libcrypto failed)";
                return false;
            }
            update.reset();
            update.bindText(1, digestHex(head));
            update.bindText(2, digestHex(digest));
            update.bindInt64(3, id);
            if (update.step() != SQLITE_DONE) {
                lastError = sqlite3_errmsg(connection);
                return false;
            }
            // The new digest becomes the next entry's chain_prev, and the id becomes the lower
            // bound of the next page.
            head = digest;
            after = id;
        }
    }
}

// Gives the signature with the highest id. An empty result means either that there is none or that
// the read failed; only the failure goes through fail().
std::optional<BaselineSignature> SQLiteDataModel::latestSignature()
{
    if (!connection || !keepsSignatures())
        return std::nullopt;
    const char* text = "SELECT scan_id, signed_at, root, records_digest, record_count, set_digest, scans_digest,"
                       " scan_count, journal_head, entry_count, signature, fingerprint FROM signatures"
                       " ORDER BY id DESC LIMIT 1;";
    Statement row(connection, text);
    // A statement that could not be prepared is given an error code, so it takes the failure path
    // below and not the one for an empty table.
    const int result = row ? row.step() : SQLITE_ERROR;
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW) {
        fail(text, false);
        return std::nullopt;
    }
    BaselineSignature signature;
    signature.scan = sqlite3_column_int64(row.get(), 0);
    signature.time = row.columnText(1);
    signature.root = row.columnText(2);
    signature.recordsDigest = row.columnText(3);
    signature.records = sqlite3_column_int64(row.get(), 4);
    signature.setDigest = row.columnText(5);
    signature.scansDigest = row.columnText(6);
    signature.scans = sqlite3_column_int64(row.get(), 7);
    signature.journalHead = row.columnText(8);
    signature.entries = sqlite3_column_int64(row.get(), 9);
    signature.signature = row.columnText(10);
    signature.fingerprint = row.columnText(11);
    return signature;
}

bool SQLiteDataModel::addSignature(const BaselineSignature& signature)
{
    // The refusal sets writeFailure and lastError directly, since no SQL statement has run that
    // could supply a message.
    if (!connection || readOnly || !keepsSignatures()) {
        writeFailure = true;
        lastError = readOnly ? "the database is read-only" : "the database keeps no signatures";
        return false;
    }
    const char* text = "INSERT INTO signatures (scan_id, signed_at, root, records_digest, record_count, set_digest,"
                       " scans_digest, scan_count, journal_head, entry_count, signature, fingerprint)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);";
    Statement insert(connection, text);
    if (!insert) {
        fail(text, true);
        return false;
    }
    // The empty strings hold the places of the four integer columns, 1, 5, 8 and 10. The integer
    // binds below must come after this call, as the later binding of a parameter replaces the
    // earlier one.
    insert.bindTexts({std::string(), signature.time, signature.root, signature.recordsDigest, std::string(),
                      signature.setDigest, signature.scansDigest, std::string(), signature.journalHead, std::string(),
                      signature.signature, signature.fingerprint});
    insert.bindInt64(1, signature.scan);
    insert.bindInt64(5, signature.records);
    insert.bindInt64(8, signature.scans);
    insert.bindInt64(10, signature.entries);
    if (insert.step() != SQLITE_DONE) {
        fail(text, true);
        return false;
    }
    return true;
}
