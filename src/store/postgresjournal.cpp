// The server store's journal: a row per scan, a row per change it found, read
// back as the history and as the changes no scan has reported yet.

#include "store/journalchain.h"
#include "store/postgresdatamodel.h"
#include "store/postgresstatements.h"
#include "store/postgrestext.h"

#include <libpq-fe.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

using postgres::maxBatch;
using postgres::utcNow;

using postgres::appendArrayElement;
using postgres::appendNull;
using postgres::cell;
using postgres::hexText;
using postgres::Result;
using postgres::textValue;

// Whether a later move of the same scan superseded the Deleted entry h (the
// record moved from that path): then it was no deletion.
const char* const supersededInItsScan = "EXISTS (SELECT 1 FROM historys m JOIN actions ma ON ma.id = m.action_id"
                                        " WHERE m.host_id = $1 AND m.old_path = h.path AND m.scan_id = h.scan_id"
                                        " AND m.id > h.id AND ma.action = 'Renamed')";

// The columns of an entry as readEntry reads them, from historys h and actions a.
std::string entryColumns(bool hasDetail)
{
    return std::string("h.datetime, a.action, h.path, h.old_path, h.hash, h.old_hash, h.scan_id::text, ") +
           (hasDetail ? "coalesce(h.detail, '')" : "''");
}

// Into entry, whose strings keep their room from one row to the next.
void readEntry(const PGresult* result, int row, JournalEntry& entry)
{
    entry.time = cell(result, row, 0);
    entry.action = cell(result, row, 1);
    entry.path = cell(result, row, 2);
    entry.oldPath = cell(result, row, 3);
    entry.hash = cell(result, row, 4);
    entry.oldHash = cell(result, row, 5);
    entry.scan = std::strtoll(cell(result, row, 6).c_str(), nullptr, 10);
    entry.detail = cell(result, row, 7);
}

JournalEntry entryAt(const PGresult* result, int row)
{
    JournalEntry entry;
    readEntry(result, row, entry);
    return entry;
}

std::size_t countAt(const PGresult* result, int row, int column)
{
    return static_cast<std::size_t>(std::strtoull(cell(result, row, column).c_str(), nullptr, 10));
}

} // namespace

std::int64_t PostgresDataModel::beginScan(const std::string& roots, const std::string& options)
{
    if (!connection || readOnly || !lockHostForScan())
        return 0;
    queue("UPDATE hosts SET lastupdate = now() WHERE id = $1", {{hostParam(), false}});
    Result result(query(std::string("INSERT INTO scans (host_id, started, roots, options, state) VALUES ($1, ") +
                            utcNow + ", $2, $3, 'running') RETURNING id::text",
                        {{hostParam(), false}, {textValue(roots), false}, {textValue(options), false}}, true));
    if (!result || PQntuples(result.get()) != 1)
        return 0;
    return std::strtoll(cell(result.get(), 0, 0).c_str(), nullptr, 10);
}

void PostgresDataModel::recordChange(std::int64_t scan, const JournalEntry& entry)
{
    if (!writable())
        return;
    // The entry follows the host's last one. Entries are journaled only by a
    // scan or an accept, which hold the host's scan lock (beginScan): no other
    // program appends to this host's chain meanwhile.
    if (!chainHead) {
        Result last(query("SELECT chain FROM historys WHERE host_id = $1 ORDER BY id DESC LIMIT 1",
                          {{hostParam(), false}}, true));
        if (!last)
            return;
        Sha256Bytes head = journalchain::start();
        // A last entry without a readable digest breaks the chain already; the
        // check names it.
        if (PQntuples(last.get()) == 1 && !digestFromHex(cell(last.get(), 0, 0), head))
            head = journalchain::start();
        chainHead = head;
    }
    // The digest covers the entry as the server keeps it: texts in their
    // stored form, the path's bytes as they are.
    JournalEntry stored;
    stored.time = journalchain::utcNow();
    stored.action = entry.action;
    stored.path = entry.path;
    stored.oldPath = entry.oldPath;
    stored.hash = textValue(entry.hash);
    stored.oldHash = textValue(entry.oldHash);
    stored.detail = textValue(entry.detail);
    stored.scan = scan;
    const Sha256Bytes previous = *chainHead;
    Sha256Bytes digest{};
    if (!journalchain::entryDigest(previous, stored, digest)) {
        fail("the journal entry's digest could not be computed (libcrypto failed)", true);
        return;
    }
    chainHead = digest;
    batch.entryColumns.resize(10);
    // An action the table does not hold is journaled without one, as a lookup
    // by its name would.
    const auto action = actionIds.find(entry.action);
    if (action == actionIds.end())
        appendNull(batch.entryColumns[0]);
    else
        appendArrayElement(batch.entryColumns[0], action->second);
    appendArrayElement(batch.entryColumns[1], hexText(entry.path));
    appendArrayElement(batch.entryColumns[2], std::to_string(scan));
    appendArrayElement(batch.entryColumns[3], hexText(entry.oldPath));
    appendArrayElement(batch.entryColumns[4], textValue(entry.hash));
    appendArrayElement(batch.entryColumns[5], textValue(entry.oldHash));
    appendArrayElement(batch.entryColumns[6], textValue(entry.detail));
    appendArrayElement(batch.entryColumns[7], stored.time);
    appendArrayElement(batch.entryColumns[8], digestHex(previous));
    appendArrayElement(batch.entryColumns[9], digestHex(digest));
    if (++batch.entries >= maxBatch)
        flushBatch();
}

void PostgresDataModel::endScan(std::int64_t scan, const ScanTotals& totals)
{
    scanEnded = true;
    // Once the scan lock goes, another scan of the host may write any path.
    prefetched.clear();
    Params params = {{hostParam(), false}, {std::to_string(scan), false}, {scanStateWord(totals.state), false}};
    for (const std::size_t count : {totals.found, totals.processed, totals.newFiles, totals.matched, totals.changed,
                                    totals.renamed, totals.deleted, totals.unreadable})
        params.emplace_back(std::to_string(count), false);
    queue(std::string("UPDATE scans SET ended = ") + utcNow +
              ", state = $3, found = $4, processed = $5, new = $6, match = $7, changed = $8, renamed = $9,"
              " deleted = $10, unreadable = $11 WHERE id = $2 AND host_id = $1",
          params);
}

bool PostgresDataModel::visitHistory(const std::string& since, const std::string* path, const JournalVisitor& visit)
{
    std::string text = "SELECT " + entryColumns(journalDetail) +
                       " FROM historys h LEFT JOIN actions a ON a.id = h.action_id"
                       " WHERE h.host_id = $1 AND h.datetime >= $2";
    Params params = {{hostParam(), false}, {textValue(since), false}};
    if (path) {
        text += " AND (h.path = $3 OR h.old_path = $3)";
        params.emplace_back(*path, true);
    }
    text += " ORDER BY h.datetime DESC, h.id DESC";
    // Row by row (single-row mode): the server's answer never sits whole in memory.
    JournalEntry entry;
    return streamRows(text, params, [&](const PGresult* row) {
        readEntry(row, 0, entry);
        return visit(entry);
    });
}

UnreportedChanges PostgresDataModel::unreportedChanges()
{
    UnreportedChanges changes;
    // Two scans of a host take turns: the changes another scan is still making
    // are neither read here nor counted as left by an interrupted one.
    if (!readOnly && !lockHostForScan())
        return changes;
    const std::string unreported =
        " FROM historys h JOIN actions a ON a.id = h.action_id JOIN scans s ON s.id = h.scan_id"
        " WHERE s.host_id = $1 AND s.state <> 'completed'"
        " AND s.id > coalesce((SELECT max(id) FROM scans WHERE host_id = $1 AND state = 'completed'), 0)";
    const std::string superseded = std::string(" AND NOT (a.action = 'Deleted' AND ") + supersededInItsScan + ")";
    Result result(query("SELECT a.action, count(*)::text" + unreported + superseded +
                            " GROUP BY a.action UNION ALL SELECT '', count(DISTINCT h.scan_id)::text" + unreported,
                        {{hostParam(), false}}));
    if (!result)
        return changes;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        changes.add(cell(result.get(), row, 0), countAt(result.get(), row, 1));
    return changes;
}

std::optional<std::vector<JournalScan>> PostgresDataModel::scans(const std::string& since)
{
    if (!connection)
        return std::nullopt;
    // Each action's count in one pass over the scan's entries (the scans table
    // has no column for Altered, and a stopped scan never wrote its totals).
    const auto countOf = [](const std::string& action, const std::string& unless = std::string()) {
        return ", count(CASE WHEN a.action = '" + action + "'" + (unless.empty() ? "" : " AND NOT " + unless) +
               " THEN 1 END)::text";
    };
    std::string text = "SELECT s.id::text, s.started, s.ended, s.roots, s.options, s.state" + countOf("New") +
                       countOf("Changed") + countOf("Altered") + countOf("Renamed") +
                       countOf("Deleted", supersededInItsScan) +
                       " FROM scans s LEFT JOIN historys h ON h.host_id = $1 AND h.scan_id = s.id"
                       " LEFT JOIN actions a ON a.id = h.action_id WHERE s.host_id = $1";
    Params params = {{hostParam(), false}};
    if (!since.empty()) {
        text += " AND (s.started >= $2 OR s.ended >= $2 OR EXISTS (SELECT 1 FROM historys x"
                " WHERE x.host_id = $1 AND x.scan_id = s.id AND x.datetime >= $2))";
        params.emplace_back(textValue(since), false);
    }
    text += " GROUP BY s.id ORDER BY s.id DESC";
    Result result(query(text, params));
    if (!result)
        return std::nullopt;
    std::vector<JournalScan> found;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        JournalScan scan;
        scan.id = std::strtoll(cell(result.get(), row, 0).c_str(), nullptr, 10);
        scan.started = cell(result.get(), row, 1);
        scan.ended = cell(result.get(), row, 2);
        scan.roots = cell(result.get(), row, 3);
        scan.options = cell(result.get(), row, 4);
        scan.state = cell(result.get(), row, 5);
        std::size_t* counts[] = {&scan.newFiles, &scan.changed, &scan.altered, &scan.renamed, &scan.deleted};
        for (std::size_t i = 0; i < std::size(counts); ++i)
            *counts[i] = countAt(result.get(), row, static_cast<int>(6 + i));
        found.push_back(std::move(scan));
    }
    return found;
}

JournalPage PostgresDataModel::changes(const JournalFilter& filter)
{
    JournalPage page;
    if (!connection)
        return page;
    std::string where = " FROM historys h LEFT JOIN actions a ON a.id = h.action_id"
                        " WHERE h.host_id = $1 AND h.datetime >= $2";
    Params params = {{hostParam(), false}, {textValue(filter.since), false}};
    if (filter.scan != 0) {
        params.emplace_back(std::to_string(filter.scan), false);
        where += " AND h.scan_id = $" + std::to_string(params.size());
    }
    if (!filter.action.empty()) {
        params.emplace_back(textValue(filter.action), false);
        where += " AND a.action = $" + std::to_string(params.size());
    }
    if (!filter.pathSearch.empty()) {
        const std::optional<std::string> expression = postgres::pathSearchExpression(filter.pathSearch, false);
        if (!expression) {
            page.ok = true;
            return page;
        }
        params.emplace_back(*expression, false);
        const std::string n = std::to_string(params.size());
        where += " AND (encode(h.path, 'hex') ~ $" + n + " OR encode(h.old_path, 'hex') ~ $" + n + ")";
    }
    Params pageParams = params;
    std::string text = "SELECT " + entryColumns(journalDetail) + where + " ORDER BY h.datetime DESC, h.id DESC";
    if (filter.limit) {
        pageParams.emplace_back(std::to_string(filter.limit), false);
        text += " LIMIT $" + std::to_string(pageParams.size());
    }
    Result result(query(text, pageParams));
    if (!result)
        return page;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        page.entries.push_back(entryAt(result.get(), row));
    page.total = page.entries.size();
    // Only a page the limit cut short needs counting apart.
    if (filter.limit && page.entries.size() == filter.limit) {
        Result count(query("SELECT count(*)::text" + where, params));
        if (!count || PQntuples(count.get()) != 1) {
            page.entries.clear();
            return page;
        }
        page.total = std::max(page.total, countAt(count.get(), 0, 0));
    }
    page.ok = true;
    return page;
}
