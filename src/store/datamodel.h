#pragma once

#include "store/journal.h"
#include "store/storehosts.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileInfo;
class SQLBuilder;

// The one interface through which the rest of the program reads and writes the
// baseline database. A store is created, used and destroyed on one thread (the
// GUI thread in the window, the main thread in veska-cli).
// What a scan needs to know of a stored path to classify the file found there.
struct StoredState
{
    std::string hash;
    std::string status;
};

class DataModel : public StoreHosts
{
public:
    virtual ~DataModel() = default;

    // Stored records whose current digest is hash.
    virtual std::vector<std::unique_ptr<FileInfo>> findFilesByHash(const std::string& hash) = 0;
    // The stored record at path, or null.
    virtual std::unique_ptr<FileInfo> findFileByPath(const std::string& path) = 0;
    virtual std::vector<std::string> getFilePaths() = 0;
    virtual void addFile(const FileInfo& record, const std::string& hash) = 0;
    // Writes the record back over the row stored under its own path.
    virtual void updateFile(const FileInfo& record) = 0;
    virtual void setFileStatus(std::string path, std::string status) = 0;
    virtual std::vector<std::string> getStatusHeaders() = 0;
    virtual std::vector<int> getStatusColumnWeights() = 0;
    virtual int getStatusColumnCount() = 0;
    // Prepares the status query for the given words (all files for none) into builder.
    virtual bool statusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses) = 0;
    // The next row of the prepared status query; empty at the end.
    virtual std::vector<std::string> nextStatusRow(SQLBuilder& builder) = 0;
    virtual std::vector<std::string> getDetailHeaders() = 0;
    virtual int getDetailColumnCount() = 0;
    virtual std::vector<int> getDetailColumnWeights() = 0;
    virtual std::string getDescription() = 0;

    // --- Beyond the record operations: what a caller needs to trust the store.

    // Writes the record over the row stored under storedPath, so that a record
    // can move to a new path (a renamed file).
    virtual void updateFileAt(const FileInfo& record, const std::string& storedPath) = 0;
    // The "Deleted" record with digest hash that a file appearing at path has
    // moved from, or null: one with the same file name first, then the first by
    // path.
    virtual std::unique_ptr<FileInfo> findDeletedByHash(const std::string& hash, const std::string& path) = 0;
    // A stored record whose path equals path up to ASCII letter case, for file
    // systems whose names ignore case; null when none.
    virtual std::unique_ptr<FileInfo> findFileByPathIgnoringCase(const std::string& path) = 0;
    // True when the database file was opened and is an SQLite database.
    virtual bool isOpen() const = 0;
    // True when the store can write; a write-protected file opens read-only.
    virtual bool canWrite() const = 0;
    // The file the store keeps its data in, as an absolute path, so that a scan
    // of the directory that holds it passes it over; empty for a store kept
    // elsewhere (a server) or in memory.
    virtual std::string localFile() const { return std::string(); }
    // Where the store tells a person what it waits for (another program's scan
    // of the same baseline); a store that never waits so long says nothing.
    virtual void setNotice(std::function<void(const std::string&)> notice) { (void)notice; }
    // SQLite's reason for the last failure (opening or a statement); empty when none.
    virtual std::string errorMessage() const = 0;
    // True once a read has failed (a corrupt page, a lock held past the busy
    // timeout): what the finders answered since may be incomplete.
    virtual bool readFailed() const = 0;
    // True once any write has failed since the store was opened or the flag was reset.
    virtual bool writeFailed() const = 0;
    // Forgets earlier read and write failures (a new scan starts clean).
    virtual void clearWriteFailure() = 0;
    // Groups the following writes into one transaction; commit makes them durable.
    virtual bool beginTransaction() = 0;
    virtual bool commitTransaction() = 0;

    // --- The lean forms of what a scan asks for every file. Each has a plain
    // form built on the record operations above; a store answers them directly.

    // The digest text and status stored at path; nothing when nothing is stored there.
    virtual std::optional<StoredState> findStateByPath(const std::string& path);
    // The record at path now holds digest hash, keeps previousHash as its
    // previous digest, and is "Changed".
    virtual void setChangedContent(const std::string& path, const std::string& hash, const std::string& previousHash);
    // Calls visit with the path and digest of every stored record that is not
    // "Deleted", until it answers false. False when the read failed.
    virtual bool visitLiveRecords(const std::function<bool(const std::string& path, const std::string& hash)>& visit);
    // Whether any stored record is "Deleted": without one, no file can be a renamed one.
    virtual bool hasDeletedRecords();
    // The status query with its rows in byte order of the path, read from an
    // index where the store has one; read with nextStatusRow.
    virtual bool statusListing(SQLBuilder& builder, const std::vector<std::string>& statuses);

    // --- The scan journal.

    // False for a database written before the journal existed and opened for
    // reading only; such a database has no history to show.
    virtual bool hasJournal() = 0;
    // Records the start of a scan; answers its id, or 0 when it could not be written.
    virtual std::int64_t beginScan(const std::string& roots, const std::string& options) = 0;
    virtual void recordChange(std::int64_t scan, const JournalEntry& entry) = 0;
    virtual void endScan(std::int64_t scan, const ScanTotals& totals) = 0;
    // Changes newest first, optionally since a time (same form as the entries'
    // times; empty for all) and only of one path (as the file's path or its old one).
    virtual std::vector<JournalEntry> history(const std::string& since, const std::string* path) = 0;
    // What scans that did not complete recorded since the last one that did.
    virtual UnreportedChanges unreportedChanges() = 0;

    // --- The File Status table over a large store (types in store/statusrows.h).
    // A store that cannot answer these (a test double) answers ok = false.

    struct StatusRowQuery;
    struct StatusRow;
    struct StatusRowIds;
    struct StatusCounts;
    // Adds the indexes the table's sorts and filters read, on a writable store;
    // false when the store is read-only, keeps no such indexes (a server shared
    // by many hosts) or the indexes could not be made.
    virtual bool prepareStatusRows(int sortColumn);
    // The ids of the rows the query selects, in its order.
    virtual StatusRowIds statusRowIds(const StatusRowQuery& query);
    // The rows of the given ids, in the same order; an id no longer stored
    // gives a row with id 0.
    virtual std::vector<StatusRow> statusRows(const std::vector<std::int64_t>& ids);
    // How many stored files carry each status text, in one grouped query.
    virtual StatusCounts statusCounts();
};

enum class StoreMode {
    ReadWrite, // creates a missing database, gives it the current schema
    ReadOnly   // never writes, not even the schema: for listings and lookups
};

// Where the store and the hashing write their diagnostic lines: standard output
// unless a front end chooses otherwise (null silences them).
void setDiagnosticStream(std::FILE* stream);
std::FILE* diagnosticStream();
