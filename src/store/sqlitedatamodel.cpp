#include "store/sqlitedatamodel.h"

#include "fileinfo/filename.h"
#include "fileinfo/fileinfo.h"
#include "store/sqlbuilder.h"
#include "store/databasefile.h"
#include "store/storedattributes.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTextStream>

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <set>

namespace {

const char* const statusHeaderTexts[] = {"File", "Hash", "Status", "Modified Date", "Previous Hash", "Virus Total"};
const int statusWeightTable[] = {20, 40, 10, 20, 40, 40};
const char* const detailHeaderTexts[] = {"Name", "Value", "Name", "Value"};
const int detailWeightTable[] = {10, 50, 10, 50};

const std::map<std::string, std::string>& columnAliases()
{
    static const std::map<std::string, std::string> aliases = {{"FileHash", "h.hash"}};
    return aliases;
}

std::FILE* diagnostics = stdout;

// The file name of f.FilePath (what follows its last "/"): rtrim strips the
// name's characters off the end, leaving the directory part. Written once, as
// the index on it is used only by a query with exactly the same expression.
const char* const deletedFileNameExpression =
    "substr(f.FilePath, length(rtrim(f.FilePath, replace(f.FilePath, '/', ''))) + 1)";

// An index cannot name the table alias; the same expression on the bare column.
const std::string deletedNameIndex = [] {
    std::string expression = deletedFileNameExpression;
    for (std::size_t at; (at = expression.find("f.")) != std::string::npos;)
        expression.erase(at, 2);
    return "CREATE INDEX IF NOT EXISTS idx_files_deleted_name ON files(FileHash, " + expression +
           ", FilePath) WHERE Status = 'Deleted';";
}();

// Binds a record's attributes and stamp to the parameters first.. in the order
// of storedAttributes(), each as its column keeps it.
void bindAttributes(Statement& statement, int first, const FileInfo& record)
{
    const StoredValues values = storedValues(record);
    for (std::size_t i = 0; i < StoredAttributeCount; ++i) {
        const int index = first + static_cast<int>(i);
        const StoredValue& value = values[i];
        if (value.null)
            sqlite3_bind_null(statement.get(), index);
        else if (storedAttributes()[i].kind == StoredAttribute::Integer)
            sqlite3_bind_int64(statement.get(), index, value.integer);
        else if (storedAttributes()[i].kind == StoredAttribute::Bytes)
            sqlite3_bind_blob(statement.get(), index, value.bytes.data(), static_cast<int>(value.bytes.size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_text(statement.get(), index, value.bytes.data(), static_cast<int>(value.bytes.size()),
                              SQLITE_TRANSIENT);
    }
}

// The attributes and stamp of the row the statement stands on, from column first on.
StoredValues readAttributes(const Statement& statement, int first)
{
    StoredValues values;
    for (std::size_t i = 0; i < StoredAttributeCount; ++i) {
        const int column = first + static_cast<int>(i);
        StoredValue& value = values[i];
        const int type = sqlite3_column_type(statement.get(), column);
        value.null = type == SQLITE_NULL;
        if (value.null)
            continue;
        if (storedAttributes()[i].kind == StoredAttribute::Integer) {
            value.integer = sqlite3_column_int64(statement.get(), column);
        } else {
            const void* bytes = sqlite3_column_blob(statement.get(), column);
            const int size = sqlite3_column_bytes(statement.get(), column);
            if (bytes && size > 0)
                value.bytes.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
        }
    }
    return values;
}

} // namespace

void setDiagnosticStream(std::FILE* stream)
{
    diagnostics = stream;
}

std::FILE* diagnosticStream()
{
    return diagnostics;
}

SQLiteDataModel::SQLiteDataModel(const std::string& name, StoreMode mode)
{
    describeColumns();
    open(name, mode);
}

SQLiteDataModel::SQLiteDataModel(ScratchTag, SQLiteDataModel* source, std::string& error)
{
    describeColumns();
    sqlite3* handle = nullptr;
    // The empty name: a database of this connection's own that SQLite keeps in
    // memory, spills to a temporary file once it outgrows its cache, and
    // removes on closing. No other process can open it.
    if (sqlite3_open_v2("", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        error = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        return;
    }
    if (source && source->connection) {
        // The backup reads the source inside one read transaction, so that the
        // copy is one state of it even while another program writes; it waits
        // out a writer's lock as the source's own statements do.
        sqlite3_backup* backup = sqlite3_backup_init(handle, "main", source->connection, "main");
        const int result = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(handle);
        sqlite3_backup_finish(backup);
        if (result != SQLITE_DONE) {
            error = std::string("copying the database failed: ") +
                    (backup ? sqlite3_errstr(result) : sqlite3_errmsg(handle));
            sqlite3_close(handle);
            return;
        }
        // The copy's journal starts empty: what it holds after a scan is that
        // scan's alone, read back without wading through the history copied.
        sqlite3_exec(handle, "DELETE FROM historys;", nullptr, nullptr, nullptr);
    } else {
        runSchemaScript(handle);
    }
    connection = handle;
    // Nothing of a scratch copy outlives the process: a crash loses nothing
    // that was kept.
    sqlite3_exec(connection, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    // A copy of an older file is brought to the current schema; the file itself
    // stays as it was.
    upgradeSchema();
    createIndexes();
    sqlite3_exec(connection, "PRAGMA cache_size = -65536;", nullptr, nullptr, nullptr);
    if (writeFailure || readFailure)
        error = lastError;
}

void SQLiteDataModel::describeColumns()
{
    statusColumnCount = 6;
    for (unsigned i = 0; i < statusColumnCount; ++i) {
        statusHeaders.emplace_back(statusHeaderTexts[i]);
        statusColumnWeights.push_back(statusWeightTable[i]);
    }
    detailColumnCount = 4;
    for (unsigned i = 0; i < detailColumnCount; ++i) {
        detailHeaders.emplace_back(detailHeaderTexts[i]);
        detailColumnWeights.push_back(detailWeightTable[i]);
    }
    columns = propertyKeys();
    for (std::string& column : columns) {
        const auto alias = columnAliases().find(column);
        if (alias != columnAliases().end())
            column = alias->second;
    }
    for (const StoredAttribute& attribute : storedAttributes())
        attributeColumns.emplace_back(attribute.column);
}

SQLiteDataModel::~SQLiteDataModel()
{
    if (inTransaction)
        commitTransaction();
    // Back to the plain journal once the scan is over, so that readers of the
    // file (read-only ones included) need no log or shared-memory file beside
    // it. Another connection still open keeps the log; that is harmless.
    if (writeAheadLog)
        sqlite3_exec(connection, "PRAGMA journal_mode = DELETE;", nullptr, nullptr, nullptr);
    statements.clear();
    // close_v2: a status statement still held by a caller's builder keeps the
    // connection alive until it is finalized, instead of leaking it.
    sqlite3_close_v2(connection);
}

void SQLiteDataModel::open(const std::string& name, StoreMode mode)
{
    // A private in-memory store serves tools and tests within one process;
    // users cannot name one (refusedDatabaseName), as it would keep nothing.
    const bool inMemory = name == ":memory:";
    std::string file = name;
    bool existed = false;
    bool created = false;
    if (!inMemory) {
        lastError = refusedDatabaseName(name);
        if (!lastError.empty())
            return;
        // SQLite refuses a link anywhere in the name it is given (NOFOLLOW
        // below): it gets the directory as resolved on disk and the file's own
        // name, so a link in the directory part is taken as the user meant it
        // and only a link as the database itself is refused.
        file = resolveDatabasePath(name, lastError);
        if (file.empty())
            return;
#ifdef _WIN32
        existed = QFileInfo::exists(QString::fromUtf8(file.data(), static_cast<int>(file.size())));
#else
        // The name's own bytes: decoded as text, a name that is not UTF-8 would
        // look missing and an existing database be given the schema again.
        struct stat info;
        if (::lstat(file.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) {
                lastError = "it is a symbolic link; give its target instead";
                return;
            }
            // A FIFO or a device would hang or feed the reads.
            if (!S_ISREG(info.st_mode)) {
                lastError = "it is not a regular file";
                return;
            }
            existed = true;
        } else if (errno != ENOENT) {
            lastError = std::strerror(errno);
            return;
        }
        // A log or journal planted beside the file would be read, or played
        // back, as if it were the database's own.
        lastError = foreignSideFile(file, existed ? info.st_uid : ::geteuid());
        if (!lastError.empty())
            return;
        if (!existed && mode != StoreMode::ReadOnly) {
            // Made here rather than by SQLite: readable by its owner alone (SQLite
            // gives its side files the same mode), and never through a link planted
            // since the check above.
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                lastError = std::strerror(errno);
                return;
            }
            ::close(fd);
            created = true;
        }
#endif
    }
    // SQLite's memory statistics take a lock on every allocation; nothing here
    // reads them. Only possible before SQLite's first use in the process.
    static const bool quietMemory = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)quietMemory;
    sqlite3* handle = nullptr;
    // NOMUTEX: a store is used by one thread at a time, so SQLite's per-call locking
    // is pure cost. Never URI: the name is a file's, with no options in it. The
    // file itself is made above, so SQLite never creates it with its own mode.
    int flags = (mode == StoreMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    flags |= inMemory ? SQLITE_OPEN_CREATE : SQLITE_OPEN_NOFOLLOW;
#ifdef _WIN32
    if (!existed)
        flags |= SQLITE_OPEN_CREATE;
    (void)created;
#endif
    if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        lastError = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
#ifndef _WIN32
        if (created)
            ::unlink(file.c_str());
#endif
        return;
    }
    // Before the first read: a second program in the middle of a write holds a
    // lock that the probe below would otherwise take for a failure to open.
    sqlite3_busy_timeout(handle, BusyTimeoutMs);
    // SQLite reads a file lazily, so a file that is not a database would open
    // "successfully" and then fail every statement. Ask once, read-only, so such
    // a file is told apart and never written to.
    bool empty = false;
    {
        Statement probe(handle, "SELECT count(*) FROM sqlite_master;");
        const int result = probe ? probe.step() : sqlite3_errcode(handle);
        if (result != SQLITE_ROW) {
            lastError = sqlite3_errmsg(handle);
            probe = Statement();
            sqlite3_close(handle);
            return;
        }
        empty = probe.columnText(0) == "0";
    }
    if (mode == StoreMode::ReadOnly) {
        // A reader must not give an empty or foreign file a schema; it has
        // nothing to read in it, and says so.
        Statement files(handle, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = 'files';");
        if (!files || files.step() != SQLITE_ROW) {
            lastError = "not a VESKA Dozu database (it has no files table)";
            foreign = true;
            files = Statement();
            sqlite3_close(handle);
            return;
        }
        files = Statement();
        connection = handle;
        openedFile = file;
        readOnly = true;
        readOlderColumnsAsEmpty();
        // A reader looks a few rows up or reads the table once in index order:
        // a large page cache would only fill with pages never read again.
        sqlite3_exec(connection, "PRAGMA cache_size = -4096;", nullptr, nullptr, nullptr);
        return;
    }
    connection = handle;
    openedFile = file;
    // A write-protected file is opened read-only without a word; callers that
    // write must know before they start.
    readOnly = sqlite3_db_readonly(connection, "main") == 1;
    if (readOnly)
        lastError = "the database is read-only";

    // A file without a single table (made empty by hand, or by another tool)
    // holds nothing to keep: give it the schema as if it were new.
    if ((!existed || empty) && !readOnly)
        runSchemaScript(connection);
    if (!readOnly) {
        upgradeSchema();
        createIndexes();
    }
    // SQLite's default 2 MB page cache cannot hold the upper levels of a large
    // baseline's indexes, and a scan then rereads pages all the time. 16 MB
    // holds them; a larger cache only kept leaf pages that the kernel's own
    // cache holds as well (200,000 files rescanned no faster with 64 MB), and
    // it is most of a scan's memory.
    sqlite3_exec(connection, "PRAGMA cache_size = -16384;", nullptr, nullptr, nullptr);
}

void SQLiteDataModel::createIndexes()
{
    // Without these every lookup of a scan is a table scan and a scan turns quadratic.
    // They change nothing a reader of the schema relies on.
    // A database without these tables fails here quietly: its own statements
    // will report the failure where it matters.
    // The unique path index comes with the journal's schema version; the
    // partial index finds the "Deleted" records of one digest without walking
    // past every live copy of it (thousands of empty files share one digest).
    for (const char* sql : {"CREATE INDEX IF NOT EXISTS idx_hashes_hash ON hashes(hash);",
                            "CREATE INDEX IF NOT EXISTS idx_files_hash ON files(FileHash);",
                            "CREATE INDEX IF NOT EXISTS idx_files_deleted ON files(FileHash, FilePath) "
                            "WHERE Status = 'Deleted';",
                            deletedNameIndex.c_str()})
        sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
}

bool SQLiteDataModel::execute(const char* sql)
{
    if (!connection)
        return false;
    if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sql, true);
        return false;
    }
    return true;
}

void SQLiteDataModel::fail(const std::string& sqlText, bool isWrite)
{
    // The first failed write is the reason; what fails after it (a COMMIT of the
    // transaction SQLite already rolled back) only hides it.
    if (writeFailure)
        return;
    lastError = std::string(sqlite3_errmsg(connection)) + " [" + sqlText + "]";
    if (isWrite)
        writeFailure = true;
    else
        readFailure = true;
}

bool SQLiteDataModel::beginTransaction()
{
    if (inTransaction)
        return true;
    // Another program may have journaled since this store last held the lock.
    chainHead.reset();
    // IMMEDIATE takes the write lock now, so a concurrent writer waits on the busy
    // timeout here rather than failing halfway through the group.
    inTransaction = execute("BEGIN IMMEDIATE;");
    return inTransaction;
}

bool SQLiteDataModel::commitTransaction()
{
    if (!inTransaction)
        return true;
    chainHead.reset();
    // A failed write (a full disk, an I/O error) may make SQLite roll the whole
    // transaction back by itself; there is nothing left to commit then.
    if (sqlite3_get_autocommit(connection)) {
        inTransaction = false;
        return false;
    }
    if (execute("COMMIT;")) {
        inTransaction = false;
        return true;
    }
    // A failed COMMIT may leave the transaction open (busy); roll it back so the
    // connection stays usable and the failure stays reported.
    sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
    inTransaction = false;
    return false;
}

std::string SQLiteDataModel::preparedText(Prepared which) const
{
    // The texts are composed exactly as the literal forms below, with a parameter
    // in place of each value, so that values are bound, never spliced, and each
    // statement is compiled once per store.
    SQLBuilder builder;
    switch (which) {
    case FindHash:
        builder.addColumn("id", "", false);
        builder.addTable("Hashes", "");
        builder.addAndCondition("hash", " = ", "?");
        return builder.toSelect(true);
    case InsertHash:
        builder.addTable("Hashes", "");
        builder.addColumn("hash", "?", false);
        return builder.toInsert(true);
    case FilesByHash:
    case FileByPath:
        builder.addColumns(selectedColumns(), {}, false);
        builder.addTable("Files", "f");
        builder.addTable("Hashes", "h");
        builder.addAndCondition(which == FilesByHash ? "h.hash" : "filePath", " = ", "?");
        builder.addAndCondition("f.FileHash", " = ", "h.id");
        return builder.toSelect(true);
    case DeletedByName:
    case DeletedByHash: {
        // Both answer in the order of the partial indexes on "Deleted" records,
        // so that a digest shared by thousands of deleted files (empty files,
        // a moved tree of copies) costs one index step, not a sort of them all.
        builder.addColumns(selectedColumns(), {}, false);
        builder.addTable("Files", "f");
        builder.addTable("Hashes", "h");
        // The digest's id as a scalar: joined on the digest text instead, the
        // planner can no longer read the rows in path order and sorts them all.
        builder.addAndCondition("f.FileHash", " = ", "(SELECT id FROM Hashes WHERE hash = ?1)");
        builder.addAndCondition("f.FileHash", " = ", "h.id");
        builder.addAndCondition("f.Status", " = ", "'Deleted'");
        builder.addAndCondition("f.FilePath", " != ", "?3");
        if (which == DeletedByName)
            builder.addAndCondition(deletedFileNameExpression, " = ", "?2");
        // A record holding another SHA-256 than the file's (?4, empty when not
        // known) held another content, however equal the SHA-1 digests.
        if (const std::string sha256 = sha256Column(); sha256 != "NULL")
            builder.addAndCondition("(?4 = '' OR " + sha256 + " IS NULL OR " + sha256, " = ", "?4)");
        std::string text = builder.toSelect(true);
        text.pop_back(); // the closing ";"
        return text + " ORDER BY f.FilePath LIMIT 1;";
    }
    case FileByPathNoCase:
        builder.addColumns(selectedColumns(), {}, false);
        builder.addTable("Files", "f");
        builder.addTable("Hashes", "h");
        builder.addAndCondition("lower(f.FilePath)", " = ", "lower(?)");
        builder.addAndCondition("f.FileHash", " = ", "h.id");
        return builder.toSelect(true);
    case InsertFile:
    case UpdateFile:
    case UpdateFileAt: {
        builder.addTable("Files", "");
        const std::size_t first = which == UpdateFile ? 1 : 0;
        for (std::size_t i = first; i < columns.size(); ++i)
            builder.addColumn(columns[i] == "h.hash" ? std::string("FileHash") : columns[i], "?", false);
        for (const std::string& column : attributeColumns)
            builder.addColumn(column, "?", false);
        if (which == InsertFile)
            return builder.toInsert(true);
        builder.addAndCondition("FilePath", " = ", "?");
        return builder.toUpdate(true);
    }
    case SetStatus:
        builder.addTable("Files", "");
        builder.addColumn("Status", "?", false);
        builder.addAndCondition("FilePath", " = ", "?");
        return builder.toUpdate(true);
    case StateByPath: {
        std::string text = "SELECT h.hash, f.Status";
        for (const std::string& column : attributeColumns)
            text += ", " + (column == "NULL" ? column : "f." + column);
        return text + " FROM Files f, Hashes h WHERE f.FilePath = ?1 AND f.FileHash = h.id;";
    }
    case HasDeleted:
        return "SELECT EXISTS (SELECT 1 FROM Files WHERE Status = 'Deleted');";
    case PreparedCount:
        break;
    case BeginScan:
    case RecordChange:
    case EndScan:
    case History:
    case HistoryOfPath:
    case Unreported:
        return journalText(which);
    }
    return std::string();
}

Statement* SQLiteDataModel::prepared(Prepared which)
{
    if (!connection) {
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "Database id NULL!!!!\n");
        return nullptr;
    }
    if (statements.empty())
        statements.resize(PreparedCount);
    Statement& statement = statements[which];
    if (!statement) {
        const std::string text = preparedText(which);
        statement = Statement(connection, text);
        if (!statement) {
            // E.g. a files table that lacks a column: the statement cannot compile.
            fail(text, which != FindHash && which != FilesByHash && which != FileByPath && which != StateByPath &&
                           which != HasDeleted);
            return nullptr;
        }
    }
    statement.reset();
    return &statement;
}

bool SQLiteDataModel::runWrite(Statement& statement)
{
    const int result = statement.step();
    statement.reset();
    if (result == SQLITE_DONE || result == SQLITE_ROW)
        return true;
    fail(sqlite3_sql(statement.get()), true);
    return false;
}

std::string SQLiteDataModel::findOrAddHash(const std::string& hash)
{
    if (Statement* find = prepared(FindHash)) {
        find->bindText(1, hash);
        const int result = find->step();
        if (result == SQLITE_ROW) {
            std::string id = find->columnText(0);
            find->reset();
            return id;
        }
        if (result != SQLITE_DONE)
            fail(sqlite3_sql(find->get()), false);
        find->reset();
    }
    return addHash(hash);
}

std::string SQLiteDataModel::addHash(const std::string& hash)
{
    Statement* insert = prepared(InsertHash);
    if (!insert)
        return std::string();
    insert->bindText(1, hash);
    // Only a successful insert makes the row id ours; after a failure it would
    // name some other row.
    if (!runWrite(*insert))
        return std::string();
    return std::to_string(static_cast<long long>(sqlite3_last_insert_rowid(connection)));
}

std::vector<std::unique_ptr<FileInfo>> SQLiteDataModel::recordsFrom(Statement& statement, std::size_t maxRows)
{
    std::vector<std::unique_ptr<FileInfo>> records;
    int result = SQLITE_DONE;
    while (records.size() < maxRows && (result = statement.step()) == SQLITE_ROW) {
        std::vector<std::string> row = statement.rowTexts(static_cast<int>(columns.size()));
        // The row replaces every property at once: reading the file system first
        // would only cost three stats per lookup.
        std::unique_ptr<FileInfo> record = createFileInfo(row.front(), FileSystemLookup::Skip);
        record->setValues(std::move(row));
        takeStoredValues(*record, readAttributes(statement, static_cast<int>(columns.size())));
        records.push_back(std::move(record));
    }
    if (records.size() < maxRows && result != SQLITE_DONE)
        fail(sqlite3_sql(statement.get()), false);
    statement.reset();
    return records;
}

std::string SQLiteDataModel::sha256Column() const
{
    const std::string& column = attributeColumns[StoredSha256];
    return column == "NULL" ? column : "f." + column;
}

std::vector<std::string> SQLiteDataModel::selectedColumns() const
{
    std::vector<std::string> selected = columns;
    selected.insert(selected.end(), attributeColumns.begin(), attributeColumns.end());
    return selected;
}

std::vector<std::unique_ptr<FileInfo>> SQLiteDataModel::findFilesByHash(const std::string& hash)
{
    Statement* find = prepared(FilesByHash);
    if (!find)
        return {};
    find->bindText(1, hash);
    return recordsFrom(*find, SIZE_MAX);
}

std::string SQLiteDataModel::localFile() const
{
    // SQLite's own absolute name of the file it opened; empty in memory.
    const char* name = connection ? sqlite3_db_filename(connection, "main") : nullptr;
    return name ? std::string(name) : std::string();
}

std::unique_ptr<FileInfo> SQLiteDataModel::findFileByPath(const std::string& path)
{
    Statement* find = prepared(FileByPath);
    if (!find)
        return nullptr;
    find->bindText(1, path);
    return firstRecord(*find);
}

std::unique_ptr<FileInfo> SQLiteDataModel::firstRecord(Statement& statement)
{
    std::vector<std::unique_ptr<FileInfo>> records = recordsFrom(statement, 1);
    return records.empty() ? nullptr : std::move(records.front());
}

std::unique_ptr<FileInfo> SQLiteDataModel::findDeletedByHash(const std::string& hash, const std::string& path,
                                                             const std::string& sha256)
{
    // The same file name first (a file moved to another directory), then the
    // first by path; paths compare as bytes (SQLite's binary collation).
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (Statement* byName = prepared(DeletedByName)) {
        byName->bindTexts({hash, name, path, sha256});
        if (std::unique_ptr<FileInfo> found = firstRecord(*byName))
            return found;
    }
    Statement* find = prepared(DeletedByHash);
    if (!find)
        return nullptr;
    find->bindText(1, hash);
    find->bindText(3, path);
    find->bindText(4, sha256);
    return firstRecord(*find);
}

std::unique_ptr<FileInfo> SQLiteDataModel::findFileByPathIgnoringCase(const std::string& path)
{
    Statement* find = prepared(FileByPathNoCase);
    if (!find)
        return nullptr;
    find->bindText(1, path);
    return firstRecord(*find);
}

std::vector<std::string> SQLiteDataModel::getFilePaths()
{
    SQLBuilder builder;
    builder.addColumn("FilePath", "", false);
    builder.addTable("Files", "");
    std::vector<std::string> paths;
    if (!connection) {
        runQuery(connection, std::string(), 1); // says "Database id NULL!!!!"
        return paths;
    }
    // Every stored path, or a failure: a partial list would let vanished files
    // pass unmarked.
    Statement all(connection, builder.toSelect(true));
    int result = all ? all.step() : sqlite3_errcode(connection);
    for (; result == SQLITE_ROW; result = all.step()) {
        std::string path = all.columnText(0);
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "file %s\n", displayPath(path).c_str());
        paths.push_back(std::move(path));
    }
    if (result != SQLITE_DONE) {
        fail("SELECT FilePath FROM Files;", false);
        paths.clear();
    }
    return paths;
}

void SQLiteDataModel::addFile(const FileInfo& record, const std::string& hash)
{
    const std::string hashId = findOrAddHash(hash);
    Statement* insert = prepared(InsertFile);
    if (hashId.empty() || !insert)
        return;
    // The record's own texts, bound in place: it outlives the step, and the
    // bindings are cleared before it could go.
    for (std::size_t i = 0; i < FileInfo::KeyCount; ++i)
        insert->bindView(static_cast<int>(i) + 1, record.valueAt(i));
    // The id is bound as an integer, as the literal form writes it bare.
    insert->bindInt64(2, std::strtoll(hashId.c_str(), nullptr, 10));
    bindAttributes(*insert, static_cast<int>(FileInfo::KeyCount) + 1, record);
    runWrite(*insert);
    insert->clearBindings();
}

std::optional<StoredState> SQLiteDataModel::findStateByPath(const std::string& path)
{
    Statement* find = prepared(StateByPath);
    if (!find)
        return std::nullopt;
    find->bindView(1, path);
    const int result = find->step();
    std::optional<StoredState> found;
    if (result == SQLITE_ROW) {
        found = StoredState{find->columnText(0), find->columnText(1), FileAttributes(), FileStamp(), std::string()};
        takeStoredValues(found->attributes, found->stamp, found->sha256, readAttributes(*find, 2));
    } else if (result != SQLITE_DONE)
        fail(sqlite3_sql(find->get()), false);
    find->reset();
    find->clearBindings();
    return found;
}

bool SQLiteDataModel::visitLiveRecords(const LiveRecordVisitor& visit)
{
    if (!connection)
        return false;
    // Its own statement: the visitor may use the prepared ones. A record whose
    // digest row is missing is still a stored path to check.
    const std::string text = "SELECT f.FilePath, h.hash, " + sha256Column() +
                             " FROM Files f LEFT JOIN Hashes h ON h.id = f.FileHash WHERE f.Status IS NOT 'Deleted';";
    Statement all(connection, text);
    int result = all ? all.step() : sqlite3_errcode(connection);
    for (; result == SQLITE_ROW; result = all.step()) {
        if (!visit(all.columnText(0), all.columnText(1), all.columnText(2)))
            return true;
    }
    if (result != SQLITE_DONE) {
        fail(text, false);
        return false;
    }
    return true;
}

bool SQLiteDataModel::visitLiveRecordsAfter(std::int64_t after, std::int64_t& last, const LiveRecordVisitor& visit)
{
    if (!connection)
        return false;
    const std::string text = "SELECT f.id, f.FilePath, h.hash, " + sha256Column() +
                             " FROM Files f LEFT JOIN Hashes h ON h.id = f.FileHash"
                             " WHERE f.Status IS NOT 'Deleted' AND f.id > ?1 ORDER BY f.id;";
    Statement live(connection, text);
    if (live)
        live.bindInt64(1, after);
    int result = live ? live.step() : sqlite3_errcode(connection);
    for (; result == SQLITE_ROW; result = live.step()) {
        last = sqlite3_column_int64(live.get(), 0);
        if (!visit(live.columnText(1), live.columnText(2), live.columnText(3)))
            return true;
    }
    if (result != SQLITE_DONE) {
        fail(text, false);
        return false;
    }
    return true;
}

bool SQLiteDataModel::hasDeletedRecords()
{
    Statement* ask = prepared(HasDeleted);
    if (!ask)
        return true;
    const int result = ask->step();
    const bool any = result != SQLITE_ROW || sqlite3_column_int(ask->get(), 0) != 0;
    if (result != SQLITE_ROW)
        fail(sqlite3_sql(ask->get()), false);
    ask->reset();
    return any;
}

void SQLiteDataModel::updateFile(const FileInfo& record)
{
    updateRow(record, record.getFilePath(), false);
}

void SQLiteDataModel::updateFileAt(const FileInfo& record, const std::string& storedPath)
{
    updateRow(record, storedPath, true);
}

void SQLiteDataModel::updateRow(const FileInfo& record, const std::string& storedPath, bool movePath)
{
    const std::string hashId = findOrAddHash(record.getFileHash());
    Statement* update = prepared(movePath ? UpdateFileAt : UpdateFile);
    if (hashId.empty() || !update)
        return;
    std::vector<std::string> values = record.getValues();
    values.resize(columns.size());
    values[1] = hashId;
    if (!movePath)
        values.erase(values.begin()); // the path is the row's key, not assigned
    update->bindTexts(values);
    update->bindInt64(movePath ? 2 : 1, std::strtoll(hashId.c_str(), nullptr, 10));
    const int attributesFirst = static_cast<int>(values.size()) + 1;
    bindAttributes(*update, attributesFirst, record);
    update->bindText(attributesFirst + static_cast<int>(StoredAttributeCount), storedPath);
    runWrite(*update);
}

void SQLiteDataModel::setFileStatus(std::string path, std::string status)
{
    if (Statement* update = prepared(SetStatus)) {
        update->bindTexts({status, path});
        runWrite(*update);
    }
}

bool SQLiteDataModel::statusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses)
{
    return prepareStatusQuery(builder, statuses);
}

bool SQLiteDataModel::prepareStatusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses)
{
    for (const char* column : {"FilePath", "h.hash", "Status", "LastUpdateTime", "PreviousHash", "InternalName"})
        builder.addColumn(column, "", false);
    builder.addTable("Files", "f");
    builder.addInnerJoin("Hashes", "h", "f.FileHash = h.id");
    for (const std::string& status : statuses)
        builder.addOrCondition("Status", " = ", quoted(status));
    const std::string text = builder.toSelect(true);

    sqlite3_finalize(builder.statement);
    builder.statement = nullptr;
    if (!connection || sqlite3_prepare_v2(connection, text.c_str(), -1, &builder.statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(builder.statement);
        builder.statement = nullptr;
        if (connection)
            fail(text, false);
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "Status query [%s] failed!\n", text.c_str());
        return false;
    }
    return true;
}

std::vector<std::string> SQLiteDataModel::nextStatusRow(SQLBuilder& builder)
{
    if (!builder.statement)
        return {};
    const int result = sqlite3_step(builder.statement);
    if (result != SQLITE_ROW) {
        // The end of the rows and a failure look alike to the caller; a failure
        // is kept so that a cut listing is not taken for a whole one.
        if (result != SQLITE_DONE)
            fail(sqlite3_sql(builder.statement), false);
        return {};
    }
    std::vector<std::string> row;
    row.reserve(statusColumnCount);
    for (unsigned i = 0; i < statusColumnCount; ++i) {
        const unsigned char* text = sqlite3_column_text(builder.statement, static_cast<int>(i));
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    return row;
}
