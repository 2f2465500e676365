// The scan driver of the window: the three scan entry points and one whole scan
// (walk, marking of vanished files, hashing and classification, refresh).

#include "app/mainwindow.h"

#include "prefs/configurationpanel.h"
#include "scan/classifier.h"
#include "scan/scansession.h"
#include "scan/scansummary.h"
#include "store/databasefile.h"
#include "store/datamodel.h"
#include "views/detailspanel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>

#include <climits>
#include <cstring>
#include <memory>

namespace {

std::string joinRoots(const std::vector<std::string>& roots)
{
    std::string joined;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += roots[i];
    }
    return joined;
}

} // namespace

void MainWindow::getDirectoryPath()
{
    if (!scanAllowed())
        return;
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Select root directory to scan"), QDir::homePath(),
                                                          QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    setCurrentDirectory(dir);
    scanDirectories({dir.toUtf8().toStdString()});
}

void MainWindow::scanSystemDirectories()
{
    if (!scanAllowed())
        return;
    scanDirectories(systemDirectories);
}

void MainWindow::scanRecentDirectory()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || !scanAllowed())
        return;
    scanDirectories({action->data().toString().toUtf8().toStdString()});
}

bool MainWindow::scanAllowed()
{
    if (scanRunning(HeldBack::SecondScan))
        return false;
    if (!dataModel) {
        showMessage(tr("No database is open: open or create one before scanning."));
        return false;
    }
    if (!dataModel->canWrite()) {
        QString reason = QString::fromStdString(dataModel->errorMessage());
        if (reason.isEmpty())
            reason = tr("it is open for reading only");
        showMessage(tr("The database %1 cannot be written (%2); the scan was not started.")
                        .arg(currentDatabase.isEmpty() ? tr("in use") : currentDatabase, reason));
        return false;
    }
    // The same refusal as veska-cli scan: a baseline that another user could
    // replace, or slip a log or journal beside, is not written.
    if (const std::string file = dataModel->localFile(); !file.empty()) {
        const std::string unsafe = unsafeDatabaseLocation(file);
        if (!unsafe.empty()) {
            showMessage(tr("The database %1 is not safe to write: %2; the scan was not started.")
                            .arg(currentDatabase.isEmpty() ? tr("in use") : currentDatabase,
                                 QString::fromUtf8(unsafe.data(), static_cast<qsizetype>(unsafe.size()))));
            return false;
        }
    }
    return true;
}

void MainWindow::setScanEntriesEnabled(bool enabled)
{
    chooseDirectoryAction->setEnabled(enabled && databaseOpened);
    scanSystemDirectoriesAction->setEnabled(enabled && databaseOpened);
    for (QAction* action : recentDirectoryActions)
        action->setEnabled(enabled);
    // The store must stay the same until the scan that uses it has finished.
    openDatabaseAction->setEnabled(enabled);
    newDatabaseAction->setEnabled(enabled);
    for (QAction* action : recentDatabaseActions)
        action->setEnabled(enabled);
}

void MainWindow::scanDirectories(std::vector<std::string> roots)
{
    if (!scanAllowed())
        return;

    const QString joined = QString::fromUtf8(joinRoots(roots).c_str());
    scanSummary->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    statusBar()->showMessage(tr("Scanning directory(s): %1  ...").arg(joined));

    auto* busy = new QProgressBar(this);
    busy->setObjectName(QStringLiteral("scanBusyIndicator"));
    busy->setAccessibleName(tr("Walking the directories"));
    busy->setTextVisible(false);
    busy->setRange(0, 0);
    statusBar()->addPermanentWidget(busy, 0);
    QCoreApplication::processEvents();

    ScanOptions options;
    options.executablesOnly = configurationPanel->executablesOnly;
    options.writeHashFiles = configurationPanel->writeHashFiles;
    options.includeHidden = configurationPanel->includeHidden;
    if (const std::string own = dataModel->localFile(); !own.empty())
        options.ownFiles.push_back(own);
    ScanSession session(dataModel.get(), roots, options);
    activeScan = &session;
    setScanEntriesEnabled(false);

    // The window keeps serving while the walk runs, then follows the hashing
    // with a dialog that counts to the number of files the walk found; the
    // window keeps painting while a large file is read, and Cancel stops
    // before the next file. Once every file found was taken there is nothing
    // left to stop: the scan completes.
    struct WindowObserver : ScanObserver
    {
        WindowObserver(MainWindow& window, QProgressBar*& busy) : window(window), busy(busy) {}
        bool waitsForWalk() const override { return true; }
        bool walking(const ScanProgress&) override
        {
            // The timer wakes the loop so that it notices the end of the walk
            // without spinning a core.
            if (!wake.isActive())
                wake.start(10);
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            return true;
        }
        void walked(const ScanProgress&) override
        {
            wake.stop();
            QApplication::restoreOverrideCursor();
            window.statusBar()->removeWidget(busy);
            delete busy;
            busy = nullptr;
        }
        void classifying(const ScanProgress& state) override
        {
            found = state.total;
            if (found == 0)
                return;
            // A progress dialog counts in int; past that the bar stops short of full.
            total = found > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(found);
            window.statusBar()->showMessage(tr("Found %1 Files ").arg(found));
            progress =
                std::make_unique<QProgressDialog>(tr("Computing %1 hashes...").arg(found), QStringLiteral("Cancel"), 0,
                                                  total, &window, Qt::WindowFlags());
            progress->setObjectName(QStringLiteral("scanProgressDialog"));
            progress->setWindowTitle(QStringLiteral("Processing Files"));
            progress->setWindowModality(Qt::WindowModal);
            progress->setValue(0);
        }
        bool fileProcessed(const ScanProgress& state) override
        {
            if (!progress)
                return true;
            const int done = static_cast<int>(std::min<std::size_t>(state.done, static_cast<std::size_t>(total)));
            emit window.scanFileProcessed(done, total);
            progress->setValue(done);
            return !progress->wasCanceled() || state.done >= state.total;
        }
        bool waiting(const ScanProgress&) override
        {
            if (!progress)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            return !progress->wasCanceled();
        }
        static QString tr(const char* text) { return MainWindow::tr(text); }
        MainWindow& window;
        QProgressBar*& busy;
        QTimer wake;
        std::size_t found = 0;
        int total = 0;
        std::unique_ptr<QProgressDialog> progress;
    } observer(*this, busy);
    session.drive(observer);
    if (observer.progress)
        observer.progress->setValue(observer.total);
    observer.progress.reset();

    // A cancelled scan says so until something else is said: it is not a
    // baseline of the whole tree.
    const ScanSummary summary = summarizeScan(session, joinRoots(roots));
    const QString outcome = QString::fromUtf8(summary.outcome.data(), static_cast<qsizetype>(summary.outcome.size()));
    if (session.completed())
        statusBar()->showMessage(outcome, MessageTimeout);
    else
        statusBar()->showMessage(outcome);
    activeScan = nullptr;
    setScanEntriesEnabled(true);
    // Read again after every scan, one that found no file included: its
    // deletion pass may have marked stored files, and the counts beside the
    // filters must agree with the summary.
    refreshStatusTable();
    detailsPanel->clear();
    // The same counts, in the same words, as veska-cli prints after a scan.
    std::string counts = summary.counts;
    if (!summary.carried.empty())
        counts += ". " + summary.carried;
    scanSummary->setText(QString::fromUtf8(counts.data(), static_cast<qsizetype>(counts.size())));

    for (const FileScanner::ManifestFailure& manifest : session.manifestsNotWritten())
        showMessage((manifest.oldKept ? tr("The hash manifest %1 could not be written (%2); the old one was kept.")
                                      : tr("The hash manifest %1 could not be written (%2)."))
                        .arg(QString::fromUtf8(manifest.path.data(), static_cast<qsizetype>(manifest.path.size())),
                             QString::fromLocal8Bit(manifest.reason.c_str())));
    // A store that refused writes part-way must not pass for a recorded scan.
    if (session.storeFailed())
        showMessage(
            tr("The database could not record the whole scan: %1").arg(QString::fromStdString(session.errorMessage())));
}

void MainWindow::classifyFile(const std::string& path, const std::string& hash)
{
    if (dataModel)
        ::classifyFile(*dataModel, path, hash);
}
