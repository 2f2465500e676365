#include "scan/scansession.h"

#include "fileinfo/fileinfo.h"
#include "scan/digestprefetcher.h"
#include "scan/filescanner.h"
#include "scan/pathio.h"
#include "store/datamodel.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <numeric>

#ifdef _WIN32
#include <QFileInfo>
#else
#include <sys/stat.h>
#endif

namespace {

// Writes are grouped; a crash loses at most this much classified work.
constexpr qint64 commitIntervalMs = 1000;

bool vanishedError(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// Whether some root lies within another (or is given twice): only then can the
// walk reach a file twice.
bool rootsOverlap(const std::vector<std::string>& roots)
{
    std::vector<std::string> absolute;
    for (const std::string& root : roots)
        absolute.push_back(FileScanner::absoluteRoot(root));
    for (std::size_t i = 0; i < absolute.size(); ++i) {
        for (std::size_t j = 0; j < absolute.size(); ++j) {
            if (i == j)
                continue;
            const std::string& outer = absolute[i];
            const std::string& inner = absolute[j];
            if (outer == inner)
                return true;
            const std::string prefix = !outer.empty() && outer.back() == '/' ? outer : outer + '/';
            if (inner.compare(0, prefix.size(), prefix) == 0)
                return true;
        }
    }
    return false;
}

// Paths waiting for a hashing thread before the walk waits for them: enough to
// keep the walk well ahead, a few megabytes at most.
constexpr std::size_t pendingPathLimit = 65536;
// Vanished files the deletion pass gathers before it marks them.
constexpr std::size_t vanishedBatch = 4096;

// How long a stopped scan lets its walk go on counting.
constexpr qint64 walkCountMs = 300;

// How often a walk waited for is looked at: the front end is called back as often.
constexpr unsigned long walkPollMs = 2;

std::string joinLines(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty())
            joined += '\n';
        joined += text;
    }
    return joined;
}

} // namespace

StoredEntry lookAtStoredPath(const std::string& path)
{
    StoredEntry entry;
#ifdef _WIN32
    const QFileInfo info(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    if (info.isSymLink() && !info.exists()) {
        entry.kind = StoredEntry::NotRegular;
        entry.what = "dangling link";
    } else if (!info.exists()) {
        entry.kind = StoredEntry::Gone;
    } else if (info.isFile()) {
        entry.kind = StoredEntry::RegularFile;
    } else {
        entry.kind = StoredEntry::NotRegular;
        entry.what = info.isDir() ? (info.isSymLink() ? "link to directory" : "directory") : "special file";
    }
    return entry;
#else
    struct stat own;
    if (lstatPath(path, own) != 0) {
        if (vanishedError(errno)) {
            entry.kind = StoredEntry::Gone;
        } else if (errno == ELOOP) {
            // A directory above it became a link loop: nothing can stand at
            // this path any more.
            entry.kind = StoredEntry::NotRegular;
            entry.what = "link loop in its directory";
        }
        // Anything else (no permission above it, an I/O error): the system
        // did not say the file is gone, so it stays as it is.
        return entry;
    }
    if (S_ISREG(own.st_mode)) {
        entry.kind = StoredEntry::RegularFile;
        return entry;
    }
    entry.kind = StoredEntry::NotRegular;
    if (S_ISDIR(own.st_mode)) {
        entry.what = "directory";
        return entry;
    }
    if (!S_ISLNK(own.st_mode)) {
        entry.what = specialFileKind(own.st_mode);
        return entry;
    }
    // A link: what it names decides. stat does not open it, so a link to a
    // FIFO or a device cannot make the look wait.
    struct stat named;
    if (statPath(path, named) != 0) {
        if (vanishedError(errno)) {
            entry.what = "dangling link";
        } else if (errno == ELOOP) {
            entry.what = "link loop";
        } else {
            // The link's target cannot be looked at: not known to be gone.
            entry.kind = StoredEntry::Unknown;
            entry.what.clear();
        }
        return entry;
    }
    if (S_ISREG(named.st_mode)) {
        // The walk skips a link to a file of /proc and its kin and never reads
        // it: the record must not keep a digest of what stood there before.
        if (const char* pseudo = pseudoFileSystemAt(path)) {
            entry.what = std::string("link to a file on ") + pseudo;
            return entry;
        }
        entry.kind = StoredEntry::RegularFile;
        return entry;
    }
    entry.what = std::string("link to ") + (S_ISDIR(named.st_mode) ? "directory" : specialFileKind(named.st_mode));
    return entry;
#endif
}

bool pathVanished(const std::string& path)
{
#ifdef _WIN32
    return !QFileInfo::exists(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
#else
    struct stat info;
    return statPath(path, info) != 0 && vanishedError(errno);
#endif
}

ScanSession::ScanSession(DataModel* store, std::vector<std::string> roots, ScanOptions options)
    : store(store), options(options), rootsText(joinLines(roots))
{
    rootsOverlap = ::rootsOverlap(roots);
    walkRoots = std::move(roots);
    if (options.executablesOnly)
        optionsText += "executables-only";
    if (options.writeHashFiles)
        optionsText += optionsText.empty() ? "write-hash-files" : " write-hash-files";
    if (options.includeHidden)
        optionsText += optionsText.empty() ? "include-hidden" : " include-hidden";
    if (options.oneFileSystem)
        optionsText += optionsText.empty() ? "one-file-system" : " one-file-system";
    // In the scan's row, which a signature of the baseline covers: what a
    // quick scan took on trust stays known.
    if (options.quick)
        optionsText += optionsText.empty() ? "quick" : " quick";
    // A failure belongs to the scan it happened in, not to the next one.
    if (store)
        store->clearWriteFailure();
}

ScanSession::~ScanSession()
{
    // The walk task feeds the hashing and uses the scanner: it must end before
    // either does; told to, it ends at its next file.
    abandonWalk = true;
    if (prefetcher)
        prefetcher->stop();
    if (walkStarted)
        walk.waitForFinished();
    finish();
    // A scan stopped while its walk still ran left the scanner to this point.
    // It did not complete, so its drafts go and the old manifests stay: the
    // scanner's own destruction would put the drafts in their place.
    if (scanner)
        scanner->finishManifests(false);
}

void ScanSession::setHashing(std::size_t threads, std::size_t window)
{
    hashThreads = threads;
    hashWindow = window == 0 ? 256 : window;
}

void ScanSession::setWaitingLimit(std::size_t files)
{
    waitingLimit = files == 0 ? 16384 : files;
}

void ScanSession::startWalk()
{
    // A default QFuture counts as started (and finished): the session keeps its own word.
    if (walkStarted)
        return;
    walkStarted = true;
    if (store && !scanId) {
        // Read before this scan adds its own row: what the stopped ones left.
        carried = store->unreportedChanges();
        // Its own transaction, committed now: a scan killed at any later moment
        // is still known to have started and not completed.
        scanId = store->beginScan(rootsText, optionsText);
    }
    startNs = fileClockNow();
    prefetcher = std::make_unique<DigestPrefetcher>(hashThreads, hashWindow, cancel);
    if (options.quick)
        prefetcher->lookOnly();
    DigestPrefetcher* hashing = prefetcher.get();
    FileScanner::Options walking;
    walking.roots = walkRoots;
    walking.executablesOnly = options.executablesOnly;
    walking.writeHashFiles = options.writeHashFiles;
    walking.includeHidden = options.includeHidden;
    walking.oneFileSystem = options.oneFileSystem;
    walking.ownFiles = options.ownFiles;
    walking.excludes = &options.excludes;
    walking.fileSink = [this, hashing](std::string&& path, std::string&& linkTarget) {
        if (abandonWalk.load(std::memory_order_relaxed))
            return false;
        if (rootsOverlap && !seenPaths.insert(path).second)
            return true;
        // A link is looked at again by the deletion pass: what it names may
        // be gone or no file by then, and the pass says so as the one-by-one
        // look always did.
        if (linkTarget.empty())
            walkedFiles.insert(path);
        if (options.listFiles) {
            std::lock_guard<std::mutex> lock(walkMutex);
            listed.push_back(path);
        }
        if (countingOnly.load(std::memory_order_acquire) || !hashing->add(std::move(path), std::move(linkTarget))) {
            // Stopped: the walk only counts what is left, so that the stop can
            // say of how many files. The hashing refuses paths only once
            // countingOnly is set.
            countedAfterStop.fetch_add(1, std::memory_order_relaxed);
        }
        return true;
    };
    walking.issueSink = [this](FileScanner::WalkIssue&& met) {
        std::lock_guard<std::mutex> lock(walkMutex);
        walkIssues.push_back(std::move(met));
    };
    scanner = std::make_unique<FileScanner>(std::move(walking));
    // Digests are written into the manifests while the walk still runs.
    scanner->openManifests();
    FileScanner* worker = scanner.get();
    walk = QtConcurrent::run(QThreadPool::globalInstance(), [worker, hashing] {
        worker->run();
        hashing->close();
    });
}

bool ScanSession::walkFinished() const
{
    return !walkStarted || walk.isFinished();
}

bool ScanSession::stopping() const
{
    return stopRequested || (cancel && cancel->load());
}

void ScanSession::refreshTotal()
{
    if (!prefetcher)
        return;
    // Read before the count: a walk seen finished has added all it will.
    state.walkDone = walkFinished();
    state.total = std::max(state.total, prefetcher->added());
    if (scanner)
        totals.excluded = scanner->excludedEntries();
}

void ScanSession::takeWalkIssues()
{
    std::vector<FileScanner::WalkIssue> met;
    {
        std::lock_guard<std::mutex> lock(walkMutex);
        met.swap(walkIssues);
    }
    for (const FileScanner::WalkIssue& issue : met) {
        switch (issue.kind) {
        case FileScanner::WalkIssue::UnreadableDirectory:
            problem(ScanProblem::UnreadableDirectory, issue.path, issue.error);
            break;
        case FileScanner::WalkIssue::UnreadableEntry:
            problem(ScanProblem::UnreadableFile, issue.path, issue.error);
            break;
        case FileScanner::WalkIssue::Skipped:
            problem(ScanProblem::Skipped, issue.path, issue.error, issue.reason);
            if (store)
                skippedPaths.push_back(issue.path);
            break;
        }
    }
    if (marked)
        markSkippedStoredPaths();
}

void ScanSession::markSkippedStoredPaths()
{
    // The walk and the deletion pass run side by side: an entry swapped for a
    // FIFO after the pass looked at its path, and before the walk did, would
    // otherwise keep its old record until the next scan.
    std::vector<std::string> paths;
    paths.swap(skippedPaths);
    for (const std::string& path : paths) {
        if (storeFailed())
            break;
        const StoredEntry entry = lookAtStoredPath(path);
        if (entry.kind == StoredEntry::Gone || entry.kind == StoredEntry::NotRegular)
            markVanished(path, entry.what);
    }
}

void ScanSession::markDeletedFiles()
{
    if (markingStarted)
        return;
    markingStarted = true;
    takeWalkIssues();
    refreshTotal();
    if (!store) {
        marked = true;
        return;
    }
    // The stored paths are read a batch of vanished ones at a time, in the
    // order of the records, and each batch marked before the read goes on: the
    // store is not written while a read runs over the same table, and a
    // million vanished files never sit in memory at once.
    struct Gone
    {
        std::string path;
        std::string hash;
        std::string sha256;
        std::string what; // what stands there now; empty when nothing does
    };
    std::vector<Gone> vanished;
    bool interrupted = false;
    std::size_t checked = 0;
    std::int64_t after = 0;
    for (bool more = true; more;) {
        more = false;
        vanished.clear();
        const bool read = store->visitLiveRecordsAfter(
            after, after, [&](const std::string& path, const std::string& hash, const std::string& sha256) {
                // A stop is seen within a few thousand looks, not after all of them.
                if ((++checked & 1023) == 0 && stopping()) {
                    interrupted = true;
                    return false;
                }
                // What a rule leaves out is neither looked at nor judged: its record
                // stays exactly as the scan that last saw it left it.
                if (options.excludes.excludesPathOrAncestor(path))
                    return true;
                // Met by this walk as a regular file: it was there a moment ago,
                // and its read will tell if it has gone since.
                if (walkedFiles.contains(path))
                    return true;
                // A stored file replaced by a directory, a FIFO or a link to /dev/null
                // is gone as much as a removed one: left as it was, it would keep its
                // old digest for ever, since the walk never reads such an entry.
                StoredEntry entry = lookAtStoredPath(path);
                if (entry.kind == StoredEntry::Gone || entry.kind == StoredEntry::NotRegular)
                    vanished.push_back({path, hash, sha256, std::move(entry.what)});
                more = vanished.size() >= vanishedBatch;
                return !more;
            });
        refreshTotal();
        if (!read || interrupted)
            return;
        for (const Gone& gone : vanished) {
            if (storeFailed()) {
                more = false;
                break;
            }
            markVanished(gone.path, gone.hash, gone.sha256, gone.what);
        }
    }
    commit(true);
    marked = !storeFailed();
    deletedRecordsPossible = store->hasDeletedRecords();
    if (marked)
        markSkippedStoredPaths();
}

void ScanSession::markVanished(const std::string& path, const std::string& hash, const std::string& sha256,
                               const std::string& what)
{
    beginIfNeeded();
    store->setFileStatus(path, statusWord(FileStatus::Deleted));
    journal("Deleted", path, hash, std::string(), std::string(), what);
    ++totals.newlyDeleted;
    // A file of this digest appearing elsewhere later in this scan is this one, moved.
    vanishedNow.add(hash, path, sha256);
    deletedRecordsPossible = true;
    commit(false);
}

void ScanSession::markVanished(const std::string& path, const std::string& what)
{
    // Paths already "Deleted" are not news; they stay as they are.
    const std::optional<StoredState> stored = store->findStateByPath(path);
    if (!stored || stored->status == statusWord(FileStatus::Deleted))
        return;
    markVanished(path, stored->hash, stored->sha256, what);
}

bool ScanSession::processNext()
{
    if (finished || stopping() || exhausted || storeFailed() || !prefetcher)
        return false;
    takeWalkIssues();
    // While a long file is read, what was classified before it is committed on
    // time: a crash then loses at most a second of work, however long the wait.
    while (inTransaction && !prefetcher->ready()) {
        const qint64 left = commitIntervalMs - sinceCommit.elapsed();
        if (left <= 0) {
            commit(true);
            break;
        }
        prefetcher->waitReady(static_cast<long>(left));
    }
    DigestPrefetcher::Digest digest;
    const DigestPrefetcher::Next next = prefetcher->next(digest);
    refreshTotal();
    if (next == DigestPrefetcher::Next::End) {
        // The walk has ended: what it met last is reported before the end.
        exhausted = true;
        state.walkDone = true;
        takeWalkIssues();
        markDeletedFiles();
        classifyWaiting();
        return false;
    }
    if (next == DigestPrefetcher::Next::Stopped)
        return false;
    lookAhead(digest.path);
    // A quick scan decides here, where the store is, which files it reads.
    std::optional<StoredState> stored;
    const bool lookedOnly = digest.looked;
    const bool kept = lookedOnly && keepUnread(digest, stored);
    // Stopped inside a file: it was not processed.
    if (digest.result == FileReadResult::Stopped)
        return false;
    ++state.done;
    const std::string& path = digest.path;
    if (digest.result == FileReadResult::PseudoFile) {
        // A link in the tree to a file of /proc or /sys: skipped like their directories.
        problem(ScanProblem::Skipped, path, 0, digest.pseudoKind ? digest.pseudoKind : "pseudo file system");
        return true;
    }
    // A socket put in its place answers ENXIO to open.
    if (digest.result == FileReadResult::NotRegular ||
        (digest.result == FileReadResult::OpenFailed && digest.error == ENXIO)) {
        // Turned into a FIFO or a device since the walk looked at it: its
        // stored record is gone as surely as if it had been removed. What
        // stands there is looked at again (without opening it); a regular
        // file back in its place by now is still not what was read.
        problem(ScanProblem::Skipped, path, 0, "no longer a regular file");
        if (store) {
            const StoredEntry entry = lookAtStoredPath(path);
            markVanished(path, entry.kind == StoredEntry::NotRegular ? entry.what : "not a regular file when read");
        }
        return !storeFailed();
    }
    if (digest.result == FileReadResult::OpenFailed && vanishedError(digest.error)) {
        // Gone between the walk and now: no line, no record of a file that is not there.
        if (store)
            markVanished(path, std::string());
        return !storeFailed();
    }
    // The manifest lines are written here, in walk order, only for files processed.
    const std::string hash = kept ? scanner->acceptKnownDigest(path, stored->hash)
                                  : scanner->acceptDigest(path, digest.result, digest.bytes, digest.size);
    const std::string sha256 = kept ? stored->sha256 : sha256Text(digest.sha256);
    if (kept)
        ++totals.notRead;
    else if (digest.result == FileReadResult::Ok && digest.facts.known)
        digest.facts.readStartNs = startNs; // a stamp of a whole, steady read
    state.bytes = scanner->hashedBytes();
    const bool unread = digest.result == FileReadResult::OpenFailed || digest.result == FileReadResult::ReadFailed;
    if (unread)
        problem(ScanProblem::UnreadableFile, path, digest.error);
    else if (digest.result == FileReadResult::Unsteady) {
        problem(ScanProblem::Unsteady, path, 0);
    }
    if (!store)
        return true;

    // One lookup serves the whole file: a quick scan's look asked it already.
    std::optional<StoredState> known = lookedOnly ? std::move(stored) : store->findStateByPath(path);
    if (unread) {
        // What is stored stays as it was: nothing was seen to tell otherwise.
        // A file never stored is recorded, so that it is known to exist.
        if (!known) {
            beginIfNeeded();
            ClassifyHints hints;
            hints.facts = &digest.facts;
            hints.deletedRecordsPossible = deletedRecordsPossible;
            hints.stored = &known;
            classifyFile(*store, path, unreadDigest, hints);
            ++totals.byStatus[static_cast<std::size_t>(FileStatus::New)];
            journal("New", path, unreadDigest);
            commit(false);
        }
        return !storeFailed();
    }
    if (!known && !marked) {
        waitingNew.push_back({path, hash, sha256, std::move(digest.facts)});
        if (waitingNew.size() >= waitingLimit) {
            // Held in memory: past a bound, the pass runs with the walk still
            // going and looks at each stored path the walk has not met yet.
            markDeletedFiles();
            classifyWaiting();
        }
        return !storeFailed();
    }
    classifyTaken(path, hash, sha256, digest.facts, known);
    return !storeFailed();
}

void ScanSession::classifyTaken(const std::string& path, const std::string& hash, const std::string& sha256,
                                const FileFacts& facts, std::optional<StoredState>& known)
{
    beginIfNeeded();
    ClassifyHints hints;
    hints.facts = &facts;
    hints.deletedRecordsPossible = deletedRecordsPossible;
    hints.vanishedNow = &vanishedNow;
    hints.excludes = &options.excludes;
    hints.stored = &known;
    const Classification outcome = classifyFile(*store, path, hash, sha256, hints);
    ++totals.byStatus[static_cast<std::size_t>(outcome.status)];
    switch (outcome.status) {
    case FileStatus::New:
        journal("New", path, hash);
        break;
    case FileStatus::Changed:
        journal("Changed", path, hash, std::string(), outcome.previousHash, joinLines(outcome.attributeChanges));
        break;
    case FileStatus::Altered:
        journal("Altered", path, hash, std::string(), std::string(), joinLines(outcome.attributeChanges));
        break;
    case FileStatus::Renamed:
        // A move counts once: the record this scan marked "Deleted" moved
        // here, so that deletion was no deletion. Its journal entry stays
        // (the journal is only appended to); this one says it replaces it.
        if (vanishedNow.take(hash, outcome.previousPath)) {
            --totals.newlyDeleted;
            journal("Renamed", path, hash, outcome.previousPath, std::string(), supersedesDeleted);
        } else {
            journal("Renamed", path, hash, outcome.previousPath);
        }
        break;
    case FileStatus::Match:
    case FileStatus::Deleted:
        break;
    }
    commit(false);
}

void ScanSession::classifyWaiting()
{
    if (!marked)
        return;
    std::size_t done = 0;
    for (WaitingFile& file : waitingNew) {
        if (stopping() || storeFailed())
            break;
        // Nothing was stored at the path when it was taken, and the pass only
        // marks what is stored.
        std::optional<StoredState> none;
        classifyTaken(file.path, file.hash, file.sha256, file.facts, none);
        ++done;
    }
    waitingNew.erase(waitingNew.begin(), waitingNew.begin() + static_cast<std::ptrdiff_t>(done));
    // Held for the pass only: the memory goes back once they are stored.
    if (waitingNew.empty())
        std::vector<WaitingFile>().swap(waitingNew);
}

bool ScanSession::storeHoldsLiveRecords()
{
    bool any = false;
    std::int64_t last = 0;
    const bool read =
        store->visitLiveRecordsAfter(0, last, [&any](const std::string&, const std::string&, const std::string&) {
            any = true;
            return false;
        });
    // A store that could not be read has its pass run at once, to fail there.
    return any || !read;
}

void ScanSession::lookAhead(const std::string& path)
{
    if (!store)
        return;
    if (statesAhead > 0) {
        --statesAhead;
        return;
    }
    // The stored states of this file and of the ready ones after it are read in
    // one statement, where the store would pay a round trip for each.
    const std::size_t most = store->stateBatchSize();
    if (most == 0)
        return;
    aheadPaths.clear();
    aheadPaths.push_back(path);
    prefetcher->readyPaths(aheadPaths, most - 1);
    store->prefetchStates(aheadPaths);
    statesAhead = aheadPaths.size() - 1;
}

bool ScanSession::keepUnread(DigestPrefetcher::Digest& digest, std::optional<StoredState>& stored)
{
    digest.looked = false;
    if (store) {
        stored = store->findStateByPath(digest.path);
        if (stored && digest.facts.known && unchangedSinceRead(*stored, digest.facts)) {
            // What a stat does not tell is as stored: any change to it would
            // have moved the change time.
            digest.facts.security = stored->attributes.security;
            digest.facts.ownerName = stored->attributes.ownerName;
            digest.facts.groupName = stored->attributes.groupName;
            digest.facts.readStartNs = stored->stamp.readStartNs;
            digest.result = FileReadResult::Ok;
            return true;
        }
    }
    if (!readBuffer)
        readBuffer.reset(new unsigned char[FileReadChunk]);
    std::string linkTarget = std::move(digest.facts.linkTarget);
    // As a hashing thread starts: nothing of the look stands for the read (a
    // file that cannot be opened has no facts).
    digest.facts = FileFacts();
    ReadControl control;
    control.cancel = cancel;
    control.facts = &digest.facts;
    control.pseudoKind = &digest.pseudoKind;
    digest.result =
        digestFile(digest.path, digest.bytes, &digest.sha256, digest.size, digest.error, readBuffer.get(), control);
    digest.facts.linkTarget = std::move(linkTarget);
    return false;
}

void ScanSession::drive(ScanObserver& observer)
{
    if (classifyingStarted || finished)
        return;
    startWalk();
    if (observer.waitsForWalk()) {
        // Nothing is taken meanwhile: the walk must not wait for room.
        if (prefetcher)
            prefetcher->setPendingLimit(0);
        // Called at least once, so that a front end can stop a scan whose walk
        // ends at once.
        do {
            if (!observer.walking(state)) {
                // Stopped before anything was marked or classified: the walk
                // ends at its next file, and the drafts of the manifests are dropped.
                abandonWalk = true;
                requestStop();
                walk.waitForFinished();
                finish();
                return;
            }
            if (!walk.isFinished())
                QThread::msleep(walkPollMs);
        } while (!walk.isFinished());
        refreshTotal();
        observer.walked(state);
    }
    classifyingStarted = true;
    // From here on this thread takes digests, so the walk may wait for room.
    if (prefetcher && !walk.isFinished())
        prefetcher->setPendingLimit(pendingPathLimit);
    // The walk was waited for, or the store holds nothing for the pass to look
    // at: no file need wait for it. Otherwise it runs at a point the tree alone
    // decides (the last digest taken, or the bound of waiting files), never one
    // the threads' timing does: the journal, and every listing drawn from it,
    // keeps one order for one tree.
    if (observer.waitsForWalk() || !store || !storeHoldsLiveRecords())
        markDeletedFiles();
    observer.classifying(state);
    // How often a waiting front end is called back: often enough to paint and
    // to see a Cancel at once.
    constexpr long waitSliceMs = 20;
    for (;;) {
        bool stop = false;
        while (!nextReady()) {
            if (!observer.waiting(state)) {
                stop = true;
                break;
            }
            if (inTransaction && sinceCommit.elapsed() >= commitIntervalMs)
                commit(true);
            prefetcher->waitReady(waitSliceMs);
        }
        if (stop) {
            requestStop();
            break;
        }
        if (!processNext() || !observer.fileProcessed(state))
            break;
    }
    finish();
}

bool ScanSession::completed() const
{
    return marked && exhausted && waitingNew.empty() && !storeFailed();
}

void ScanSession::finish()
{
    if (finished)
        return;
    finished = true;
    // Every file the finished walk found was taken, whether or not the end of
    // the list was asked for once more.
    if (!exhausted && prefetcher && walkFinished() && state.done == prefetcher->added() && !stopping()) {
        exhausted = true;
        refreshTotal();
    }
    // No digest is wanted any more. A walk still running only counts the files
    // left, for a moment, so that a stopped scan can tell of how many it stopped.
    countingOnly.store(true, std::memory_order_release);
    if (prefetcher)
        prefetcher->stop();
    // Taken, never classified: a stop came before the deletion pass had run.
    // The next scan finds them again.
    state.done -= std::min(state.done, waitingNew.size());
    if (classifyingStarted && prefetcher) {
        QElapsedTimer waited;
        waited.start();
        while (!walk.isFinished() && waited.elapsed() < walkCountMs)
            QThread::msleep(2);
        if (!walk.isFinished())
            abandonWalk.store(true, std::memory_order_relaxed);
        state.walkDone = walk.isFinished();
        state.total = std::max(state.total, prefetcher->added() + countedAfterStop.load());
    }
    if (walkFinished())
        takeWalkIssues();
    // The states read ahead answer for this scan's files only.
    if (store)
        store->prefetchStates({});
    if (store && scanId) {
        beginIfNeeded();
        ScanTotals ended;
        ended.state = storeFailed() ? ScanState::Failed : completed() ? ScanState::Completed : ScanState::Interrupted;
        ended.found = state.total;
        ended.processed = state.done;
        ended.newFiles = totals.count(FileStatus::New);
        ended.matched = totals.count(FileStatus::Match);
        ended.changed = totals.count(FileStatus::Changed);
        ended.altered = totals.count(FileStatus::Altered);
        ended.renamed = totals.count(FileStatus::Renamed);
        ended.deleted = totals.newlyDeleted;
        ended.unreadable = totals.unreadable;
        if (ended.state == ScanState::Completed && options.baselineSet)
            store->setBaselineSet(*options.baselineSet);
        store->endScan(scanId, ended);
    }
    commit(true);
    // A walk still running (a scan stopped while walking) keeps its scanner
    // until the destructor has waited for it.
    if (!walkFinished())
        return;
    if (scanner)
        totals.excluded = scanner->excludedEntries();
    prefetcher.reset();
    // Only a whole scan replaces the manifests.
    if (scanner)
        manifestFailures = scanner->finishManifests(completed());
    scanner.reset();
}

bool ScanSession::storeFailed() const
{
    // A failed read is as bad as a failed write: a stored path the scan could not
    // see would pass unmarked.
    return store && (store->writeFailed() || store->readFailed());
}

std::string ScanSession::errorMessage() const
{
    return store ? store->errorMessage() : std::string();
}

void ScanSession::journal(const char* action, const std::string& path, const std::string& hash,
                          const std::string& oldPath, const std::string& oldHash, const std::string& detail)
{
    if (scanId)
        store->recordChange(scanId, changeEntry(action, path, hash, oldPath, oldHash, detail));
}

void ScanSession::problem(ScanProblem::Kind kind, const std::string& path, int error, const std::string& reason)
{
    if (kind == ScanProblem::UnreadableFile || kind == ScanProblem::UnreadableDirectory)
        ++totals.unreadable;
    else if (kind == ScanProblem::Skipped)
        ++totals.skipped;
    ++problemsSeen;
    if (problemList.size() < maxProblems)
        problemList.push_back({kind, path, error, reason});
}

void ScanSession::requestStop()
{
    stopRequested = true;
    if (prefetcher)
        prefetcher->stop();
}

bool ScanSession::nextReady() const
{
    return finished || stopping() || exhausted || !prefetcher || prefetcher->ready();
}

void ScanSession::beginIfNeeded()
{
    if (store && !inTransaction) {
        inTransaction = store->beginTransaction();
        sinceCommit.start();
    }
}

void ScanSession::commit(bool force)
{
    if (store && inTransaction && (force || sinceCommit.elapsed() >= commitIntervalMs)) {
        store->commitTransaction();
        inTransaction = false;
    }
}
