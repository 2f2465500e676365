// What a signature of a host's baseline on the server covers, read in the
// root's order, the chain given to the entries of a store upgraded to version
// 8, and the signatures table.

#include "store/journalchain.h"
#include "store/postgresdatamodel.h"
#include "store/postgrestext.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace {

using postgres::cell;
using postgres::Result;

// A cell's bytes (results in binary form: integers are cast to text in the
// queries); nothing for NULL.
CoveredField fieldOf(const PGresult* result, int column)
{
    // libpq hands out an empty string for a NULL value too, so this test is what keeps a NULL
    // apart from an empty text in the covered fields.
    if (PQgetisnull(result, 0, column))
        return std::nullopt;
    return cell(result, 0, column);
}

// The entry columns of historys h joined with actions a, in the order entryOf reads.
const char* const entryColumns =
    "h.datetime, a.action, h.path, h.old_path, h.hash, h.old_hash, h.scan_id::text, h.detail";

// first is the column where the eight entry columns begin: 0 for visitJournalChain, 2 for
// chainExistingEntries, whose rows start with the entry's id and its host. The fields are read by
// position, so the order of the select lists and of these reads must change together.
JournalEntry entryOf(const PGresult* result, int row, int first)
{
    JournalEntry entry;
    entry.time = cell(result, row, first);
    entry.action = cell(result, row, first + 1);
    entry.path = cell(result, row, first + 2);
    entry.oldPath = cell(result, row, first + 3);
    entry.hash = cell(result, row, first + 4);
    entry.oldHash = cell(result, row, first + 5);
    entry.scan = std::strtoll(cell(result, row, first + 6).c_str(), nullptr, 10);
    entry.detail = cell(result, row, first + 7);
    return entry;
}

// Turns the output of encode(..., 'hex') back into bytes, two digits to a byte: "2f61" gives the
// two bytes "/a". A single digit left over at the end would be dropped, and an empty text gives an
// empty string.
std::string unhex(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

} // namespace

bool PostgresDataModel::streamRows(const std::string& sql, const std::function<bool(const PGresult*)>& visit)
{
    // The host is the only parameter here, so a statement passed to this overload names it as $1
    // and has no $2.
    return streamRows(sql, {{hostParam(), false}}, visit);
}

// Sends one statement and hands its rows to visit one at a time. The connection is busy until the
// last result is read, so visit must not run another statement on it. False means a failure; a
// visit that stops early still gives true. Rows may already have been visited when an error
// arrives, so a caller must drop what it gathered if this returns false.
bool PostgresDataModel::streamRows(const std::string& sql, const Params& params,
                                   const std::function<bool(const PGresult*)>& visit)
{
    if (!connection)
        return false;
    // Pending work is settled before the read goes out, and writeFailure is looked at only
    // afterwards, so a failure known by then ends the read before anything is sent.
    settle();
    if (writeFailure)
        return false;
    // These arrays point into params without copying, so params must stay unchanged until the
    // statement is sent. libpq uses the lengths for binary values only, which lets a path hold a
    // zero byte; a text value ends at its first one.
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const auto& [value, binary] : params) {
        values.push_back(value.c_str());
        lengths.push_back(static_cast<int>(value.size()));
        formats.push_back(binary ? 1 : 0);
    }
    // The final 1 asks for binary results, which is why the queries cast integers to text.
    // Single-row mode can be set only right after the send, before the first result is fetched;
    // otherwise the whole answer would be collected first.
    if (PQsendQueryParams(connection, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                          lengths.data(), formats.data(), 1) != 1 ||
        PQsetSingleRowMode(connection) != 1) {
        failFromConnection(false);
        return false;
    }
    bool ok = true;
    bool visiting = true;
    // Every result is read, also after visit said enough: the connection
    // serves the next statement only then.
    while (const Result result = nextResult()) {
        const PGresult* raw = result.get();
        const ExecStatusType status = PQresultStatus(raw);
        // In single-row mode the rows come as PGRES_SINGLE_TUPLE, and a result with no rows and
        // this status closes the answer. A query that finds nothing gives just this one, so visit
        // is not called and the read succeeds.
        if (status == PGRES_TUPLES_OK)
            continue;
        if (status != PGRES_SINGLE_TUPLE) {
            fail(postgres::messageLines(PQresultErrorMessage(raw)), false);
            ok = false;
            continue;
        }
        // Once visit returns false it is not called again, while the loop goes on emptying the
        // connection.
        if (visiting)
            visiting = visit(raw);
    }
    // The loop ends on an empty result whatever the reason, so the connection is checked before
    // the answer counts as complete.
    if (PQstatus(connection) != CONNECTION_OK) {
        failFromConnection(false);
        ok = false;
    }
    return ok;
}

bool PostgresDataModel::beginConsistentRead()
{
    if (!connection)
        return false;
    settle();
    // The transaction of a signature being made, under the host's lock, is one state already.
    if (inTransaction)
        return !writeFailure;
    // One snapshot for every read until the end: a scan committing meanwhile
    // is either wholly in it or not at all.
    const Result begun(exec("BEGIN ISOLATION LEVEL REPEATABLE READ"));
    if (!begun || PQresultStatus(begun.get()) != PGRES_COMMAND_OK) {
        fail(reasonOf(begun.get()), false);
        return false;
    }
    // Set only when the transaction was begun here. When one was already open the flag is left
    // alone, so endConsistentRead does not commit the signing's transaction before its signature
    // is stored.
    consistentRead = true;
    return true;
}

void PostgresDataModel::endConsistentRead()
{
    if (consistentRead && connection)
        exec("COMMIT");
    consistentRead = false;
}

bool PostgresDataModel::beginSigning()
{
    // The lock comes before the transaction, so what is then read and signed cannot be changed by
    // another scan of this host that takes its turn on the same lock.
    if (!connection || readOnly || !lockHostForScan())
        return false;
    // Let go by the commit that stores the signature, as a scan's end is.
    scanEnded = true;
    return beginTransaction();
}

bool PostgresDataModel::visitCoveredRecords(const std::function<bool(const CoveredRecord&)>& visit)
{
    // Without a host row there is nothing to cover: the walk succeeds without calling visit, here
    // and in the two walks below.
    if (hostRow == 0)
        return true;
    // In the order of the unique index on (host_id, FilePath); bytea compares as bytes.
    CoveredRecord record;
    // The left join keeps a file whose digest row is gone; its hash is then NULL instead of the
    // file dropping out of what is covered. Changing the order of rows or columns changes what
    // visit is fed, and with it what a signature is compared against.
    return streamRows("SELECT f.FilePath, h.hash, f.Sha256, f.Status, f.PreviousHash, f.FileMode::text,"
                      " f.OwnerId::text, f.GroupId::text, f.SecurityDigest, f.SecurityError::text, f.LinkTarget"
                      " FROM files f LEFT JOIN hashes h ON h.id = f.FileHash WHERE f.host_id = $1"
                      " ORDER BY f.FilePath",
                      [&](const PGresult* row) {
                          // The same record is refilled for each row, so visit must copy what it
                          // wants to keep. Column 0 is the path, hence field i comes from column i
                          // + 1: field 0 is the hash, field 1 the SHA-256.
                          record.path = cell(row, 0, 0);
                          for (std::size_t i = 0; i < CoveredRecordFields; ++i)
                              record.fields[i] = fieldOf(row, static_cast<int>(i) + 1);
                          return visit(record);
                      });
}

bool PostgresDataModel::visitCoveredScans(const std::function<bool(const CoveredScan&)>& visit)
{
    if (hostRow == 0)
        return true;
    CoveredScan scan;
    // As text, scan 10 would come before scan 9. The position in this list is also the index in
    // the CoveredScan, so a column put in the middle would move the ones after it.
    return streamRows("SELECT id::text, started, ended, roots, options, state, found::text, processed::text,"
                      " new::text, match::text, changed::text, renamed::text, deleted::text, unreadable::text"
                      // Ordered by the column, not by its text (which "id" alone would name here).
                      " FROM scans s WHERE s.host_id = $1 ORDER BY s.id",
                      [&](const PGresult* row) {
                          for (std::size_t i = 0; i < CoveredScanFields; ++i)
                              scan[i] = fieldOf(row, static_cast<int>(i));
                          return visit(scan);
                      });
}

bool PostgresDataModel::visitJournalChain(const std::function<bool(const ChainedEntry&)>& visit)
{
    if (hostRow == 0)
        return true;
    ChainedEntry chained;
    // The left join keeps an entry stored without an action, as recordChange writes one for a name
    // the table lacks. Leaving it out would make the next entry seem to follow the wrong one.
    return streamRows(std::string("SELECT ") + entryColumns +
                          ", h.chain_prev, h.chain FROM historys h LEFT JOIN actions a ON a.id = h.action_id"
                          " WHERE h.host_id = $1 ORDER BY h.id",
                      [&](const PGresult* row) {
                          chained.entry = entryOf(row, 0, 0);
                          // The entry takes columns 0 to 7, so the chain's two are 8 and 9; a
                          // column added to entryColumns moves both.
                          chained.previous = cell(row, 0, 8);
                          chained.digest = cell(row, 0, 9);
                          return visit(chained);
                      });
}

// Runs inside createSchema's transaction, after the chain columns are added and before the version
// is set. On failure it only returns false, and the caller rolls everything back.
bool PostgresDataModel::chainExistingEntries()
{
    // A page of entries at a time, by id across all hosts, each host's chain
    // carried on from its last entry; paths come as hex, the results of exec
    // being text.
    std::map<std::string, Sha256Bytes> heads; // by host id
    // The smallest BIGINT, so that the first page starts at the lowest id. With ids 1 to 2500, the
    // pages end at 1000, 2000 and 2500, and a fourth, empty one ends the loop.
    std::string after = "-9223372036854775808";
    for (;;) {
        const Result page(exec(std::string("SELECT h.id::text, coalesce(h.host_id::text, ''), h.datetime, a.action,"
                                           " encode(h.path, 'hex'), encode(h.old_path, 'hex'), h.hash, h.old_hash,"
                                           " h.scan_id::text, h.detail FROM historys h"
                                           " LEFT JOIN actions a ON a.id = h.action_id WHERE h.id > $1::bigint"
                                           " ORDER BY h.id LIMIT 1000"),
                               {after}));
        if (!page || PQresultStatus(page.get()) != PGRES_TUPLES_OK) {
            fail(reasonOf(page.get()), true);
            return false;
        }
        const int rows = PQntuples(page.get());
        if (rows == 0)
            return true;
        std::string ids;
        std::string previous;
        std::string digests;
        for (int row = 0; row < rows; ++row) {
            JournalEntry entry = entryOf(page.get(), row, 2);
            // The digest covers the path's bytes, as in recordChange, so the hex must be undone
            // before entryDigest; digests taken over the hex would not match when the chain is
            // read back.
            entry.path = unhex(entry.path);
            entry.oldPath = unhex(entry.oldPath);
            const std::string id = cell(page.get(), row, 0);
            // emplace adds the starting head only for a host not met before; otherwise it returns
            // the head reached so far, also from an earlier page. Entries without a host share the
            // chain kept under the empty key.
            const auto head = heads.emplace(cell(page.get(), row, 1), journalchain::start()).first;
            Sha256Bytes digest{};
            if (!journalchain::entryDigest(head->second, entry, digest)) {
                fail("the journal's digests could not be computed (libcrypto failed)", true);
                return false;
            }
            // The three lists grow together, since unnest pairs them by position. The previous
            // digest must be added before the head moves on: if entries 7 and 9 belong to one host
            // and are its first, 7 gets the start value as chain_prev and 9 gets the digest of 7.
            postgres::appendArrayElement(ids, id);
            postgres::appendArrayElement(previous, digestHex(head->second));
            postgres::appendArrayElement(digests, digestHex(digest));
            head->second = digest;
            after = id;
        }
        const Result updated(
            exec("UPDATE historys h SET chain_prev = t.prev, chain = t.chain"
                 " FROM unnest($1::bigint[], $2::varchar[], $3::varchar[]) AS t(id, prev, chain)"
                 " WHERE h.id = t.id",
                 {postgres::arrayLiteral(ids), postgres::arrayLiteral(previous), postgres::arrayLiteral(digests)}));
        if (!updated || PQresultStatus(updated.get()) != PGRES_COMMAND_OK) {
            fail(reasonOf(updated.get()), true);
            return false;
        }
    }
}

// The latest is the one with the highest id, whatever its signed_at says. No value can mean that
// the store keeps no signatures, that the host has none, or that the query failed.
std::optional<BaselineSignature> PostgresDataModel::latestSignature()
{
    if (!keepsSignatures() || hostRow == 0)
        return std::nullopt;
    const Result row(query("SELECT scan_id::text, signed_at, root, records_digest, record_count::text, set_digest,"
                           " scans_digest, scan_count::text, journal_head, entry_count::text, signature, fingerprint"
                           " FROM signatures WHERE host_id = $1 ORDER BY id DESC LIMIT 1",
                           {{hostParam(), false}}));
    if (!row || PQntuples(row.get()) != 1)
        return std::nullopt;
    const PGresult* raw = row.get();
    BaselineSignature signature;
    signature.scan = std::strtoll(cell(raw, 0, 0).c_str(), nullptr, 10);
    signature.time = cell(raw, 0, 1);
    signature.root = cell(raw, 0, 2);
    signature.recordsDigest = cell(raw, 0, 3);
    signature.records = std::strtoll(cell(raw, 0, 4).c_str(), nullptr, 10);
    signature.setDigest = cell(raw, 0, 5);
    signature.scansDigest = cell(raw, 0, 6);
    signature.scans = std::strtoll(cell(raw, 0, 7).c_str(), nullptr, 10);
    signature.journalHead = cell(raw, 0, 8);
    signature.entries = std::strtoll(cell(raw, 0, 9).c_str(), nullptr, 10);
    signature.signature = cell(raw, 0, 10);
    signature.fingerprint = cell(raw, 0, 11);
    return signature;
}

bool PostgresDataModel::addSignature(const BaselineSignature& signature)
{
    if (!writable())
        return false;
    if (!keepsSignatures()) {
        fail("the database keeps no signatures", true);
        return false;
    }
    // The values follow the column list one by one, with the host as $1; the two orders must stay
    // alike.
    queue("INSERT INTO signatures (host_id, scan_id, signed_at, root, records_digest, record_count, set_digest,"
          " scans_digest, scan_count, journal_head, entry_count, signature, fingerprint)"
          " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
          {{hostParam(), false},
           {std::to_string(signature.scan), false},
           {signature.time, false},
           {signature.root, false},
           {signature.recordsDigest, false},
           {std::to_string(signature.records), false},
           {signature.setDigest, false},
           {signature.scansDigest, false},
           {std::to_string(signature.scans), false},
           {signature.journalHead, false},
           {std::to_string(signature.entries), false},
           {signature.signature, false},
           {signature.fingerprint, false}});
    // True says that no write failure is known at this point. The row lasts only once the
    // transaction opened by beginSigning is committed.
    return !writeFailure;
}
