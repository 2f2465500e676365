#pragma once

#include "scan/classifier.h"
#include "scan/digestprefetcher.h"
#include "scan/excluderules.h"
#include "scan/filescanner.h"
#include "scan/walkedpaths.h"
#include "store/journal.h"
#include "store/storedbaseline.h"

#include <QElapsedTimer>
#include <QFuture>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class DataModel;

struct ScanOptions
{
    bool executablesOnly = false;
    bool writeHashFiles = false;
    bool includeHidden = false; // also dot-named files and directories
    bool oneFileSystem = false; // stay on each root's file system: mount points are skipped
    // The store's own files (its SQLite database), by path: never scanned, nor
    // the side files SQLite keeps beside them (-wal, -shm, -journal).
    std::vector<std::string> ownFiles;
    // What the scan leaves out (none by default): the walk neither enters nor
    // reads what they exclude, and the deletion pass leaves a stored record
    // they exclude exactly as it is. The session counts hits on its own copy.
    ExcludeRules excludes;
    // The set to store as the baseline's own (roots, rules, walk options) when
    // the scan completes: written in the transaction that journals its end, so
    // that a scan stopped or failed leaves the set before it in place.
    std::optional<BaselineSet> baselineSet;
    // Keep the walk's whole list of paths for files(): for tests and tools that
    // look at it; a scan itself holds only the paths in flight.
    bool listFiles = false;
    // A quick scan: a file whose stat shows it as its last read left it (see
    // unchangedSinceRead, scan/classifier.h) is not read; its stored digests
    // stand and it is Match. Every other file is read as in a full scan. The
    // scan's options in the journal say "quick".
    bool quick = false;
};

// Counts of one scan's outcome, by the status each scanned file's record got.
struct ScanCounts
{
    std::array<std::size_t, StatusCount> byStatus{};
    std::size_t newlyDeleted = 0; // stored paths that became "Deleted" in this scan
    std::size_t unreadable = 0;   // files that could not be read, and directories that could not be listed
    std::size_t skipped = 0;      // entries never read: special files, dangling links, link loops, links to
                                  // directories, pseudo file systems, mount points (one file system)
    std::size_t excluded = 0;     // entries the walk left out by a rule (an excluded directory counts once)
    std::size_t notRead = 0;      // a quick scan's files unchanged since their last read, not read

    std::size_t count(FileStatus status) const { return byStatus[static_cast<std::size_t>(status)]; }
};

struct ScanProgress
{
    std::size_t done = 0;    // files hashed and classified
    std::size_t total = 0;   // files found by the walk so far
    std::uint64_t bytes = 0; // bytes hashed so far
    bool walkDone = false;   // total is final
};

// Something a scan could not do as asked, to be told to the user.
struct ScanProblem
{
    enum Kind {
        UnreadableFile,      // the file could not be opened or read: its record was left as it was
        UnreadableDirectory, // the directory could not be listed: nothing below it was scanned
        Unsteady,            // the file kept changing while it was read
        Skipped              // not a regular file or directory (FIFO, socket, device, dangling link,
                             // link to a directory, mount point with oneFileSystem,
                             // link loop, pseudo file system): never opened for reading
    };
    Kind kind;
    std::string path;
    int error = 0;      // the system's error number, 0 for Unsteady
    std::string reason; // Skipped: what the entry is ("FIFO", "socket", "dangling link", ...)
};

class ScanSession;

// What a front end does while a scan runs: the window, veska-cli, the tests
// and the benchmarks each hand one to ScanSession::drive, so that none repeats
// another's loop.
class ScanObserver
{
public:
    virtual ~ScanObserver() = default;
    // True: the whole walk ends before the deletion pass and the first file,
    // so that the total is final from the start (the window's dialog counts
    // to it). Otherwise files are classified while the walk still finds more.
    virtual bool waitsForWalk() const { return false; }
    // Once as a walk waited for starts, then every few milliseconds while it
    // runs (the window keeps painting here); false stops the scan before
    // anything is marked or classified.
    virtual bool walking(const ScanProgress& progress)
    {
        (void)progress;
        return true;
    }
    // Once a walk waited for has ended, before the deletion pass.
    virtual void walked(const ScanProgress& progress) { (void)progress; }
    // Once, before the first file is classified.
    virtual void classifying(const ScanProgress& progress) { (void)progress; }
    // After each file; false stops the scan before the next one.
    virtual bool fileProcessed(const ScanProgress& progress) = 0;
    // Every few milliseconds while the next file is still being read (a large
    // file, a slow disk): the window keeps painting here. False stops the scan.
    virtual bool waiting(const ScanProgress& progress)
    {
        (void)progress;
        return true;
    }
};

// One scan of a list of roots into a store, shared by the window, veska-cli,
// the tests and the benchmarks: drive() runs it whole, telling an observer as
// it goes, and is the only way to run one:
//   walk (waited for, or not) -> every file, with the deletion pass -> end
// The walk runs as one task of Qt's global thread pool; every other step,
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

    // Hashing threads and digests in flight, before drive (0: the defaults).
    void setHashing(std::size_t threads, std::size_t window);
    // How many files not stored may wait for the deletion pass before it runs
    // with the walk unfinished (0: the default), before drive.
    void setWaitingLimit(std::size_t files);
    // A flag that stops the scan as an observer's false does, watched by the
    // reading thread too, so that it may be raised from a signal handler. Set before drive.
    void setCancelFlag(const std::atomic<bool>* flag) { cancel = flag; }

    // The whole scan: the walk, the deletion pass, every file, then the end:
    // how the scan ended is journaled (completed only when the deletion pass
    // ran whole and every file the finished walk found was processed) and the
    // manifests are closed. Runs once; a session stopped early is not run again.
    //
    // The deletion pass marks "Deleted" every stored path whose entry the
    // system says is gone or is no longer a regular file (nor a link to one):
    // a directory, FIFO, socket, device, dangling link, link loop, link to any
    // of these. The journal names what stands there now. It looks with lstat
    // and stat only, never opening anything; a path it cannot look at is left
    // as it is. A stored path the walk of this scan met as a regular file is
    // not looked at again. The pass runs once the last digest is taken, or
    // sooner when many files wait for it: a file not stored under its own path
    // waits, since it may be one the pass finds vanished and moved. With
    // nothing stored, or a walk waited for, it runs first.
    void drive(ScanObserver& observer);

    // Known for certain once drive() has returned.
    bool completed() const;

    // The walk's files, each path once, in walk order, when the options ask
    // for the list (listFiles); complete once the walk has finished.
    const std::vector<std::string>& files() const { return listed; }
    const ScanProgress& progress() const { return state; }
    const ScanCounts& counts() const { return totals; }
    // The scan's rules with the hits of its walk, final once drive() has returned.
    const ExcludeRules& excludeRules() const { return options.excludes; }
    // Problems in the order met; at most maxProblems are kept, problemCount() counts all.
    const std::vector<ScanProblem>& problems() const { return problemList; }
    std::size_t problemCount() const { return problemsSeen; }
    static constexpr std::size_t maxProblems = 1000;
    // Changes recorded by earlier scans that were stopped before they completed,
    // since the last one that did: this scan reports them too. Known once the
    // walk has started (from walking() or classifying() on).
    const UnreportedChanges& unreported() const { return carried; }
    // The manifests ("voscan.txt") that could not be written and why, known after drive().
    const std::vector<FileScanner::ManifestFailure>& manifestsNotWritten() const { return manifestFailures; }
    // The number the journal gave this scan; 0 before the walk starts, or without a store.
    std::int64_t scanNumber() const { return scanId; }
    bool quick() const { return options.quick; }
    // True when a write to the store failed during the scan; errorMessage() tells why.
    bool storeFailed() const;
    std::string errorMessage() const;

private:
    // Records the scan in the journal and starts the walk and the hashing.
    void startWalk();
    bool walkFinished() const;
    // The deletion pass (see drive). A stop ends it early, and the scan is then not complete.
    void markDeletedFiles();
    // Hashes and classifies the next file in walk order; false when none is
    // left, when the scan was stopped or when the store has failed.
    bool processNext();
    // The store's part of a file taken: its classification and journal entry.
    // known is what the store holds at path, asked for already.
    void classifyTaken(const std::string& path, const std::string& hash, const std::string& sha256,
                       const FileFacts& facts, std::optional<StoredState>& known);
    // The files that waited for the deletion pass, once it has run.
    void classifyWaiting();
    // Whether the store holds a record not "Deleted": only then has the
    // deletion pass anything to look at.
    bool storeHoldsLiveRecords();
    // Whether processNext() would answer without waiting for a digest.
    bool nextReady() const;
    // Called with each digest's path as it is taken: where the store batches
    // lookups, asks it for the states of this path and the ready ones after it.
    void lookAhead(const std::string& path);
    // Stops the scan before the next file, and the read of the current one
    // between two chunks; processNext() answers false from then on.
    void requestStop();
    // Commits what was classified, journals how the scan ended and closes the
    // manifests. Safe to call twice.
    void finish();
    void beginIfNeeded();
    // Commits when a second has passed since the transaction began, or always when forced.
    void commit(bool force);
    void journal(const char* action, const std::string& path, const std::string& hash,
                 const std::string& oldPath = std::string(), const std::string& oldHash = std::string(),
                 const std::string& detail = std::string());
    void problem(ScanProblem::Kind kind, const std::string& path, int error, const std::string& reason = std::string());
    // The file at path is gone, what now stands there (empty: nothing): its
    // stored record, if any and not yet so, becomes "Deleted".
    void markVanished(const std::string& path, const std::string& what);
    void markVanished(const std::string& path, const std::string& hash, const std::string& sha256,
                      const std::string& what);
    // Reports what the walk met since the last call, in the walk's order.
    void takeWalkIssues();
    // Stored live paths the walk skipped that are gone or no longer regular
    // files become "Deleted" (once the deletion pass has run).
    void markSkippedStoredPaths();
    void refreshTotal();
    bool stopping() const;
    // A quick scan's file, looked at only: whether its stored digests stand
    // (the digest's facts are then complete); otherwise the file is read here,
    // on this thread, and the digest filled as a hashing thread would have.
    // Either way stored is what the store holds at the path.
    bool keepUnread(DigestPrefetcher::Digest& digest, std::optional<StoredState>& stored);

    DataModel* store;
    std::vector<std::string> walkRoots;
    std::unique_ptr<FileScanner> scanner; // made as the walk starts
    ScanOptions options;
    std::string rootsText;
    std::string optionsText;
    QFuture<void> walk;
    bool walkStarted = false;
    std::size_t hashThreads = 0;
    std::size_t hashWindow = 256;
    // The walk hands its files and issues over from its own thread.
    std::unique_ptr<DigestPrefetcher> prefetcher;
    std::mutex walkMutex;
    std::vector<FileScanner::WalkIssue> walkIssues; // met, not yet reported
    std::vector<std::string> listed;                // the walk's files, when listFiles
    // Roots that overlap reach some files twice; only then are paths remembered.
    bool rootsOverlap = false;
    std::unordered_set<std::string> seenPaths; // the walk's thread only
    WalkedPaths walkedFiles;                   // met by the walk as regular files (not links)
    // Taken before the deletion pass ran and not stored under their path.
    struct WaitingFile
    {
        std::string path;
        std::string hash;
        std::string sha256;
        FileFacts facts;
    };
    std::vector<WaitingFile> waitingNew;
    std::size_t waitingLimit = 16384;
    bool exhausted = false; // every file the walk found was taken
    bool classifyingStarted = false;
    bool markingStarted = false;
    std::atomic<bool> countingOnly{false}; // stopped: the walk counts, nothing is hashed
    std::atomic<bool> abandonWalk{false};  // the walk ends at its next file
    std::atomic<std::size_t> countedAfterStop{0};
    bool deletedRecordsPossible = true;
    std::vector<std::string> aheadPaths;   // the last batch of paths whose states were asked for
    std::size_t statesAhead = 0;           // digests after the current one that the last batch covers
    VanishedPaths vanishedNow;             // marked "Deleted" by this scan and not moved since
    std::vector<std::string> skippedPaths; // skipped by the walk, not yet checked against the store
    ScanProgress state;
    ScanCounts totals;
    UnreportedChanges carried;
    std::vector<ScanProblem> problemList;
    std::vector<FileScanner::ManifestFailure> manifestFailures;
    std::size_t problemsSeen = 0;
    std::int64_t scanId = 0;
    // When the scan started (ns since the epoch, the clock file times are
    // taken from): kept with the stamp of each file it reads.
    std::int64_t startNs = 0;
    std::unique_ptr<unsigned char[]> readBuffer; // a quick scan's reads on this thread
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

// What stands at a stored path now, as the deletion pass judges it.
struct StoredEntry
{
    enum Kind {
        Unknown,     // the system would not say (no permission): left as it is
        RegularFile, // a regular file or a link to one: the walk reads it
        Gone,        // nothing there (ENOENT, ENOTDIR)
        NotRegular   // something else stands there: see what
    };
    Kind kind = Unknown;
    // NotRegular: "directory", "FIFO", "socket", "character device", "dangling
    // link", "link loop", "link to directory", "link to character device", ...
    std::string what;
};
// Looks at path with lstat, then stat for a link, and nothing else: no entry is
// opened, so none can make the look wait.
StoredEntry lookAtStoredPath(const std::string& path);
