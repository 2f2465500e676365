// The File Status table's reads on the SQLite store: the ordered ids of the rows
// a filter, a search and a sort select, and the texts of one block of them.
//
// Every sort orders ties by path (in the sort's direction), so the order is
// total and the same on every run. Each sort column has an index that holds the
// sort key, the path and the status, so that a sort, a status filter and a path
// search read that index alone, never the table, and never sort in memory.
//
// Those indexes are made when a sort first needs them, not with the schema: each
// costs every later write of a record. On a large database that takes seconds
// (two indexes over a million files, about 6 s each here), so the window has
// them made on a worker thread (statusIndexJob) and shows the first rows along
// the unique path index meanwhile (firstStatusRowIds).

#include "store/sqlitedatamodel.h"
#include "store/statusrows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// The file name of FilePath, as in the index below: rtrim strips the name's
// characters off the end, leaving the directory part.
const char* const fileNameKey = "substr(FilePath, length(rtrim(FilePath, replace(FilePath, '/', ''))) + 1)";

// "d MMMM yyyy hh:mm:ss" as the number yyyyMMddhhmmss, so that dates sort in
// time order rather than as text ("2 May" before "10 May"); NULL for a text too
// short to be a date, which sorts first.
const char* const modifiedKey = "(CASE WHEN length(LastUpdateTime) >= 19 THEN "
                                "((CAST(substr(LastUpdateTime, -13, 4) AS INTEGER) * 100"
                                " + (instr('JanFebMarAprMayJunJulAugSepOctNovDec',"
                                " substr(LastUpdateTime, instr(LastUpdateTime, ' ') + 1, 3)) + 2) / 3) * 100"
                                " + CAST(LastUpdateTime AS INTEGER)) * 1000000"
                                " + CAST(replace(substr(LastUpdateTime, -8), ':', '') AS INTEGER) END)";

// Statuses by severity, Changed first and Match last: a sort by status puts
// the files to look at first.
const std::string& severityKey()
{
    static const std::string key = statusSeverityKey("Status");
    return key;
}

// The sort key of a column; null for the digest, which lives in another table.
const char* sortKey(int column)
{
    switch (column) {
    case StatusFileColumn:
        return fileNameKey;
    case StatusStatusColumn:
        return severityKey().c_str();
    case StatusModifiedColumn:
        return modifiedKey;
    case StatusPreviousHashColumn:
        return "PreviousHash";
    case StatusVirusTotalColumn:
        return "InternalName";
    case StatusDirectoryColumn:
        return "FilePath";
    default:
        return nullptr;
    }
}

// The status counts read this index alone; it is made with the path index,
// whatever the sort.
const char* const statusIndex = "CREATE INDEX IF NOT EXISTS idx_status_status ON files(Status, FilePath);";

// The index a column's sort reads. The path index also holds the digest id, so
// that the digest sort reads path order from it alone.
std::string sortIndex(int column)
{
    switch (column) {
    case StatusFileColumn:
        return std::string("CREATE INDEX IF NOT EXISTS idx_status_name ON files(") + fileNameKey +
               ", FilePath, Status);";
    case StatusStatusColumn:
        return "CREATE INDEX IF NOT EXISTS idx_status_severity ON files(" + severityKey() + ", FilePath, Status);";
    case StatusModifiedColumn:
        // LastUpdateTime itself too: only then may the planner read the key from the index alone.
        return std::string("CREATE INDEX IF NOT EXISTS idx_status_modified ON files(") + modifiedKey +
               ", FilePath, Status, LastUpdateTime);";
    case StatusPreviousHashColumn:
        return "CREATE INDEX IF NOT EXISTS idx_status_previous ON files(PreviousHash, FilePath, Status);";
    case StatusVirusTotalColumn:
        return "CREATE INDEX IF NOT EXISTS idx_status_internal ON files(InternalName, FilePath, Status);";
    default:
        return "CREATE INDEX IF NOT EXISTS idx_status_path ON files(FilePath, Status, FileHash);";
    }
}

constexpr int BlockIds = 256;

// The WHERE clause of a query (the status words are ?1..?n, the search ?n+1
// and ?n+2) and the values to bind to it.
//
// A substring is found with LIKE, which already takes ASCII letters in either
// case and nothing else. A glob is matched in its case-folded form; before it,
// LIKE looks for the pattern's longest literal run: GLOB tries a set that
// follows a '*' at every character of every path ("*conf*" is "*[cC]..."),
// several times slower than LIKE's scan, and the run turns most paths away first.
struct SearchPatterns
{
    std::string like;
    std::string glob;
};

SearchPatterns searchPatterns(const StatusListing::StatusRowQuery& query)
{
    SearchPatterns patterns;
    if (query.search.empty())
        return patterns;
    if (!query.glob) {
        patterns.like = likeSubstringPattern(query.search);
        return patterns;
    }
    patterns.glob = caseFoldedGlob(query.search);
    const std::string run = globLiteralRun(query.search);
    if (!run.empty())
        patterns.like = likeSubstringPattern(run);
    return patterns;
}

std::string whereClause(const StatusListing::StatusRowQuery& query)
{
    std::string where = " WHERE +Status IN (";
    for (std::size_t i = 0; i < query.statuses.size(); ++i)
        where += i == 0 ? "?" : ", ?";
    where += ")";
    // The unary + keeps the planner off the status index: reading the sort's
    // own index in order and skipping other statuses beats sorting them all.
    const SearchPatterns patterns = searchPatterns(query);
    const std::string like = "?" + std::to_string(query.statuses.size() + 1);
    const std::string glob = "?" + std::to_string(query.statuses.size() + 2);
    if (!patterns.like.empty())
        where += " AND FilePath LIKE " + like + " ESCAPE '\\'";
    if (!patterns.glob.empty())
        where += " AND (FilePath GLOB " + glob + " OR " + fileNameKey + " GLOB " + glob + ")";
    return where;
}

void bindWhere(Statement& statement, const StatusListing::StatusRowQuery& query)
{
    int index = 1;
    for (const std::string& word : query.statuses)
        statement.bindText(index++, word);
    const SearchPatterns patterns = searchPatterns(query);
    if (!patterns.like.empty())
        statement.bindText(index, patterns.like);
    if (!patterns.glob.empty())
        statement.bindText(index + 1, patterns.glob);
}

// The name in a "CREATE INDEX IF NOT EXISTS name ON ..." statement.
std::string indexName(const std::string& statement)
{
    const std::string lead = "CREATE INDEX IF NOT EXISTS ";
    const std::size_t end = statement.find(' ', lead.size());
    return statement.substr(lead.size(), end - lead.size());
}

// Makes the indexes over a connection of its own, so that the window's
// connection stays free to read (SQLite's multi-thread mode: a connection is
// never used by two threads at once). Each index is one transaction: it holds
// the write lock only while that one is made, and readers are shut out only
// while it is written to the file at its commit, as long as its pages fit the
// cache. A scan that wants to write meanwhile waits on its busy timeout.
class IndexJob : public StatusIndexJob
{
public:
    IndexJob(std::string file, std::vector<std::string> statements, std::int64_t records)
        : file(std::move(file)), statements(std::move(statements)), recordCount(records)
    {}

    std::int64_t records() const override { return recordCount; }

    bool run() override
    {
        sqlite3* handle = nullptr;
        // The file the store opened, resolved and checked then; never through a link.
        if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(handle);
            return false;
        }
        sqlite3_busy_timeout(handle, SQLiteDataModel::BusyTimeoutMs);
        // Room for the new index's pages until its commit: spilled before,
        // they would take the lock that shuts readers out for the rest of the build.
        sqlite3_exec(handle, "PRAGMA cache_size = -65536;", nullptr, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(guard);
            if (cancelled) {
                sqlite3_close(handle);
                return false;
            }
            running = handle;
        }
        bool made = true;
        for (const std::string& sql : statements) {
            if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                made = false;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(guard);
            running = nullptr;
            made = made && !cancelled;
        }
        sqlite3_close(handle);
        return made;
    }

    void cancel() override
    {
        std::lock_guard<std::mutex> lock(guard);
        cancelled = true;
        // Under the lock: the connection is not closed while it is interrupted.
        if (running)
            sqlite3_interrupt(running);
    }

private:
    const std::string file;
    const std::vector<std::string> statements;
    const std::int64_t recordCount;
    std::mutex guard;
    sqlite3* running = nullptr;
    bool cancelled = false;
};

} // namespace

std::vector<std::string> SQLiteDataModel::statusIndexStatements(int sortColumn) const
{
    std::vector<std::string> statements = {sortIndex(StatusDirectoryColumn), statusIndex};
    if (sortKey(sortColumn) && sortColumn != StatusDirectoryColumn)
        statements.push_back(sortIndex(sortColumn));
    return statements;
}

bool SQLiteDataModel::prepareStatusRows(int sortColumn)
{
    if (!connection || readOnly)
        return false;
    // Made when first needed rather than with the schema: each costs a pass over
    // the files and every later write of a record, and most are never used.
    bool made = true;
    for (const std::string& sql : statusIndexStatements(sortColumn)) {
        if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            made = false;
    }
    return made;
}

std::unique_ptr<StatusIndexJob> SQLiteDataModel::statusIndexJob(int sortColumn)
{
    // A database of this connection's own (in memory, or a scratch copy)
    // cannot be opened a second time: prepareStatusRows serves there.
    if (!connection || readOnly || openedFile.empty() || openedFile == ":memory:")
        return nullptr;
    std::vector<std::string> missing;
    Statement exists(connection, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1;");
    if (!exists)
        return nullptr;
    for (std::string& sql : statusIndexStatements(sortColumn)) {
        exists.reset();
        exists.bindText(1, indexName(sql));
        const int step = exists.step();
        if (step == SQLITE_DONE)
            missing.push_back(std::move(sql));
        else if (step != SQLITE_ROW)
            return nullptr;
    }
    exists = Statement();
    if (missing.empty())
        return nullptr;
    // The largest id, read from the table's own tree at once: ids are given in
    // order, so it is the number of records unless many were removed.
    std::int64_t records = 0;
    Statement largest(connection, "SELECT max(id) FROM files;");
    if (largest && largest.step() == SQLITE_ROW)
        records = sqlite3_column_int64(largest.get(), 0);
    return std::make_unique<IndexJob>(openedFile, std::move(missing), records);
}

StatusListing::StatusRowIds SQLiteDataModel::firstStatusRowIds(const StatusRowQuery& query, std::size_t count)
{
    StatusRowIds result;
    if (!connection)
        return result;
    if (query.statuses.empty() || count == 0) {
        result.ok = true;
        return result;
    }
    // Along the unique path index that every database of this schema has:
    // only the first rows' records are read, where the whole query would read
    // a record for every file.
    const bool descending = query.sortColumn == StatusDirectoryColumn && query.descending;
    return readRowIds("SELECT id FROM files" + whereClause(query) + " ORDER BY FilePath" + (descending ? " DESC" : "") +
                          " LIMIT " + std::to_string(count) + ";",
                      query);
}

StatusListing::StatusRowIds SQLiteDataModel::statusRowIds(const StatusRowQuery& query)
{
    StatusRowIds result;
    if (!connection)
        return result;
    if (query.statuses.empty()) {
        result.ok = true;
        return result;
    }
    const char* key = sortKey(query.sortColumn);
    if (!key)
        return statusRowIdsByDigest(query);
    const char* direction = query.descending ? " DESC" : "";
    std::string text = "SELECT id FROM files" + whereClause(query) + " ORDER BY " + key + direction;
    if (query.sortColumn != StatusDirectoryColumn)
        text += std::string(", FilePath") + direction;
    text += ";";
    return readRowIds(text, query);
}

StatusListing::StatusRowIds SQLiteDataModel::readRowIds(const std::string& text, const StatusRowQuery& query)
{
    StatusRowIds result;
    Statement statement(connection, text);
    if (!statement) {
        fail(text, false);
        return result;
    }
    bindWhere(statement, query);
    int step;
    while ((step = statement.step()) == SQLITE_ROW)
        result.ids.push_back(sqlite3_column_int64(statement.get(), 0));
    if (step != SQLITE_DONE) {
        fail(text, false);
        result.ids.clear();
        return result;
    }
    result.ok = true;
    return result;
}

bool SQLiteDataModel::readDigestRanks()
{
    std::int64_t dataVersion = -1;
    {
        Statement version(connection, "PRAGMA data_version;");
        if (version && version.step() == SQLITE_ROW)
            dataVersion = sqlite3_column_int64(version.get(), 0);
    }
    const std::int64_t changes = sqlite3_total_changes64(connection);
    if (dataVersion >= 0 && dataVersion == digestRanks.dataVersion && changes == digestRanks.changes)
        return true;
    digestRanks = DigestRanks();
    std::vector<std::int64_t> inOrder;
    const char* text = "SELECT id FROM hashes ORDER BY hash, id;";
    Statement ranks(connection, text);
    int step = ranks ? SQLITE_ROW : SQLITE_ERROR;
    while (ranks && (step = ranks.step()) == SQLITE_ROW) {
        inOrder.push_back(sqlite3_column_int64(ranks.get(), 0));
        digestRanks.largestId = std::max(digestRanks.largestId, inOrder.back());
    }
    if (step != SQLITE_DONE) {
        fail(text, false);
        digestRanks = DigestRanks();
        return false;
    }
    // Digest ids are the table's row ids, dense unless rows were deleted, so a
    // table by id is the quick way; ids spread far beyond the count are looked
    // up by binary search instead.
    digestRanks.count = inOrder.size();
    if (digestRanks.largestId <= 4 * static_cast<std::int64_t>(inOrder.size()) + 4096) {
        digestRanks.byId.assign(static_cast<std::size_t>(digestRanks.largestId) + 1, 0);
        for (std::size_t i = 0; i < inOrder.size(); ++i)
            digestRanks.byId[static_cast<std::size_t>(inOrder[i])] = static_cast<std::uint32_t>(i + 1);
    } else {
        for (std::size_t i = 0; i < inOrder.size(); ++i)
            digestRanks.sorted.emplace_back(inOrder[i], static_cast<std::uint32_t>(i + 1));
        std::sort(digestRanks.sorted.begin(), digestRanks.sorted.end());
    }
    digestRanks.dataVersion = dataVersion;
    digestRanks.changes = changes;
    return true;
}

StatusListing::StatusRowIds SQLiteDataModel::statusRowIdsByDigest(const StatusRowQuery& query)
{
    // Digests are stored once in their own table, so no index of files holds
    // their text. The files are read in path order (from the path index) with
    // their digest ids, then placed by the rank of each digest's text with a
    // counting sort, which keeps copies of one content in path order and costs
    // two passes, not a comparison sort of a million entries.
    StatusRowIds result;
    if (!readDigestRanks())
        return result;
    const DigestRanks& table = digestRanks;
    const auto rankOf = [&table](std::int64_t digest) -> std::uint32_t {
        if (!table.byId.empty() || table.sorted.empty())
            return digest >= 0 && digest < static_cast<std::int64_t>(table.byId.size())
                       ? table.byId[static_cast<std::size_t>(digest)]
                       : 0;
        const auto found =
            std::lower_bound(table.sorted.begin(), table.sorted.end(), std::make_pair(digest, std::uint32_t(0)));
        return found != table.sorted.end() && found->first == digest ? found->second : 0;
    };

    std::vector<std::pair<std::int64_t, std::uint32_t>> entries; // file id, rank of its digest
    const std::string text = "SELECT id, FileHash FROM files" + whereClause(query) + " ORDER BY FilePath" +
                             (query.descending ? " DESC;" : ";");
    Statement statement(connection, text);
    if (!statement) {
        fail(text, false);
        return result;
    }
    bindWhere(statement, query);
    int step;
    while ((step = statement.step()) == SQLITE_ROW)
        entries.emplace_back(sqlite3_column_int64(statement.get(), 0),
                             rankOf(sqlite3_column_int64(statement.get(), 1)));
    if (step != SQLITE_DONE) {
        fail(text, false);
        return result;
    }
    const std::size_t ranks = table.count + 1;
    std::vector<std::size_t> start(ranks + 1, 0);
    for (const auto& entry : entries)
        ++start[query.descending ? ranks - 1 - entry.second : entry.second];
    std::size_t sum = 0;
    for (std::size_t& count : start)
        sum += std::exchange(count, sum);
    result.ids.resize(entries.size());
    for (const auto& entry : entries)
        result.ids[start[query.descending ? ranks - 1 - entry.second : entry.second]++] = entry.first;
    result.ok = true;
    return result;
}

std::vector<StatusListing::StatusRow> SQLiteDataModel::statusRows(const std::vector<std::int64_t>& ids)
{
    std::vector<StatusRow> rows(ids.size());
    if (!connection)
        return rows;
    if (!statusBlock) {
        std::string text = "SELECT f.id, f.FilePath, h.hash, f.Status, f.LastUpdateTime, f.PreviousHash, "
                           "f.InternalName, " +
                           sha256Column() + " FROM files f LEFT JOIN hashes h ON h.id = f.FileHash WHERE f.id IN (";
        for (int i = 0; i < BlockIds; ++i)
            text += i == 0 ? "?" : ", ?";
        text += ");";
        statusBlock = Statement(connection, text);
        if (!statusBlock) {
            fail(text, false);
            return rows;
        }
    }
    // The block's rows come in the order SQLite finds them; they are put back
    // in the order of the ids by position.
    std::vector<std::pair<std::int64_t, std::size_t>> positions;
    for (std::size_t start = 0; start < ids.size(); start += BlockIds) {
        const std::size_t end = std::min(ids.size(), start + BlockIds);
        positions.clear();
        statusBlock.reset();
        for (int i = 0; i < BlockIds; ++i) {
            const std::size_t at = start + static_cast<std::size_t>(i);
            if (at < end) {
                statusBlock.bindInt64(i + 1, ids[at]);
                positions.emplace_back(ids[at], at);
            } else {
                sqlite3_bind_null(statusBlock.get(), i + 1);
            }
        }
        std::sort(positions.begin(), positions.end());
        int step;
        while ((step = statusBlock.step()) == SQLITE_ROW) {
            const std::int64_t id = sqlite3_column_int64(statusBlock.get(), 0);
            auto found = std::lower_bound(positions.begin(), positions.end(), std::make_pair(id, std::size_t(0)));
            for (; found != positions.end() && found->first == id; ++found) {
                StatusRow& row = rows[found->second];
                row.id = id;
                row.path = statusBlock.columnText(1);
                row.hash = statusBlock.columnText(2);
                row.status = statusBlock.columnText(3);
                row.modified = statusBlock.columnText(4);
                row.previousHash = statusBlock.columnText(5);
                row.virusTotal = statusBlock.columnText(6);
                row.sha256 = statusBlock.columnText(7);
            }
        }
        if (step != SQLITE_DONE)
            fail(sqlite3_sql(statusBlock.get()), false);
        statusBlock.reset();
    }
    return rows;
}

bool SQLiteDataModel::visitStatusRows(const StatusRowQuery& query, const StatusRowVisitor& visit)
{
    const StatusRowIds found = statusRowIds(query);
    if (!found.ok)
        return false;
    // A block of rows at a time, as the window's table reads them; the ids of
    // a million rows take 8 MB.
    constexpr std::size_t blockRows = 1024;
    for (std::size_t first = 0; first < found.ids.size(); first += blockRows) {
        const auto from = found.ids.begin() + static_cast<std::ptrdiff_t>(first);
        const auto to = found.ids.begin() + static_cast<std::ptrdiff_t>(std::min(found.ids.size(), first + blockRows));
        const std::vector<StatusRow> rows = statusRows(std::vector<std::int64_t>(from, to));
        if (readFailure)
            return false;
        for (const StatusRow& row : rows) {
            // A row another program took away since the ids were read.
            if (row.id != 0 && !visit(row))
                return true;
        }
    }
    return true;
}

StatusListing::StatusCounts SQLiteDataModel::statusCounts()
{
    StatusCounts result;
    if (!connection)
        return result;
    const char* text = "SELECT Status, count(*) FROM files GROUP BY Status;";
    Statement statement(connection, text);
    int step = statement ? SQLITE_ROW : SQLITE_ERROR;
    while (statement && (step = statement.step()) == SQLITE_ROW)
        result.counts.emplace_back(statement.columnText(0), sqlite3_column_int64(statement.get(), 1));
    if (step != SQLITE_DONE) {
        fail(text, false);
        result.counts.clear();
        return result;
    }
    result.ok = true;
    return result;
}
