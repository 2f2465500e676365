#include "store/postgresdatamodel.h"

#include "store/postgresstatements.h"
#include "fileinfo/filename.h"
#include "fileinfo/fileinfo.h"
#include "store/postgrestext.h"
#include "store/storedattributes.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using postgres::maxBatch;

// Paths whose states one statement reads: a few hundred files' worth of
// round trips saved for a statement of a few tens of kilobytes.
constexpr std::size_t stateBatch = 512;
// Rows of a page of visitLiveRecordsAfter.
constexpr std::size_t livePageRows = 10000;

using postgres::appendArrayElement;
using postgres::arrayLiteral;
using postgres::cell;
using postgres::hexText;
using postgres::messageLines;
using postgres::Result;
using postgres::textValue;

// The record's columns in the order of propertyKeys(), the digest text in place
// of the hash id, read from files f joined with hashes h.
std::string recordColumns()
{
    std::string list;
    for (const std::string& key : propertyKeys()) {
        if (!list.empty())
            list += ", ";
        list += key == "FileHash" ? std::string("h.hash") : "f." + key;
    }
    return list;
}

// How many of the later columns a store holds, by the version that added them.
enum StoredColumns { NoAttributes, Attributes, WithSha256, WithReadStart, StoredColumnsCount };

// The attribute, stamp, SHA-256 and read start columns of files f, integers as
// text (results come in binary form); NULL for those a store of an older
// version has not: the attributes and stamp (before 6), the SHA-256 (before
// 8), the read start (before 9).
std::string attributeColumns(StoredColumns stored)
{
    std::string list;
    for (std::size_t i = 0; i < StoredAttributeCount; ++i) {
        const StoredAttribute& attribute = storedAttributes()[i];
        list += ", ";
        const StoredColumns needed = i == StoredReadStart ? WithReadStart : i == StoredSha256 ? WithSha256 : Attributes;
        if (stored < needed)
            list += "NULL";
        else if (attribute.kind == StoredAttribute::Integer)
            list += std::string("f.") + attribute.column + "::text";
        else
            list += std::string("f.") + attribute.column;
    }
    return list;
}

// The attributes and stamp of row, read from column first on.
StoredValues storedValuesOf(const PGresult* result, int row, int first)
{
    StoredValues values;
    for (std::size_t i = 0; i < StoredAttributeCount; ++i) {
        const int column = first + static_cast<int>(i);
        StoredValue& value = values[i];
        value.null = PQgetisnull(result, row, column) != 0;
        if (value.null)
            continue;
        if (storedAttributes()[i].kind == StoredAttribute::Integer)
            value.integer = std::strtoll(PQgetvalue(result, row, column), nullptr, 10);
        else
            value.bytes = cell(result, row, column);
    }
    return values;
}

// The element of a new file's attribute list, in the form its array parameter takes.
void appendStoredValue(std::string& list, const StoredAttribute& attribute, const StoredValue& value)
{
    if (value.null)
        postgres::appendNull(list);
    else if (attribute.kind == StoredAttribute::Integer)
        appendArrayElement(list, std::to_string(value.integer));
    else if (attribute.kind == StoredAttribute::Bytes)
        appendArrayElement(list, hexText(value.bytes));
    else
        appendArrayElement(list, textValue(value.bytes));
}

const char* const hashIdOf = "(SELECT min(id) FROM hashes WHERE hash = $%d)";

std::string hashId(int parameter)
{
    char text[64];
    std::snprintf(text, sizeof text, hashIdOf, parameter);
    return text;
}

// A digest gets its row unless it has one. Two hosts adding the same digest at
// once may each add a row; lookups take the first, and no scan waits on another.
const char* const insertHash =
    "INSERT INTO hashes (hash) SELECT $1::varchar WHERE NOT EXISTS (SELECT 1 FROM hashes WHERE hash = $1::varchar)";

// The statement that adds a batch of new files: each record key's list is one
// array parameter ($2 onwards, in key order); the rows keep the order of the
// calls, and so do their ids. The digests the server does not hold yet get their
// rows in the same statement and give their ids straight to the new files; only
// a digest held before is looked up.
const std::string& insertNewFiles()
{
    static const std::string text = [] {
        std::string columns = "host_id";
        std::string values = "$1";
        std::string arrays;
        std::string names;
        const std::string digest = "t.c" + std::to_string(FileInfo::FileHashKey);
        const std::size_t count = FileInfo::KeyCount + StoredAttributeCount;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string column = "c" + std::to_string(i);
            const std::string parameter = "$" + std::to_string(i + 2);
            const StoredAttribute* attribute =
                i < FileInfo::KeyCount ? nullptr : &storedAttributes()[i - FileInfo::KeyCount];
            columns += ", " + (attribute ? std::string(attribute->column) : propertyKeys()[i]);
            if (i == FileInfo::FilePathKey || (attribute && attribute->kind == StoredAttribute::Bytes)) {
                values += ", decode(t." + column + ", 'hex')";
                arrays += parameter + "::text[]";
            } else if (i == FileInfo::FileHashKey) {
                values += ", coalesce(made.id, (SELECT min(id) FROM hashes WHERE hash = " + digest + "))";
                arrays += parameter + "::varchar[]";
            } else if (attribute && attribute->kind == StoredAttribute::Integer) {
                values += ", t." + column;
                arrays += parameter + "::bigint[]";
            } else {
                values += ", t." + column;
                arrays += parameter + "::varchar[]";
            }
            arrays += i + 1 < count ? ", " : "";
            names += column + ", ";
        }
        return "WITH t AS MATERIALIZED (SELECT * FROM unnest(" + arrays + ") WITH ORDINALITY AS t(" + names +
               "n)), made AS (INSERT INTO hashes (hash) SELECT DISTINCT " + digest +
               " FROM t WHERE NOT EXISTS (SELECT 1 FROM hashes WHERE hash = " + digest +
               ") RETURNING id, hash) INSERT INTO files (" + columns + ") SELECT " + values +
               " FROM t LEFT JOIN made ON made.hash = " + digest + " ORDER BY t.n";
    }();
    return text;
}

} // namespace

int PostgresDataModel::storedColumns() const
{
    // Each version's columns come with all those of the versions before it.
    return !attributesStored  ? NoAttributes
           : !sha256Stored    ? Attributes
           : !readStartStored ? WithSha256
                              : WithReadStart;
}

const std::string& PostgresDataModel::attributeSelect() const
{
    static const std::string lists[StoredColumnsCount] = {attributeColumns(NoAttributes), attributeColumns(Attributes),
                                                          attributeColumns(WithSha256),
                                                          attributeColumns(WithReadStart)};
    return lists[storedColumns()];
}

const std::string& PostgresDataModel::recordSelect() const
{
    static const auto select = [](StoredColumns stored) {
        return "SELECT " + recordColumns() + attributeColumns(stored) +
               " FROM files f LEFT JOIN hashes h ON h.id = f.FileHash WHERE f.host_id = $1";
    };
    static const std::string selects[StoredColumnsCount] = {select(NoAttributes), select(Attributes),
                                                            select(WithSha256), select(WithReadStart)};
    return selects[storedColumns()];
}

std::vector<std::unique_ptr<FileInfo>> PostgresDataModel::recordsFrom(Result result)
{
    const PGresult* raw = result.get();
    std::vector<std::unique_ptr<FileInfo>> records;
    if (!raw)
        return records;
    const int columns = static_cast<int>(FileInfo::KeyCount);
    if (PQnfields(raw) < columns + static_cast<int>(StoredAttributeCount))
        return records;
    for (int row = 0; row < PQntuples(raw); ++row) {
        std::vector<std::string> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column)
            values.push_back(cell(raw, row, column));
        std::unique_ptr<FileInfo> record = createFileInfo(values.front(), FileSystemLookup::Skip);
        record->setValues(std::move(values));
        takeStoredValues(*record, storedValuesOf(raw, row, columns));
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::unique_ptr<FileInfo>> PostgresDataModel::findFilesByHash(const std::string& hash)
{
    return recordsFrom(query(recordSelect() + " AND h.hash = $2 ORDER BY f.id", {{hostParam(), false}, {hash, false}}));
}

std::unique_ptr<FileInfo> PostgresDataModel::findFileByPath(const std::string& path)
{
    std::vector<std::unique_ptr<FileInfo>> found =
        recordsFrom(query(recordSelect() + " AND f.FilePath = $2", {{hostParam(), false}, {path, true}}));
    return found.empty() ? nullptr : std::move(found.front());
}

std::unique_ptr<FileInfo> PostgresDataModel::findFileByPathIgnoringCase(const std::string& path)
{
    // ASCII letters only, as on the SQLite store; the escape form keeps every
    // other byte as it is on both sides.
    const char* const folded = "translate(encode(%s, 'escape'), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                               "'abcdefghijklmnopqrstuvwxyz')";
    char left[200];
    char right[200];
    std::snprintf(left, sizeof left, folded, "f.FilePath");
    std::snprintf(right, sizeof right, folded, "$2::bytea");
    std::vector<std::unique_ptr<FileInfo>> found =
        recordsFrom(query(recordSelect() + " AND " + left + " = " + right + " ORDER BY f.id LIMIT 1",
                          {{hostParam(), false}, {path, true}}));
    return found.empty() ? nullptr : std::move(found.front());
}

std::unique_ptr<FileInfo> PostgresDataModel::findDeletedByHash(const std::string& hash, const std::string& path,
                                                               const std::string& sha256)
{
    // The same file name first (a file moved to another directory), then the
    // first by path; paths compare as bytes. A record holding another SHA-256
    // than the file's held another content, however equal the SHA-1 digests.
    // ($4: the file's SHA-256, empty when not known; a store older than
    // version 8 read as it is holds none.)
    const std::string stored = sha256Stored ? "f.Sha256" : "NULL::varchar";
    const std::string deleted = recordSelect() +
                                " AND f.Status = 'Deleted' AND f.FileHash IN (SELECT id FROM hashes WHERE hash = $2)"
                                " AND f.FilePath <> $3 AND ($4::varchar = '' OR " +
                                stored + " IS NULL OR " + stored + " = $4::varchar)";
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::unique_ptr<FileInfo>> found = recordsFrom(query(
        deleted +
            " AND CASE WHEN length(f.FilePath) > length($5::bytea)"
            " THEN substring(f.FilePath FROM length(f.FilePath) - length($5::bytea)) = '\\x2f'::bytea || $5::bytea"
            " ELSE f.FilePath = $5::bytea END ORDER BY f.FilePath LIMIT 1",
        {{hostParam(), false}, {hash, false}, {path, true}, {sha256, false}, {name, true}}));
    if (found.empty() && !readFailure)
        found = recordsFrom(query(deleted + " ORDER BY f.FilePath LIMIT 1",
                                  {{hostParam(), false}, {hash, false}, {path, true}, {sha256, false}}));
    return found.empty() ? nullptr : std::move(found.front());
}

std::vector<std::string> PostgresDataModel::getFilePaths()
{
    std::vector<std::string> paths;
    Result result(query("SELECT FilePath FROM files WHERE host_id = $1 ORDER BY id", {{hostParam(), false}}));
    if (!result)
        return paths;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        paths.push_back(cell(result.get(), row, 0));
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "file %s\n", displayPath(paths.back()).c_str());
    }
    return paths;
}

void PostgresDataModel::addFile(const FileInfo& record, const std::string& hash)
{
    if (!writable())
        return;
    // A batch sends its new files before its status words: a word set on this
    // path before the file was added must not reach the added row.
    if (batch.statusOf.count(record.getFilePath()) > 0)
        flushBatch();
    batch.fileColumns.resize(FileInfo::KeyCount + StoredAttributeCount);
    for (std::size_t i = 0; i < FileInfo::KeyCount; ++i) {
        std::string& list = batch.fileColumns[i];
        if (i == FileInfo::FilePathKey)
            appendArrayElement(list, hexText(record.valueAt(i)));
        else if (i == FileInfo::FileHashKey)
            appendArrayElement(list, hash);
        else
            appendArrayElement(list, textValue(record.valueAt(i)));
    }
    const StoredValues stored = storedValues(record);
    for (std::size_t i = 0; i < StoredAttributeCount; ++i)
        appendStoredValue(batch.fileColumns[FileInfo::KeyCount + i], storedAttributes()[i], stored[i]);
    forgetPrefetched(record.getFilePath());
    if (++batch.files >= maxBatch)
        flushBatch();
}

void PostgresDataModel::updateFile(const FileInfo& record)
{
    writeRow(record, record.getFilePath(), false);
}

void PostgresDataModel::updateFileAt(const FileInfo& record, const std::string& storedPath)
{
    writeRow(record, storedPath, true);
}

void PostgresDataModel::writeRow(const FileInfo& record, const std::string& storedPath, bool movePath)
{
    const std::string& hash = record.getFileHash();
    flushBatch();
    send(insertHash, {{hash, false}}, Plan::Fresh);
    std::string assignments;
    Params params = {{hostParam(), false}, {storedPath, true}};
    for (std::size_t i = movePath ? 0 : 1; i < FileInfo::KeyCount; ++i) {
        const std::string& key = propertyKeys()[i];
        const int index = static_cast<int>(params.size()) + 1;
        if (!assignments.empty())
            assignments += ", ";
        if (i == FileInfo::FileHashKey) {
            params.emplace_back(hash, false);
            assignments += key + " = " + hashId(index);
        } else {
            params.emplace_back(i == FileInfo::FilePathKey ? record.valueAt(i) : textValue(record.valueAt(i)),
                                i == FileInfo::FilePathKey);
            assignments += key + " = $" + std::to_string(index);
        }
    }
    // A parameter is never NULL here: the empty form of each value stands for
    // it (no column is written empty, see storedattributes.h).
    const StoredValues stored = storedValues(record);
    for (std::size_t i = 0; i < StoredAttributeCount; ++i) {
        const StoredAttribute& attribute = storedAttributes()[i];
        const std::string parameter = "$" + std::to_string(params.size() + 1);
        assignments += std::string(", ") + attribute.column + " = ";
        if (attribute.kind == StoredAttribute::Integer) {
            params.emplace_back(stored[i].null ? std::string() : std::to_string(stored[i].integer), false);
            assignments += "NULLIF(" + parameter + "::text, '')::bigint";
        } else if (attribute.kind == StoredAttribute::Bytes) {
            params.emplace_back(stored[i].bytes, true);
            assignments += "NULLIF(" + parameter + "::bytea, ''::bytea)";
        } else {
            params.emplace_back(textValue(stored[i].bytes), false);
            assignments += "NULLIF(" + parameter + "::varchar, '')";
        }
    }
    queue("UPDATE files SET " + assignments + " WHERE host_id = $1 AND FilePath = $2", params);
    forgetPrefetched(storedPath);
    forgetPrefetched(record.getFilePath());
}

void PostgresDataModel::setFileStatus(std::string path, std::string status)
{
    if (!writable())
        return;
    // One row of an update takes one word: a second word for the path replaces
    // the first, as a second statement would.
    const auto [slot, added] = batch.statusOf.emplace(path, batch.statusPaths.size());
    if (added) {
        batch.statusPaths.push_back(path);
        batch.statusWords.push_back(textValue(status));
    } else {
        batch.statusWords[slot->second] = textValue(status);
    }
    forgetPrefetched(path);
    if (batch.statusPaths.size() >= maxBatch)
        flushBatch();
}

std::optional<StoredState> PostgresDataModel::findStateByPath(const std::string& path)
{
    if (!prefetched.empty()) {
        const auto stored = prefetched.find(path);
        if (stored != prefetched.end())
            return stored->second;
    }
    Result result(query("SELECT h.hash, f.Status" + attributeSelect() +
                            " FROM files f LEFT JOIN hashes h ON h.id = f.FileHash"
                            " WHERE f.host_id = $1 AND f.FilePath = $2",
                        {{hostParam(), false}, {path, true}}));
    if (!result || PQntuples(result.get()) == 0)
        return std::nullopt;
    StoredState found{cell(result.get(), 0, 0), cell(result.get(), 0, 1), FileAttributes(), FileStamp(), std::string()};
    takeStoredValues(found.attributes, found.stamp, found.sha256, storedValuesOf(result.get(), 0, 2));
    return found;
}

std::size_t PostgresDataModel::stateBatchSize() const
{
    return stateBatch;
}

void PostgresDataModel::prefetchStates(const std::vector<std::string>& paths)
{
    prefetched.clear();
    // A batch of one is looked up alone, by the lookup's own statement.
    if (!connection || paths.size() < 2)
        return;
    // Each path is looked up alone in the unique index of host and path, then
    // its row by id (see flushBatch: a list of paths beside the host would let
    // the planner read all of a small-looking host's index), and its digest by
    // the digest's id. The paths go as one bytea array in hex form: no byte of
    // a name meets the server's text functions.
    std::string list;
    for (std::size_t i = 0; i < paths.size() && i < stateBatch; ++i)
        appendArrayElement(list, "\\x" + hexText(paths[i]));
    Result result(query("SELECT f.FilePath, (SELECT hash FROM hashes WHERE id = f.FileHash), f.Status" +
                            attributeSelect() +
                            " FROM files f WHERE f.id = ANY(ARRAY(SELECT (SELECT id FROM files WHERE host_id = $1"
                            " AND FilePath = t.path) FROM unnest($2::bytea[]) AS t(path)))",
                        {{hostParam(), false}, {arrayLiteral(list), false}}));
    if (!result)
        return;
    for (std::size_t i = 0; i < paths.size() && i < stateBatch; ++i)
        prefetched.emplace(paths[i], std::nullopt);
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        StoredState found{cell(result.get(), row, 1), cell(result.get(), row, 2), FileAttributes(), FileStamp(),
                          std::string()};
        takeStoredValues(found.attributes, found.stamp, found.sha256, storedValuesOf(result.get(), row, 3));
        prefetched[cell(result.get(), row, 0)] = std::move(found);
    }
}

bool PostgresDataModel::visitLiveRecords(const LiveRecordVisitor& visit)
{
    // Row by row: a large baseline never sits in memory as one result.
    const std::string text = std::string("SELECT f.FilePath, h.hash, ") + (sha256Stored ? "f.Sha256" : "NULL") +
                             " FROM files f LEFT JOIN hashes h ON h.id = f.FileHash"
                             " WHERE f.host_id = $1 AND f.Status IS DISTINCT FROM 'Deleted'";
    return streamRows(text,
                      [&](const PGresult* raw) { return visit(cell(raw, 0, 0), cell(raw, 0, 1), cell(raw, 0, 2)); });
}

bool PostgresDataModel::visitLiveRecordsAfter(std::int64_t after, std::int64_t& last, const LiveRecordVisitor& visit)
{
    // A page of rows at a time in the order of their ids: the statement is
    // over before the caller writes, and no page is larger than a few megabytes.
    const std::string text = std::string("SELECT f.id::text, f.FilePath, h.hash, ") +
                             (sha256Stored ? "f.Sha256" : "NULL") +
                             " FROM files f LEFT JOIN hashes h ON h.id = f.FileHash"
                             " WHERE f.host_id = $1 AND f.id > $2::bigint AND f.Status IS DISTINCT FROM 'Deleted'"
                             " ORDER BY f.id LIMIT " +
                             std::to_string(livePageRows);
    for (;;) {
        Result page(query(text, {{hostParam(), false}, {std::to_string(after), false}}));
        if (!page)
            return false;
        const int rows = PQntuples(page.get());
        for (int row = 0; row < rows; ++row) {
            after = std::strtoll(cell(page.get(), row, 0).c_str(), nullptr, 10);
            last = after;
            if (!visit(cell(page.get(), row, 1), cell(page.get(), row, 2), cell(page.get(), row, 3)))
                return true;
        }
        if (rows < static_cast<int>(livePageRows))
            return true;
    }
}

bool PostgresDataModel::hasDeletedRecords()
{
    Result result(query("SELECT EXISTS (SELECT 1 FROM files WHERE host_id = $1 AND Status = 'Deleted')::text",
                        {{hostParam(), false}}));
    return !result || cell(result.get(), 0, 0) != "false";
}

void PostgresDataModel::flushBatch()
{
    if (batch.files == 0 && batch.entries == 0 && batch.statusPaths.empty())
        return;
    Batch sending = std::move(batch);
    batch = Batch();
    const std::size_t sentBefore = sent;
    if (sending.files > 0) {
        Params params = {{hostParam(), false}};
        for (const std::string& list : sending.fileColumns)
            params.emplace_back(arrayLiteral(list), false);
        send(insertNewFiles(), params, Plan::Fresh);
    }
    if (!sending.statusPaths.empty()) {
        // One statement per word. Each path is looked up by host and path, the
        // whole key of the unique index, then the rows by id: given the paths
        // as a list beside the host, the planner reads all of a host's index
        // entries whenever its statistics think the host small (a new host).
        std::vector<std::pair<std::string, std::string>> byWord; // word, paths as bytea literals
        for (std::size_t i = 0; i < sending.statusPaths.size(); ++i) {
            auto group = std::find_if(byWord.begin(), byWord.end(),
                                      [&](const auto& g) { return g.first == sending.statusWords[i]; });
            if (group == byWord.end())
                group = byWord.insert(byWord.end(), {sending.statusWords[i], std::string()});
            appendArrayElement(group->second, "\\x" + hexText(sending.statusPaths[i]));
        }
        for (const auto& [word, paths] : byWord)
            send("UPDATE files SET Status = $2 WHERE id = ANY(ARRAY(SELECT (SELECT id FROM files WHERE host_id = $1"
                 " AND FilePath = t.path) FROM unnest($3::bytea[]) AS t(path)))",
                 {{hostParam(), false}, {word, false}, {arrayLiteral(paths), false}}, Plan::Fresh);
    }
    if (sending.entries > 0) {
        Params params = {{hostParam(), false}};
        for (const std::string& list : sending.entryColumns)
            params.emplace_back(arrayLiteral(list), false);
        // Each entry comes with its time and its chain digests (store/journalchain.h).
        send("INSERT INTO historys (datetime, action_id, host_id, file_id1, scan_id, path, old_path, hash,"
             " old_hash, detail, chain_prev, chain) SELECT t.time, t.action, $1,"
             " (SELECT id FROM files WHERE host_id = $1 AND FilePath = decode(t.path, 'hex')), t.scan,"
             " decode(t.path, 'hex'), NULLIF(decode(t.old_path, 'hex'), ''::bytea), t.hash, NULLIF(t.old_hash, ''),"
             " NULLIF(t.detail, ''), t.prev, t.chain"
             " FROM unnest($2::bigint[], $3::text[], $4::bigint[], $5::text[], $6::varchar[], $7::varchar[],"
             " $8::varchar[], $9::varchar[], $10::varchar[], $11::varchar[])"
             " WITH ORDINALITY AS t(action, path, scan, old_path, hash, old_hash, detail, time, prev, chain, n)"
             " ORDER BY t.n",
             params, Plan::Fresh);
    }
    if (!pipelined || writeFailure || PQstatus(connection) != CONNECTION_OK)
        return;
    // The server works on this batch while this store gathers the next one, and
    // is never more than one batch behind: then a commit waits for one batch,
    // not for everything sent in the last second while the scan stood still.
    // The flush request makes the server send the results it has; without the
    // flush libpq would keep the batch's end in its buffer, the server idle.
    if (PQsendFlushRequest(connection) != 1 || !flushOutput()) {
        failFromConnection(true);
        return;
    }
    const std::size_t mine = std::min(pending, sent - sentBefore);
    for (; pending > mine && PQstatus(connection) == CONNECTION_OK; --pending)
        consumeResult(true);
}
