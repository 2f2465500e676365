#pragma once

#include "store/datamodel.h"
#include "store/fielddigest.h"
#include "store/statement.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// The store on one SQLite database file. Owns its connection and the statements
// it prepares once and reuses with bound values. Used by one thread at a time
// (SQLite's multi-thread mode: no connection shared by two threads at once).
class SQLiteDataModel : public DataModel
{
public:
    // A second program on the same database (the window and a scheduled
    // veska-cli run), or a second connection of this one, waits this long for
    // a lock instead of failing at once.
    static constexpr int BusyTimeoutMs = 10000;

    explicit SQLiteDataModel(const std::string& name, StoreMode mode = StoreMode::ReadWrite);
    ~SQLiteDataModel() override;
    SQLiteDataModel(const SQLiteDataModel&) = delete;
    SQLiteDataModel& operator=(const SQLiteDataModel&) = delete;
    // The file opened: its directory resolved on disk, then its own name
    // (":memory:" for a private in-memory store); empty when nothing was opened.
    const std::string& fileName() const { return openedFile; }
    // True when opening read-only found a database of another program, or one
    // without a single table: not a baseline of this one.
    bool foreignFile() const { return foreign; }

    std::vector<std::unique_ptr<FileInfo>> findFilesByHash(const std::string& hash) override;
    std::unique_ptr<FileInfo> findFileByPath(const std::string& path) override;
    std::vector<std::string> getFilePaths() override;
    void addFile(const FileInfo& record, const std::string& hash) override;
    void updateFile(const FileInfo& record) override;
    void setFileStatus(std::string path, std::string status) override;
    std::vector<std::string> getStatusHeaders() override { return statusHeaders; }
    std::vector<int> getStatusColumnWeights() override { return statusColumnWeights; }
    int getStatusColumnCount() override { return static_cast<int>(statusColumnCount); }
    bool statusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses) override;
    std::vector<std::string> nextStatusRow(SQLBuilder& builder) override;
    std::vector<std::string> getDetailHeaders() override { return detailHeaders; }
    int getDetailColumnCount() override { return static_cast<int>(detailColumnCount); }
    std::vector<int> getDetailColumnWeights() override { return detailColumnWeights; }
    std::string getDescription() override { return "SQLite DataModel"; }

    void updateFileAt(const FileInfo& record, const std::string& storedPath) override;
    std::unique_ptr<FileInfo> findDeletedByHash(const std::string& hash, const std::string& path,
                                                const std::string& sha256) override;
    std::unique_ptr<FileInfo> findFileByPathIgnoringCase(const std::string& path) override;
    bool isOpen() const override { return connection != nullptr; }
    bool canWrite() const override { return connection != nullptr && !readOnly; }
    std::string localFile() const override;
    std::string errorMessage() const override { return lastError; }
    bool readFailed() const override { return readFailure; }
    bool writeFailed() const override { return writeFailure; }
    void clearWriteFailure() override
    {
        writeFailure = false;
        readFailure = false;
    }
    bool beginTransaction() override;
    bool commitTransaction() override;

    bool hasJournal() override;
    std::int64_t beginScan(const std::string& roots, const std::string& options) override;
    void recordChange(std::int64_t scan, const JournalEntry& entry) override;
    void endScan(std::int64_t scan, const ScanTotals& totals) override;
    bool visitHistory(const std::string& since, const std::string* path, const JournalVisitor& visit) override;
    UnreportedChanges unreportedChanges() override;
    std::optional<std::vector<JournalScan>> scans(const std::string& since) override;
    JournalPage changes(const JournalFilter& filter) override;
    // This machine, its file count and its latest scan.
    std::optional<std::vector<HostSummary>> hosts() override;

    std::optional<BaselineSet> baselineSet() override;
    void setBaselineSet(const BaselineSet& set) override;

    // --- What a signature covers, and the signatures (store/sqlitesigned.cpp).
    bool keepsSignatures() override;
    std::string signedHostName() const override { return std::string(); }
    bool beginConsistentRead() override;
    void endConsistentRead() override;
    bool beginSigning() override { return beginTransaction(); }
    bool visitCoveredRecords(const std::function<bool(const CoveredRecord&)>& visit) override;
    bool visitCoveredScans(const std::function<bool(const CoveredScan&)>& visit) override;
    bool visitJournalChain(const std::function<bool(const ChainedEntry&)>& visit) override;
    std::optional<BaselineSignature> latestSignature() override;
    bool addSignature(const BaselineSignature& signature) override;

    std::optional<StoredState> findStateByPath(const std::string& path) override;
    bool visitLiveRecords(const LiveRecordVisitor& visit) override;
    bool visitLiveRecordsAfter(std::int64_t after, std::int64_t& last, const LiveRecordVisitor& visit) override;
    bool hasDeletedRecords() override;

    // Hash ids: each digest text is stored once; answers the id as decimal text,
    // or the empty text when the digest could not be stored.
    std::string findOrAddHash(const std::string& hash);
    std::string addHash(const std::string& hash);

protected:
    struct ScratchTag
    {
    };
    // A private database of this process only, removed when the store is
    // destroyed: a copy of source's database (brought to the current schema),
    // or, without source, an empty one with the schema. error is set when it
    // could not be made; the store is then not open.
    SQLiteDataModel(ScratchTag, SQLiteDataModel* source, std::string& error);

private:
    enum Prepared {
        FindHash,
        InsertHash,
        FilesByHash,
        FileByPath,
        DeletedByName,
        DeletedByHash,
        FileByPathNoCase,
        InsertFile,
        UpdateFile,
        UpdateFileAt,
        SetStatus,
        BeginScan,
        RecordChange,
        EndScan,
        History,
        HistoryOfPath,
        Unreported,
        StateByPath,
        HasDeleted,
        PreparedCount
    };

    void describeColumns();
    void open(const std::string& name, StoreMode mode);
    void upgradeSchema();
    bool upgradeToJournal();
    bool upgradeToJournalDetail();
    bool upgradeToAttributes();
    bool upgradeToBaselineSet();
    // Version 8 in one transaction: the SHA-256 column.
    bool upgradeToVersion8();
    bool upgradeToReadStart();
    // Whether the baselineset table exists (schema version 7).
    bool hasBaselineSetTable();
    void writeBaselineSet(const BaselineSet& set);
    // Runs the statements as one transaction: a database is at the version
    // before or after them, never between.
    // step, when given, runs after all but the last statement (the one that sets
    // the version), inside the same transaction; its failure undoes them all.
    bool upgradeInOneTransaction(const char* const* statementTexts, std::size_t count,
                                 const std::function<bool()>& step = {});
    // Gives the entries journaled before version 8 their chain digests, in
    // the order of their ids.
    bool chainExistingEntries();
    // The digest the next journal entry follows: the last entry's.
    bool readChainHead();
    // Whether the journal has its detail column (schema version 5).
    bool hasJournalDetail() const;
    void readOlderColumnsAsEmpty();
    // The SHA-256 column of files f as a select names it; "NULL" in a file
    // older than version 8 read as it is.
    std::string sha256Column() const;
    void createIndexes();
    // The reusable statement for one of the store's fixed texts; null without a connection.
    Statement* prepared(Prepared which);
    std::string preparedText(Prepared which) const;
    std::string journalText(Prepared which) const;
    // Steps a write statement to its end; a failure is kept and reported to callers.
    bool runWrite(Statement& statement);
    std::vector<std::unique_ptr<FileInfo>> recordsFrom(Statement& statement, std::size_t maxRows);
    // The record columns of a select: the named properties, then the attributes.
    std::vector<std::string> selectedColumns() const;
    std::unique_ptr<FileInfo> firstRecord(Statement& statement);
    bool execute(const char* sql);
    void fail(const std::string& sqlText, bool isWrite);
    void updateRow(const FileInfo& record, const std::string& storedPath, bool movePath);
    bool prepareStatusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses);

    std::vector<std::string> statusHeaders;
    std::vector<std::string> detailHeaders;
    std::vector<std::string> columns;
    // The attribute and stamp columns (storedattributes.h), read after the
    // named properties; "NULL" in place of one an older file lacks.
    std::vector<std::string> attributeColumns;
    std::vector<int> statusColumnWeights;
    std::vector<int> detailColumnWeights;
    sqlite3* connection = nullptr;
    unsigned statusColumnCount = 0;
    unsigned detailColumnCount = 0;

    std::vector<Statement> statements; // by Prepared, compiled when first used
    std::string lastError;
    std::string openedFile;
    bool readOnly = false;
    bool foreign = false;
    bool readFailure = false;
    bool writeFailure = false;
    bool inTransaction = false;
    int journal = -1;               // whether the journal's tables exist: unknown (-1), no, yes
    mutable int journalDetail = -1; // whether historys has its detail column: unknown (-1), no, yes
    int baselineTable = -1;         // whether the baselineset table exists: unknown (-1), no, yes
    int signatureTables = -1;       // whether the signatures table and the chain exist: unknown (-1), no, yes
    bool consistentRead = false;    // a read transaction of beginConsistentRead is open
    // The digest of the last journal entry, known while this store holds the
    // write transaction it read it in; the next entry follows it.
    std::optional<Sha256Bytes> chainHead;
    bool writeAheadLog = false; // switched on for a scan, off again on closing

    // --- The File Status table (store/sqlitestatusrows.cpp).
public:
    bool prepareStatusRows(int sortColumn) override;
    std::unique_ptr<StatusIndexJob> statusIndexJob(int sortColumn) override;
    StatusRowIds firstStatusRowIds(const StatusRowQuery& query, std::size_t count) override;
    StatusRowIds statusRowIds(const StatusRowQuery& query) override;
    std::vector<StatusRow> statusRows(const std::vector<std::int64_t>& ids) override;
    bool visitStatusRows(const StatusRowQuery& query, const StatusRowVisitor& visit) override;
    StatusCounts statusCounts() override;

private:
    StatusRowIds statusRowIdsByDigest(const StatusRowQuery& query);
    // The ids a statement over files answers in its first column, its WHERE bound from query.
    StatusRowIds readRowIds(const std::string& text, const StatusRowQuery& query);
    // The statements that make the indexes a sort reads, in the order made.
    std::vector<std::string> statusIndexStatements(int sortColumn) const;
    bool readDigestRanks();
    Statement statusBlock; // the rows of one block of ids, prepared once
    // The rank of each digest id in digest text order (0: none), kept between
    // sorts while no connection has written since (data_version, total_changes).
    struct DigestRanks
    {
        std::vector<std::uint32_t> byId;                            // dense ids
        std::vector<std::pair<std::int64_t, std::uint32_t>> sorted; // sparse ids
        std::int64_t largestId = 0;
        std::int64_t dataVersion = -1;
        std::int64_t changes = -1;
        std::size_t count = 0;
    } digestRanks;
};

// Runs the embedded schema script on a freshly created, empty database.
void runSchemaScript(sqlite3* connection);
