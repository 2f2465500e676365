#pragma once

#include "scan/classifier.h"

#include <QElapsedTimer>
#include <QFuture>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DataModel;
class DigestPrefetcher;
class FileScanner;

struct ScanOptions
{
    bool executablesOnly = false;
    bool writeHashFiles = false;
};

// Counts of one scan's outcome, by the status each scanned file's record got.
struct ScanCounts
{
    std::array<std::size_t, StatusCount> byStatus{};
    std::size_t newlyDeleted = 0; // stored paths that became "Deleted" in this scan

    std::size_t count(FileStatus status) const { return byStatus[static_cast<std::size_t>(status)]; }
};

struct ScanProgress
{
    std::size_t done = 0;    // files hashed and classified
    std::size_t total = 0;   // files found by the walk
    std::uint64_t bytes = 0; // bytes hashed so far
};

// One scan of a list of roots into a store, shared by the window and veska-cli:
//   startWalk() -> (walkFinished()) -> markDeletedFiles() -> processNext()... -> finish()
// The walk runs as one task of Qt's global thread pool; every other call,
// and every use of the store, happens on the thread that made the session.
// Writes are grouped into transactions committed at least once a second.
class ScanSession
{
public:
    ScanSession(DataModel* store, std::vector<std::string> roots, ScanOptions options);
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    void startWalk();
    bool walkFinished() const;
    void waitForWalk();

    // Marks "Deleted" every stored path whose file is gone, anywhere on disk.
    void markDeletedFiles();

    const std::vector<std::string>& files() const { return found; }
    // Hashes and classifies the next file in walk order; false when none is left.
    bool processNext();
    // Runs processNext() to the end; progress is called after every file and
    // may answer false to stop before the next one (cancel).
    void run(const std::function<bool(const ScanProgress&)>& progress);

    // Commits what was classified and closes the manifests. Safe to call twice.
    void finish();

    const ScanProgress& progress() const { return state; }
    const ScanCounts& counts() const { return totals; }
    // True when a write to the store failed during the scan; errorMessage() tells why.
    bool storeFailed() const;
    std::string errorMessage() const;

private:
    void beginIfNeeded();
    // Commits when a second has passed since the transaction began, or always when forced.
    void commit(bool force);

    DataModel* store;
    std::unique_ptr<FileScanner> scanner;
    QFuture<void> walk;
    std::vector<std::string> found;
    // Declared after the list it reads, so that it stops before the list goes.
    std::unique_ptr<DigestPrefetcher> prefetcher;
    ScanProgress state;
    ScanCounts totals;
    QElapsedTimer sinceCommit;
    bool inTransaction = false;
    bool finished = false;
};
