// The server store's journal: a row per scan, a row per change it found, read
// back as the history and as the changes no scan has reported yet.

#include "store/journalchain.h"
#include "store/postgresdatamodel.h"
#include "store/postgresstatements.h"
#include "store/postgrestext.h"

#include <libpq-fe.h>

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
    std::string text = std::string("SELECT h.datetime, a.action, h.path, h.old_path, h.hash, h.old_hash,"
                                   " h.scan_id::text, ") +
                       (journalDetail ? "coalesce(h.detail, '')" : "''") +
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
        entry.time = cell(row, 0, 0);
        entry.action = cell(row, 0, 1);
        entry.path = cell(row, 0, 2);
        entry.oldPath = cell(row, 0, 3);
        entry.hash = cell(row, 0, 4);
        entry.oldHash = cell(row, 0, 5);
        entry.scan = std::strtoll(cell(row, 0, 6).c_str(), nullptr, 10);
        entry.detail = cell(row, 0, 7);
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
    // A Deleted entry that a later move of the same scan superseded (the
    // record moved from that path) was no deletion.
    const std::string superseded = " AND NOT (a.action = 'Deleted' AND EXISTS (SELECT 1 FROM historys m"
                                   " JOIN actions ma ON ma.id = m.action_id WHERE m.host_id = $1"
                                   " AND m.old_path = h.path AND m.scan_id = h.scan_id AND m.id > h.id"
                                   " AND ma.action = 'Renamed'))";
    Result result(query("SELECT a.action, count(*)::text" + unreported + superseded +
                            " GROUP BY a.action UNION ALL SELECT '', count(DISTINCT h.scan_id)::text" + unreported,
                        {{hostParam(), false}}));
    if (!result)
        return changes;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        changes.add(cell(result.get(), row, 0),
                    static_cast<std::size_t>(std::strtoull(cell(result.get(), row, 1).c_str(), nullptr, 10)));
    }
    return changes;
}
