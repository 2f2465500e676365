#include "scan/scansession.h"

#include "fileinfo/fileinfo.h"
#include "scan/digestprefetcher.h"
#include "scan/filescanner.h"
#include "scan/pathio.h"
#include "store/datamodel.h"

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

// Keeps the first occurrence of every path, in order: repeated or nested roots
// reach some files twice, and a file must be classified once per scan.
void dropRepeatedPaths(std::vector<std::string>& paths)
{
    std::vector<std::uint32_t> order(paths.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return paths[a] < paths[b]; });
    std::vector<bool> repeated(paths.size(), false);
    bool any = false;
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (paths[order[i]] == paths[order[i - 1]])
            repeated[order[i]] = any = true;
    }
    if (!any)
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (repeated[i])
            continue;
        // Moving a string onto itself empties it.
        if (kept != i)
            paths[kept] = std::move(paths[i]);
        ++kept;
    }
    paths.resize(kept);
}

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
    : store(store), scanner(std::make_unique<FileScanner>()), rootsText(joinLines(roots))
{
    scanner->executablesOnly = options.executablesOnly;
    scanner->writeHashFiles = options.writeHashFiles;
    scanner->includeHidden = options.includeHidden;
    scanner->roots = std::move(roots);
    if (options.executablesOnly)
        optionsText += "executables-only";
    if (options.writeHashFiles)
        optionsText += optionsText.empty() ? "write-hash-files" : " write-hash-files";
    if (options.includeHidden)
        optionsText += optionsText.empty() ? "include-hidden" : " include-hidden";
    // A failure belongs to the scan it happened in, not to the next one.
    if (store)
        store->clearWriteFailure();
}

ScanSession::~ScanSession()
{
    // The walk task uses the scanner; it must end before the scanner does.
    if (walk.isStarted())
        walk.waitForFinished();
    finish();
}

void ScanSession::startWalk()
{
    if (store && !scanId) {
        // Read before this scan adds its own row: what the stopped ones left.
        carried = store->unreportedChanges();
        // Its own transaction, committed now: a scan killed at any later moment
        // is still known to have started and not completed.
        scanId = store->beginScan(rootsText, optionsText);
    }
    FileScanner* worker = scanner.get();
    walk = QtConcurrent::run(QThreadPool::globalInstance(), [worker] { worker->run(); });
}

bool ScanSession::walkFinished() const
{
    return !walk.isStarted() || walk.isFinished();
}

void ScanSession::waitForWalk()
{
    if (walk.isStarted())
        walk.waitForFinished();
}

void ScanSession::markDeletedFiles()
{
    waitForWalk();
    marked = true;
    found = scanner->takeFiles();
    dropRepeatedPaths(found);
    for (const FileScanner::WalkIssue& met : scanner->walkIssues) {
        switch (met.kind) {
        case FileScanner::WalkIssue::UnreadableDirectory:
            problem(ScanProblem::UnreadableDirectory, met.path, met.error);
            break;
        case FileScanner::WalkIssue::UnreadableEntry:
            problem(ScanProblem::UnreadableFile, met.path, met.error);
            break;
        case FileScanner::WalkIssue::Skipped:
            problem(ScanProblem::Skipped, met.path, met.error, met.reason);
            break;
        }
    }
    state = ScanProgress();
    state.total = found.size();
    // Hashing starts now and overlaps with the marking below.
    if (!found.empty())
        prefetcher = std::make_unique<DigestPrefetcher>(found, 64, cancel);
    if (!store)
        return;
    for (const std::string& path : store->getFilePaths()) {
        if (store->writeFailed())
            break;
        if (pathVanished(path))
            markVanished(path);
    }
    commit(true);
}

void ScanSession::markVanished(const std::string& path)
{
    std::unique_ptr<FileInfo> before(store->findFileByPath(path));
    // Paths already "Deleted" are not news; they stay as they are.
    if (!before || before->getStatus() == statusWord(FileStatus::Deleted))
        return;
    beginIfNeeded();
    store->setFileStatus(path, statusWord(FileStatus::Deleted));
    journal("Deleted", path, before->getFileHash());
    ++totals.newlyDeleted;
    commit(false);
}

bool ScanSession::processNext()
{
    if (finished || stopRequested || (cancel && *cancel) || state.done >= found.size() || storeFailed())
        return false;
    const std::string& path = found[state.done];
    // Files are read and hashed ahead on a thread of their own; the manifest
    // lines are written here, in walk order, only for files actually processed.
    if (!prefetcher)
        prefetcher = std::make_unique<DigestPrefetcher>(found, 64, cancel);
    const DigestPrefetcher::Digest digest = prefetcher->take(state.done);
    ++state.done;

    if (digest.result == FileReadResult::Stopped) {
        // Stopped inside the file: it was not processed.
        --state.done;
        return false;
    }
    // A socket put in its place answers ENXIO to open.
    if (digest.result == FileReadResult::NotRegular ||
        (digest.result == FileReadResult::OpenFailed && digest.error == ENXIO)) {
        // Turned into a FIFO or a device since the walk looked at it.
        problem(ScanProblem::Skipped, path, 0, "no longer a regular file");
        return true;
    }
    if (digest.result == FileReadResult::OpenFailed && vanishedError(digest.error)) {
        // Gone between the walk and now: no line, no record of a file that is not there.
        if (store)
            markVanished(path);
        return !storeFailed();
    }
    const std::string hash = scanner->acceptDigest(path, digest.result, digest.bytes, digest.size);
    state.bytes = scanner->hashedBytes();
    const bool unread = digest.result == FileReadResult::OpenFailed || digest.result == FileReadResult::ReadFailed;
    if (unread)
        problem(ScanProblem::UnreadableFile, path, digest.error);
    else if (digest.result == FileReadResult::Unsteady) {
        problem(ScanProblem::Unsteady, path, 0);
    }
    if (!store)
        return true;

    beginIfNeeded();
    if (unread) {
        // What is stored stays as it was: nothing was seen to tell otherwise.
        // A file never stored is recorded, so that it is known to exist.
        std::unique_ptr<FileInfo> stored(store->findFileByPath(path));
        if (!stored) {
            classifyFile(*store, path, unreadDigest);
            ++totals.byStatus[static_cast<std::size_t>(FileStatus::New)];
            journal("New", path, unreadDigest);
        }
    } else {
        const Classification outcome = classifyFile(*store, path, hash);
        ++totals.byStatus[static_cast<std::size_t>(outcome.status)];
        switch (outcome.status) {
        case FileStatus::New:
            journal("New", path, hash);
            break;
        case FileStatus::Changed:
            journal("Changed", path, hash, std::string(), outcome.previousHash);
            break;
        case FileStatus::Renamed:
            journal("Renamed", path, hash, outcome.previousPath);
            break;
        case FileStatus::Match:
        case FileStatus::Deleted:
            break;
        }
    }
    commit(false);
    return !storeFailed();
}

void ScanSession::run(const std::function<bool(const ScanProgress&)>& progress)
{
    while (processNext()) {
        if (progress && !progress(state))
            break;
    }
}

bool ScanSession::completed() const
{
    return marked && state.done >= found.size() && !storeFailed();
}

void ScanSession::finish()
{
    if (finished)
        return;
    finished = true;
    if (store && scanId) {
        beginIfNeeded();
        ScanTotals ended;
        ended.state = storeFailed() ? ScanState::Failed : completed() ? ScanState::Completed : ScanState::Interrupted;
        ended.found = found.size();
        ended.processed = state.done;
        ended.newFiles = totals.count(FileStatus::New);
        ended.matched = totals.count(FileStatus::Match);
        ended.changed = totals.count(FileStatus::Changed);
        ended.renamed = totals.count(FileStatus::Renamed);
        ended.deleted = totals.newlyDeleted;
        ended.unreadable = totals.unreadable;
        store->endScan(scanId, ended);
    }
    commit(true);
    // A walk still running (a scan stopped while walking) keeps its scanner
    // until the destructor has waited for it.
    if (!walkFinished())
        return;
    prefetcher.reset();
    // Only a whole scan replaces the manifests.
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
                          const std::string& oldPath, const std::string& oldHash)
{
    if (!scanId)
        return;
    JournalEntry entry;
    entry.action = action;
    entry.path = path;
    entry.hash = hash;
    entry.oldPath = oldPath;
    entry.oldHash = oldHash;
    store->recordChange(scanId, entry);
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
    return finished || stopRequested || state.done >= found.size() || !prefetcher || prefetcher->ready(state.done);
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
