#pragma once

#include "scan/classifier.h"
#include "store/journal.h"

#include <QElapsedTimer>
#include <QFuture>

#include <array>
#include <atomic>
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
    bool includeHidden = false; // also dot-named files and directories
};

// Counts of one scan's outcome, by the status each scanned file's record got.
struct ScanCounts
{
    std::array<std::size_t, StatusCount> byStatus{};
    std::size_t newlyDeleted = 0; // stored paths that became "Deleted" in this scan
    std::size_t unreadable = 0;   // files that could not be read, and directories that could not be listed
    std::size_t skipped = 0;      // entries never read: special files, dangling links, link loops, pseudo file systems

    std::size_t count(FileStatus status) const { return byStatus[static_cast<std::size_t>(status)]; }
};

struct ScanProgress
{
    std::size_t done = 0;    // files hashed and classified
    std::size_t total = 0;   // files found by the walk
    std::uint64_t bytes = 0; // bytes hashed so far
};

// Something a scan could not do as asked, to be told to the user.
struct ScanProblem
{
    enum Kind {
        UnreadableFile,      // the file could not be opened or read: its record was left as it was
        UnreadableDirectory, // the directory could not be listed: nothing below it was scanned
        Unsteady,            // the file kept changing while it was read
        Skipped              // not a regular file or directory (FIFO, socket, device, dangling link,
                             // link loop, pseudo file system): never opened for reading
    };
    Kind kind;
    std::string path;
    int error = 0;      // the system's error number, 0 for Unsteady
    std::string reason; // Skipped: what the entry is ("FIFO", "socket", "dangling link", ...)
};

// One scan of a list of roots into a store, shared by the window and veska-cli:
//   startWalk() -> (walkFinished()) -> markDeletedFiles() -> processNext()... -> finish()
// The walk runs as one task of Qt's global thread pool; every other call,
// and every use of the store, happens on the thread that made the session.
// Writes are grouped into transactions committed at least once a second; every
// status change is journaled in the same transaction as the change itself.
class ScanSession
{
public:
    ScanSession(DataModel* store, std::vector<std::string> roots, ScanOptions options);
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // Records the scan in the journal and starts the walk.
    void startWalk();
    bool walkFinished() const;
    void waitForWalk();

    // Marks "Deleted" every stored path whose file the system says is gone,
    // anywhere on disk; a path it cannot look at is left as it is.
    void markDeletedFiles();

    // The files to process: the walk's, each path once, in walk order.
    const std::vector<std::string>& files() const { return found; }
    // Hashes and classifies the next file in walk order; false when none is
    // left or when the store has failed (the scan must stop: see storeFailed()).
    bool processNext();
    // Whether processNext() would answer without waiting for a digest, so that
    // an event loop can keep turning while a large file is read.
    bool nextReady() const;
    // Stops the scan before the next file, and the read of the current one
    // between two chunks; processNext() answers false from then on.
    void requestStop();
    // A flag that does what requestStop() does, watched by the reading thread
    // too, so that it may be raised from a signal handler. Set before hashing starts.
    void setCancelFlag(const std::atomic<bool>* flag) { cancel = flag; }
    // Runs processNext() to the end; progress is called after every file and
    // may answer false to stop before the next one (cancel).
    void run(const std::function<bool(const ScanProgress&)>& progress);

    // Commits what was classified, journals how the scan ended (completed only
    // when every file found was processed) and closes the manifests. Safe to call twice.
    void finish();
    bool completed() const;

    const ScanProgress& progress() const { return state; }
    const ScanCounts& counts() const { return totals; }
    // Problems in the order met; at most maxProblems are kept, problemCount() counts all.
    const std::vector<ScanProblem>& problems() const { return problemList; }
    std::size_t problemCount() const { return problemsSeen; }
    static constexpr std::size_t maxProblems = 1000;
    // Changes recorded by earlier scans that were stopped before they completed,
    // since the last one that did: this scan reports them too.
    const UnreportedChanges& unreported() const { return carried; }
    // The manifests ("voscan.txt") that could not be written, known after finish().
    const std::vector<std::string>& manifestsNotWritten() const { return manifestFailures; }
    // True when a write to the store failed during the scan; errorMessage() tells why.
    bool storeFailed() const;
    std::string errorMessage() const;

private:
    void beginIfNeeded();
    // Commits when a second has passed since the transaction began, or always when forced.
    void commit(bool force);
    void journal(const char* action, const std::string& path, const std::string& hash,
                 const std::string& oldPath = std::string(), const std::string& oldHash = std::string());
    void problem(ScanProblem::Kind kind, const std::string& path, int error, const std::string& reason = std::string());
    // The file at path is gone: its stored record, if any and not yet so, becomes "Deleted".
    void markVanished(const std::string& path);

    DataModel* store;
    std::unique_ptr<FileScanner> scanner;
    std::string rootsText;
    std::string optionsText;
    QFuture<void> walk;
    std::vector<std::string> found;
    // Declared after the list it reads, so that it stops before the list goes.
    std::unique_ptr<DigestPrefetcher> prefetcher;
    ScanProgress state;
    ScanCounts totals;
    UnreportedChanges carried;
    std::vector<ScanProblem> problemList;
    std::vector<std::string> manifestFailures;
    std::size_t problemsSeen = 0;
    std::int64_t scanId = 0;
    QElapsedTimer sinceCommit;
    bool inTransaction = false;
    bool marked = false;
    bool stopRequested = false;
    const std::atomic<bool>* cancel = nullptr;
    bool finished = false;
};

// Whether the system says nothing exists at path (ENOENT, ENOTDIR): a path it
// cannot look at (no permission) is not gone.
bool pathVanished(const std::string& path);
