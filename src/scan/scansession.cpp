#include "scan/scansession.h"

#include "fileinfo/fileinfo.h"
#include "scan/digestprefetcher.h"
#include "scan/filescanner.h"
#include "store/datamodel.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

// Writes are grouped; a crash loses at most this much classified work.
constexpr qint64 commitIntervalMs = 1000;

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ScanSession::ScanSession(DataModel* store, std::vector<std::string> roots, ScanOptions options)
    : store(store), scanner(std::make_unique<FileScanner>())
{
    scanner->executablesOnly = options.executablesOnly;
    scanner->writeHashFiles = options.writeHashFiles;
    scanner->roots = std::move(roots);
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
    found = scanner->takeFiles();
    state = ScanProgress();
    state.total = found.size();
    // Hashing starts now and overlaps with the marking below.
    if (!found.empty())
        prefetcher = std::make_unique<DigestPrefetcher>(found);
    if (!store)
        return;
    for (const std::string& path : store->getFilePaths()) {
        if (QFileInfo::exists(fromUtf8(path)))
            continue;
        // Paths already "Deleted" are set again but do not count as news.
        std::unique_ptr<FileInfo> before(store->findFileByPath(path));
        if (!before || before->getStatus() != statusWord(FileStatus::Deleted))
            ++totals.newlyDeleted;
        beginIfNeeded();
        store->setFileStatus(path, statusWord(FileStatus::Deleted));
        commit(false);
    }
    commit(true);
}

bool ScanSession::processNext()
{
    if (finished || state.done >= found.size())
        return false;
    const std::string& path = found[state.done];
    // Files are read and hashed ahead on a thread of their own; the manifest
    // lines are written here, in walk order, only for files actually processed.
    if (!prefetcher)
        prefetcher = std::make_unique<DigestPrefetcher>(found);
    const DigestPrefetcher::Digest digest = prefetcher->take(state.done);
    const std::string hash = scanner->acceptDigest(path, digest.result, digest.bytes, digest.size);
    if (store) {
        beginIfNeeded();
        const FileStatus status = classifyFile(*store, path, hash);
        ++totals.byStatus[static_cast<std::size_t>(status)];
        commit(false);
    }
    state.bytes = scanner->hashedBytes();
    ++state.done;
    return true;
}

void ScanSession::run(const std::function<bool(const ScanProgress&)>& progress)
{
    while (processNext()) {
        if (progress && !progress(state))
            break;
    }
}

void ScanSession::finish()
{
    if (finished)
        return;
    finished = true;
    commit(true);
    prefetcher.reset();
    // Destroying the scanner flushes and closes the manifests.
    scanner.reset();
}

bool ScanSession::storeFailed() const
{
    return store && store->writeFailed();
}

std::string ScanSession::errorMessage() const
{
    return store ? store->errorMessage() : std::string();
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
