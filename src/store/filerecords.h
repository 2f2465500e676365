#pragma once

// The stored records: what a scan looks up, adds and marks, and what the two
// tables take their headers and weights from.

#include "fileinfo/fileinfo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileInfo;
class SQLBuilder;

// What a scan needs to know of a stored path to classify the file found there.
struct StoredState
{
    std::string hash;
    std::string status;
    // Not known (known == false) for a row stored before they were kept.
    FileAttributes attributes;
    FileStamp stamp;
    std::string sha256; // empty for a row stored without one
};

class FileRecords
{
public:
    virtual ~FileRecords() = default;

    // Stored records whose current digest is hash. A caller that pairs files
    // by content compares their sha256() too, where both sides hold one.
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
    // Prepares the status query for the given words (all files for none) into
    // builder, in the store's own order; the File Status table and the status
    // listing read ordered blocks through StatusListing instead.
    virtual bool statusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses) = 0;
    // The next row of the prepared status query; empty at the end.
    virtual std::vector<std::string> nextStatusRow(SQLBuilder& builder) = 0;
    virtual std::vector<std::string> getDetailHeaders() = 0;
    virtual int getDetailColumnCount() = 0;
    virtual std::vector<int> getDetailColumnWeights() = 0;
    virtual std::string getDescription() = 0;

    // Writes the record over the row stored under storedPath, so that a record
    // can move to a new path (a renamed file).
    virtual void updateFileAt(const FileInfo& record, const std::string& storedPath) = 0;
    // The "Deleted" record with digest hash that a file appearing at path has
    // moved from, or null: one with the same file name first, then the first by
    // path. Where sha256 is given (not empty), a record holding another SHA-256
    // is none of them: equal SHA-1 digests alone do not make equal contents.
    virtual std::unique_ptr<FileInfo> findDeletedByHash(const std::string& hash, const std::string& path,
                                                        const std::string& sha256) = 0;
    // A stored record whose path equals path up to ASCII letter case, for file
    // systems whose names ignore case; null when none.
    virtual std::unique_ptr<FileInfo> findFileByPathIgnoringCase(const std::string& path) = 0;

    // What a scan asks for every file, without building a whole record.

    // The digest text, status, attributes and stamp stored at path; nothing
    // when nothing is stored there.
    virtual std::optional<StoredState> findStateByPath(const std::string& path) = 0;
    // How many paths prefetchStates() reads in one statement; 0 where a lookup
    // of one path costs as little (in-process) and prefetching is not done.
    virtual std::size_t stateBatchSize() const { return 0; }
    // Reads the states of paths, whose findStateByPath() calls are about to
    // come, in one statement rather than one round trip each, and answers those
    // calls from them until the next prefetch (none: the answers are dropped,
    // as a scan does at its end) or the end of the scan. Only the answers of
    // this batch are kept; a path written since it was read, or not among
    // them, is looked up alone. Duplicate paths are allowed.
    virtual void prefetchStates(const std::vector<std::string>& paths) { (void)paths; }
    // Calls visit with the path, digest and SHA-256 (empty where none is
    // stored) of every stored record that is not "Deleted", until it answers
    // false. False when the read failed.
    using LiveRecordVisitor =
        std::function<bool(const std::string& path, const std::string& hash, const std::string& sha256)>;
    virtual bool visitLiveRecords(const LiveRecordVisitor& visit) = 0;
    // The same in the order of the records' ids, from the first id above after
    // (0: from the first record); last is set to the id of each record read.
    // A caller that stops the visit to write takes it up again after last.
    virtual bool visitLiveRecordsAfter(std::int64_t after, std::int64_t& last, const LiveRecordVisitor& visit) = 0;
    // Whether any stored record is "Deleted": without one, no file can be a renamed one.
    virtual bool hasDeletedRecords() = 0;
};
