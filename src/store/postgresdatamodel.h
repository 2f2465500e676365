#pragma once

#include "store/datamodel.h"
#include "store/fielddigest.h"
#include "store/postgrestext.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The store on a PostgreSQL server, where the baselines of many hosts live side
// by side. A store is bound to one host (a row of the hosts table) and every
// query it runs sees that host's rows only. Owns its libpq connection; used by
// one thread at a time (libpq allows a connection to change threads between
// calls, never to be used from two at once).
//
// Writes of a scan are sent in libpq's pipeline mode and their results read in
// batches, so a baseline does not wait one round trip per statement; a read
// that needs its answer waits for the writes sent before it.
//
// Nothing waits on the server without a limit: the connection gets
// connect_timeout seconds (10 unless the URI or PGCONNECT_TIMEOUT says
// otherwise), a statement that sees no byte move for its stall limit fails, and
// once the stop flag is set every wait ends within a second, the statement
// cancelled, the connection given up if the server does not answer by then.
// Two scans of one host take turns: the second waits for the first.
class PostgresDataModel : public DataModel
{
public:
    // uri: any libpq connection URI. host: the host's name in the store; empty
    // for this machine (its host name). stop: set (from any thread or a signal
    // handler) to end every wait on the server, the connection's included.
    PostgresDataModel(const std::string& uri, StoreMode mode, const std::string& host = std::string(),
                      const std::atomic<bool>* stop = nullptr);
    ~PostgresDataModel() override;
    PostgresDataModel(const PostgresDataModel&) = delete;
    PostgresDataModel& operator=(const PostgresDataModel&) = delete;

    // Seconds a statement may go without a byte from the server before the
    // store gives up: VESKA_PG_STALL_SECONDS when set to a positive number,
    // else fallback. A store starts with the fallback 120 (a scan's commit may
    // keep the server silent a long time); setStallLimit() gives another one,
    // still overridden by the environment.
    static int stallSeconds(int fallback = 120);
    void setStallLimit(int seconds) override { stallLimit = stallSeconds(seconds > 0 ? seconds : 120); }
    // Where the store tells what it waits for (another scan of its host); by
    // default the diagnostic stream.
    void setNotice(std::function<void(const std::string&)> notice) override { noticeSink = std::move(notice); }

    std::vector<std::unique_ptr<FileInfo>> findFilesByHash(const std::string& hash) override;
    std::unique_ptr<FileInfo> findFileByPath(const std::string& path) override;
    std::vector<std::string> getFilePaths() override;
    void addFile(const FileInfo& record, const std::string& hash) override;
    void updateFile(const FileInfo& record) override;
    void setFileStatus(std::string path, std::string status) override;
    std::vector<std::string> getStatusHeaders() override;
    std::vector<int> getStatusColumnWeights() override;
    int getStatusColumnCount() override { return 6; }
    bool statusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses) override;
    std::vector<std::string> nextStatusRow(SQLBuilder& builder) override;
    std::vector<std::string> getDetailHeaders() override;
    int getDetailColumnCount() override { return 4; }
    std::vector<int> getDetailColumnWeights() override;
    std::string getDescription() override { return "PostgreSQL DataModel"; }

    void updateFileAt(const FileInfo& record, const std::string& storedPath) override;
    std::unique_ptr<FileInfo> findDeletedByHash(const std::string& hash, const std::string& path,
                                                const std::string& sha256) override;
    std::unique_ptr<FileInfo> findFileByPathIgnoringCase(const std::string& path) override;
    bool isOpen() const override { return connection != nullptr; }
    bool canWrite() const override { return connection != nullptr && !readOnly; }
    std::string errorMessage() const override;
    std::string errorDetails() const override;
    bool readFailed() const override { return readFailure; }
    bool writeFailed() const override { return writeFailure; }
    void clearWriteFailure() override;
    bool beginTransaction() override;
    bool commitTransaction() override;

    std::optional<StoredState> findStateByPath(const std::string& path) override;
    std::size_t stateBatchSize() const override;
    void prefetchStates(const std::vector<std::string>& paths) override;
    bool visitLiveRecords(const LiveRecordVisitor& visit) override;
    bool visitLiveRecordsAfter(std::int64_t after, std::int64_t& last, const LiveRecordVisitor& visit) override;
    bool hasDeletedRecords() override;

    bool hasJournal() override { return connection != nullptr; }
    std::int64_t beginScan(const std::string& roots, const std::string& options) override;
    void recordChange(std::int64_t scan, const JournalEntry& entry) override;
    void endScan(std::int64_t scan, const ScanTotals& totals) override;
    bool visitHistory(const std::string& since, const std::string* path, const JournalVisitor& visit) override;
    UnreportedChanges unreportedChanges() override;
    std::optional<std::vector<JournalScan>> scans(const std::string& since) override;
    JournalPage changes(const JournalFilter& filter) override;

    bool prepareStatusRows(int sortColumn) override;
    StatusRowIds statusRowIds(const StatusRowQuery& query) override;
    std::vector<StatusRow> statusRows(const std::vector<std::int64_t>& ids) override;
    bool visitStatusRows(const StatusRowQuery& query, const StatusRowVisitor& visit) override;
    StatusCounts statusCounts() override;

    std::optional<std::vector<HostSummary>> hosts() override;

    std::optional<BaselineSet> baselineSet() override;
    void setBaselineSet(const BaselineSet& set) override;

    // --- What a signature covers, and the signatures (store/postgressigned.cpp).
    bool keepsSignatures() override { return connection != nullptr && signaturesStored; }
    std::string signedHostName() const override { return host; }
    bool beginConsistentRead() override;
    void endConsistentRead() override;
    bool beginSigning() override;
    bool visitCoveredRecords(const std::function<bool(const CoveredRecord&)>& visit) override;
    bool visitCoveredScans(const std::function<bool(const CoveredScan&)>& visit) override;
    bool visitJournalChain(const std::function<bool(const ChainedEntry&)>& visit) override;
    std::optional<BaselineSignature> latestSignature() override;
    bool addSignature(const BaselineSignature& signature) override;

    const std::string& hostName() const { return host; }
    std::int64_t hostId() const { return hostRow; }

    // The schema version this program writes and reads.
    static const char* schemaVersion();

private:
    using Params = std::vector<std::pair<std::string, bool>>; // value, binary (a path)

    void open(const std::string& uri, StoreMode mode);
    bool connectTo(const std::vector<std::pair<std::string, std::string>>& options);

    // How long a wait may go on: a statement's answer is given up after
    // stallLimit seconds without progress; a lock held by another scan is waited
    // for as long as that scan runs.
    enum class Wait { Answer, Lock };
    using Clock = std::chrono::steady_clock;
    // One slice (at most 100 ms) of waiting for libpq's socket, its input read
    // when it came. False when the wait was given up (the connection with it).
    bool waitSocket(bool writing, Wait wait, Clock::time_point& lastProgress);
    bool keepWaiting(Wait wait, Clock::time_point lastProgress);
    // Sends what libpq holds; false when the connection failed or was given up.
    bool flushOutput(Wait wait = Wait::Answer);
    // The next result, waited for without blocking; null at a statement's end,
    // and when the connection failed or was given up.
    postgres::Result nextResult(Wait wait = Wait::Answer);
    // Runs one statement outside the pipeline; its last result (null on failure).
    postgres::Result exec(const std::string& sql, const std::vector<std::string>& values = {});
    void sendCancel();
    // Ends the connection for good, reason the store's error.
    void abandon(const std::string& reason);
    std::string connectionError() const;
    // A failed statement's reason: the server's, or the connection's when no result came.
    std::string reasonOf(const PGresult* result) const;
    // Takes the host's scan lock, waiting (and saying so) while another scan holds it.
    bool lockHostForScan();
    void notice(const std::string& text);
    bool createSchema();
    // From version 7 to 8, inside createSchema's transaction and under its lock.
    bool upgradeToVersion8();
    // Gives the entries journaled before version 8 their chain digests, each
    // host's in the order of their ids.
    bool chainExistingEntries();
    // Runs a read and hands its rows to visit one at a time (libpq's single-row
    // mode, results in binary form), until visit answers false. False when the
    // read failed.
    bool streamRows(const std::string& sql, const std::function<bool(const PGresult*)>& visit);
    // The same with the statement's own parameters ($1 is not then the host's id).
    bool streamRows(const std::string& sql, const Params& params, const std::function<bool(const PGresult*)>& visit);
    bool readActions();
    bool bindHost(StoreMode mode);
    // Runs a statement and answers its rows (all columns as bytes); waits for
    // the pipelined writes first. Null on failure (kept as a read failure).
    postgres::Result query(const std::string& sql, const Params& params, bool isWrite = false,
                           Wait wait = Wait::Answer);
    // Sends a write without waiting for its result, after the batched writes.
    void queue(const std::string& sql, const Params& params);
    // Sends a statement into the pipeline: prepared once per connection, or
    // planned afresh each time when its best plan depends on the tables' sizes.
    enum class Plan { Prepared, Fresh };
    void send(const std::string& sql, const Params& params, Plan plan = Plan::Prepared);
    // Whether a write may be sent now; marks the write failure when not.
    bool writable();
    // Sends the batched new files, status words and journal entries as
    // multi-row statements.
    void flushBatch();
    // Reads the results of every statement sent so far.
    void drainPending();
    // Ends the pipeline: everything sent has run (or failed) afterwards.
    void settle();
    void consumeResult(bool isWrite);
    void fail(const std::string& reason, bool isWrite);
    void failFromConnection(bool isWrite);
    bool execSimple(const char* sql);
    std::vector<std::unique_ptr<FileInfo>> recordsFrom(postgres::Result result);
    void writeRow(const FileInfo& record, const std::string& storedPath, bool movePath);
    bool prepareListing(SQLBuilder& builder, const std::vector<std::string>& statuses);
    // The statement of a status query selecting columns (of files f and
    // hashes h), its parameters set; nullopt when it can select no row.
    std::optional<std::string> statusRowsStatement(const StatusRowQuery& request, const std::string& columns,
                                                   Params& params) const;
    std::string hostParam() const { return std::to_string(hostRow); }
    // The record columns of a select from files f joined with hashes h: the
    // named properties, then the attributes, stamp and SHA-256 (NULL where an
    // older store read as it is has none).
    const std::string& recordSelect() const;
    const std::string& attributeSelect() const;
    // Which of the later columns files has, by the versions that added them
    // (0: none, 1: the attributes and stamp, 2: and the SHA-256, 3: and the read start).
    int storedColumns() const;

    PGconn* connection = nullptr;
    const std::atomic<bool>* stopFlag = nullptr;
    bool stopNoticed = false;
    bool cancelSent = false;
    Clock::time_point stopSeen;
    std::string abandonReason;        // why the connection was given up; empty while it was not
    int stallLimit = stallSeconds();  // seconds an answer may take without a byte moving
    std::vector<std::string> secrets; // never in a message
    std::function<void(const std::string&)> noticeSink;
    bool scanLockHeld = false;
    bool scanEnded = false; // the scan lock is let go once the scan's end is committed
    std::string host;
    bool hostNamed = false; // given by the caller rather than this machine's own name
    std::int64_t hostRow = 0;
    std::string lastError;
    bool readOnly = false;
    bool readFailure = false;
    bool writeFailure = false;
    bool inTransaction = false;
    bool pipelined = false;
    std::size_t sent = 0;                             // statements sent into the pipeline, ever
    std::size_t pending = 0;                          // statements sent whose results are not read yet
    std::map<std::string, std::string> preparedNames; // write texts prepared on the server, by text

    // New files, status words and journal entries, gathered for multi-row
    // statements (text array literals without their braces). A scan then costs
    // the server a few statements per few hundred files rather than up to three
    // per file. A batch is sent as new files, then status words, then journal
    // entries: a word set before its path was added sends the batch first, and
    // the journal only reads what the others wrote. Every other statement is
    // sent after the batch, so the writes keep the order of the calls.
    struct Batch
    {
        std::size_t files = 0;
        std::size_t entries = 0;
        std::vector<std::string> fileColumns;  // one list per record key
        std::vector<std::string> entryColumns; // action, path, scan, old path, digest, old digest
        std::vector<std::string> statusPaths;  // status words set, one per path, in call order
        std::vector<std::string> statusWords;
        std::unordered_map<std::string, std::size_t> statusOf; // position of a path in statusPaths
    };
    Batch batch;
    std::map<std::string, std::string> actionIds; // the actions table: id text by action

    // The status listings handed out, by the builder that asked for them.
    struct Listing
    {
        postgres::Result rows;
        int next = 0;
    };
    std::map<const SQLBuilder*, Listing> listings;

    // The states of the last batch of paths prefetchStates() read, nullopt for
    // a path with no row; a path leaves it when this store writes it (or the
    // transaction the answers were read in is rolled back), and is then looked
    // up alone. Bounded by one batch: the server, not this store, holds the rest.
    std::unordered_map<std::string, std::optional<StoredState>> prefetched;
    // Takes path out of the prefetched states: its row is being written.
    void forgetPrefetched(const std::string& path)
    {
        if (!prefetched.empty())
            prefetched.erase(path);
    }
    // Whether historys has its detail column: a version-4 store read as it is has not.
    bool journalDetail = true;
    // Whether files has the attribute and stamp columns: a version-4 or -5
    // store read as it is has not.
    bool attributesStored = true;
    // Whether the baselineset table exists: a store older than version 7 read
    // as it is has none.
    bool baselineSetStored = true;
    // Whether files has the SHA-256 column: a store older than version 8 read
    // as it is has not.
    bool sha256Stored = true;
    // Whether files has the ReadStartNs column: a store older than version 9
    // read as it is has not.
    bool readStartStored = true;
    // Whether the journal's chain and the signatures table exist (version 8 on).
    bool signaturesStored = true;
    bool consistentRead = false; // a read transaction of beginConsistentRead is open
    // The digest of the last journal entry of the host, known while this
    // store holds the host's scan lock within one transaction.
    std::optional<Sha256Bytes> chainHead;
};
