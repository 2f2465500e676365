// The scan driver of the window: the scan entry points (a chosen directory, the
// system directories, a recent one, the baseline's stored set), the check
// against the baseline, and the one loop that drives them all (walk, marking
// of vanished files, hashing and classification, refresh).

#include "app/mainwindow.h"

#include "app/lastfolder.h"
#include "fileinfo/filename.h"
#include "prefs/configurationpanel.h"
#include "scan/baselinecheck.h"
#include "scan/classifier.h"
#include "scan/scansession.h"
#include "scan/scansummary.h"
#include "sign/baselineseal.h"
#include "store/databasefile.h"
#include "store/datamodel.h"
#include "views/detailspanel.h"
#include "views/findingsdialog.h"
#include "views/findingsmodel.h"
#include "views/scanproblemsdialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// The roots as one line, each in displayPath's form.
std::string joinRoots(const std::vector<std::string>& roots)
{
    std::string joined;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += displayPath(roots[i]);
    }
    return joined;
}

QString fromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool isDirectory(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(path), error);
}

// The progress dialog of a scan: Cancel, Escape (whether the dialog's own
// shortcut or QDialog's key handling takes it) and closing its window all come
// through canceled(), where the driver decides whether to ask first; the
// dialog never hides itself while the scan goes on.
class ScanProgressDialog : public QProgressDialog
{
public:
    using QProgressDialog::QProgressDialog;
    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        emit canceled();
    }
};

} // namespace

void MainWindow::getDirectoryPath()
{
    if (!scanAllowed())
        return;
    const QString dir =
        QFileDialog::getExistingDirectory(this, tr("Select root directory to scan"),
                                          lastFolder(LastScanFolderKey, QDir::homePath()), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    rememberFolder(LastScanFolderKey, dir);
    setCurrentDirectory(dir);
    scanDirectories({dir.toUtf8().toStdString()});
}

void MainWindow::scanSystemDirectories()
{
    if (!scanAllowed())
        return;
    // One click away from the top of the menu, and the longest scan there is.
    if (!confirmScan(systemDirectories, tr("Scan System Directories"), tr("Scan the system directories?")))
        return;
    scanDirectories(systemDirectories);
}

bool MainWindow::confirmScan(const std::vector<std::string>& roots, const QString& title, const QString& question)
{
    QString names;
    for (const std::string& root : roots)
        names += QStringLiteral("\n    ") + fromBytes(displayPath(root));
    QMessageBox box(QMessageBox::Question, title,
                    question + QLatin1Char('\n') + names + QStringLiteral("\n\n") +
                        tr("The files below are read and hashed as your preferences in Tools > Options say, and "
                           "what is found is recorded in the database in use."),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("confirmScanBox"));
    // The names are shown as they are: none is read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        return true;
    statusBar()->showMessage(tr("Cancelled: nothing was scanned."), MessageTimeout);
    return false;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Whether they are folders is told on the drop, with why when they are not.
    const QMimeData* data = event->mimeData();
    if (!data->hasUrls())
        return;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void MainWindow::dropEvent(QDropEvent* event)
{
    std::vector<std::string> folders;
    QStringList refused;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) {
            refused << url.toDisplayString();
            continue;
        }
        const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
        if (isDirectory(path))
            folders.push_back(path);
        else
            refused << fromBytes(displayPath(path));
    }
    event->acceptProposedAction();
    if (!refused.isEmpty()) {
        // A box would hold the file manager's drag until it is closed.
        QMetaObject::invokeMethod(
            this,
            [this, refused] {
                showError(tr("Scan Not Started"),
                          tr("Only folders can be dropped on the window to be scanned. Not a folder:\n    %1\n\n"
                             "Nothing was scanned.")
                              .arg(refused.join(QStringLiteral("\n    "))));
            },
            Qt::QueuedConnection);
        return;
    }
    if (!folders.empty())
        QMetaObject::invokeMethod(
            this, [this, folders] { scanDroppedFolders(folders); }, Qt::QueuedConnection);
}

void MainWindow::scanDroppedFolders(const std::vector<std::string>& folders)
{
    if (!scanAllowed())
        return;
    if (!confirmScan(folders, tr("Scan Dropped Folders"),
                     tr("Scan the folder(s) dropped on the window?", nullptr, static_cast<int>(folders.size()))))
        return;
    // Recorded as a chosen directory is, the first dropped on top.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        setCurrentDirectory(QFile::decodeName(QByteArray::fromStdString(*folder)));
    scanDirectories(folders);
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
    if (heldBack(HeldBack::SecondScan))
        return false;
    if (!dataModel) {
        showError(tr("Scan Not Started"), tr("No database is open: open or create one before scanning."));
        return false;
    }
    const QString refusal = writeRefusal();
    if (!refusal.isEmpty()) {
        showError(tr("Scan Not Started"), tr("%1; the scan was not started.").arg(refusal));
        return false;
    }
    return true;
}

QString MainWindow::writeRefusal() const
{
    const QString name = currentDatabase.isEmpty() ? tr("in use") : currentDatabase;
    if (!dataModel)
        return tr("No database is open");
    if (!dataModel->canWrite()) {
        QString reason = QString::fromStdString(dataModel->errorMessage());
        if (reason.isEmpty())
            reason = tr("it is open for reading only");
        return tr("The database %1 cannot be written (%2)").arg(name, reason);
    }
    // The same refusal as veska-cli scan: a baseline that another user could
    // replace, or slip a log or journal beside, is not written.
    if (const std::string file = dataModel->localFile(); !file.empty()) {
        const std::string unsafe = unsafeDatabaseLocation(file);
        if (!unsafe.empty())
            return tr("The database %1 is not safe to write: %2").arg(name, fromBytes(unsafe));
    }
    return QString();
}

void MainWindow::setScanEntriesEnabled(bool enabled)
{
    chooseDirectoryAction->setEnabled(enabled && databaseOpened);
    scanSystemDirectoriesAction->setEnabled(enabled && databaseOpened);
    scanBaselineAction->setEnabled(enabled && databaseOpened);
    // A check writes nothing: a read-only store serves.
    checkBaselineAction->setEnabled(enabled && databaseOpened);
    for (QAction* action : recentDirectoryActions)
        action->setEnabled(enabled);
    // The baseline set is not changed under a running scan.
    if (configurationPanel)
        configurationPanel->setScanRunning(!enabled);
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
    signing::SecretKey key;
    QString notice;
    if (!signedScanAllowed(key, notice))
        return;
    ScanOptions options;
    options.executablesOnly = configurationPanel->executablesOnly;
    options.writeHashFiles = configurationPanel->writeHashFiles;
    options.includeHidden = configurationPanel->includeHidden;
    scanWith(roots, std::move(options), key, notice);
}

bool MainWindow::signedScanAllowed(signing::SecretKey& key, QString& notice)
{
    QString said;
    switch (prepareSignedWrite(key, this, tr("the scan"), tr("Nothing was scanned."), said)) {
    case SignedWrite::Go:
        notice = said;
        return true;
    case SignedWrite::Cancelled:
        statusBar()->showMessage(tr("Cancelled: nothing was scanned."), MessageTimeout);
        return false;
    case SignedWrite::Refused:
        showError(tr("Scan Not Started"), said);
        return false;
    }
    return false;
}

bool MainWindow::storedScanPlan(std::vector<std::string>& roots, ScanOptions& options, const QString& whatFor,
                                const QString& title)
{
    // A failure flagged by an earlier read is not this one's.
    dataModel->clearWriteFailure();
    const std::optional<BaselineSet> set = dataModel->baselineSet();
    if (dataModel->readFailed()) {
        showError(title, tr("The baseline set could not be read from the database (%1); nothing was %2.")
                             .arg(QString::fromStdString(dataModel->errorMessage()), whatFor));
        return false;
    }
    if (!set || set->roots.empty()) {
        showError(title, tr("No baseline set is stored in this database, so nothing was %1. Store its roots, "
                            "exclusion patterns and options in Tools > Options (or with veska-cli scan --set-roots).")
                             .arg(whatFor));
        return false;
    }
    for (const std::string& root : set->roots) {
        if (!isDirectory(root)) {
            showError(title, tr("A stored root is not a directory: %1; nothing was %2.")
                                 .arg(QString::fromStdString(displayPath(root)), whatFor));
            return false;
        }
    }
    ExcludeRulesParse rules = ExcludeRules::parse(set->excludes);
    if (!rules.rules) {
        showError(title, tr("A stored %1; nothing was %2.").arg(fromBytes(rules.error.message), whatFor));
        return false;
    }
    roots = set->roots;
    // Exactly the stored set, as veska-cli scan without directories uses it:
    // the user's preferences are for the scans of chosen directories.
    options = ScanOptions();
    options.excludes = std::move(*rules.rules);
    options.includeHidden = set->includeHidden;
    options.executablesOnly = set->executablesOnly;
    options.oneFileSystem = set->oneFileSystem;
    return true;
}

void MainWindow::scanBaseline()
{
    if (!scanAllowed())
        return;
    // The key and the seal before the stored set is read, as veska-cli scan
    // --sign has them.
    signing::SecretKey key;
    QString notice;
    if (!signedScanAllowed(key, notice))
        return;
    std::vector<std::string> roots;
    ScanOptions options;
    if (!storedScanPlan(roots, options, tr("scanned"), tr("Scan Not Started")))
        return;
    scanWith(roots, std::move(options), key, notice);
}

void MainWindow::checkAgainstBaseline()
{
    if (heldBack(HeldBack::SecondScan))
        return;
    if (!dataModel || !databaseOpened || !dataModel->isOpen()) {
        showError(tr("Check Not Started"),
                  tr("No database is open: open the one that holds the baseline to check against it."));
        return;
    }
    std::vector<std::string> roots;
    ScanOptions options;
    if (!storedScanPlan(roots, options, tr("checked"), tr("Check Not Started")))
        return;
    // The store is only read: a read-only one serves for the check itself.
    std::string error;
    std::unique_ptr<DataModel> copy = copyForCheck(*dataModel, error);
    if (!copy) {
        showError(tr("Check Not Started"),
                  tr("The check could not start: the baseline could not be copied (%1).").arg(fromBytes(error)));
        return;
    }
    if (const std::string own = dataModel->localFile(); !own.empty())
        options.ownFiles.push_back(own);
    // Nothing of a check is written beside the files either.
    options.writeHashFiles = false;

    std::vector<Finding> findings;
    QString summaryText;
    {
        ScanSession session(copy.get(), roots, std::move(options));
        driveSession(session, tr("Checking directory(s): %1  ...").arg(fromBytes(joinRoots(roots))));
        if (session.storeFailed()) {
            statusBar()->clearMessage();
            showError(tr("Check Failed"),
                      tr("The check failed: its private copy of the baseline could not be written (%1). The "
                         "database itself was not changed.")
                          .arg(QString::fromStdString(session.errorMessage())));
            return;
        }
        findings = collectFindings(*copy, session);
        const ScanSummary summary = summarizeScan(session, joinRoots(roots));
        std::string counts = summary.counts;
        if (!summary.carried.empty())
            counts += ". " + summary.carried;
        summaryText = session.completed()
                          ? tr("Checked %1 against the baseline; nothing was written to the database.\n%2")
                                .arg(fromBytes(joinRoots(roots)), fromBytes(counts))
                          : tr("The check was stopped before its end (%1): the list holds only what it met, and "
                               "nothing was written to the database.\n%2")
                                .arg(fromBytes(summary.outcome), fromBytes(counts));
        statusBar()->showMessage(
            session.completed() ? tr("Check finished: %n finding(s)", nullptr, static_cast<int>(findings.size()))
                                : tr("Check stopped: %n finding(s) so far", nullptr, static_cast<int>(findings.size())),
            MessageTimeout);
    }
    copy.reset();

    delete findingsDialog;
    findingsDialog = new FindingsDialog(this);
    findingsDialog->setAttribute(Qt::WA_DeleteOnClose);
    findingsDialog->setSummary(summaryText);
    findingsDialog->setFindings(std::move(findings));
    const QString refusal = writeRefusal();
    if (!refusal.isEmpty()) {
        findingsDialog->setAcceptRefusal(refusal);
    } else {
        DataModel* const checked = dataModel.get();
        findingsDialog->setAcceptor([this, checked](const std::vector<Finding>& chosen) {
            AcceptResult result;
            if (dataModel.get() != checked || activeScan) {
                result.storeFailed = true;
                return result;
            }
            // The key and the seal before anything is accepted, as veska-cli
            // accept --sign has them.
            signing::SecretKey key;
            QString said;
            switch (prepareSignedWrite(key, findingsDialog, tr("the accept"), tr("Nothing was accepted."), said)) {
            case SignedWrite::Go:
                break;
            case SignedWrite::Cancelled:
                findingsDialog->stopAccept(tr("Cancelled: nothing was accepted."));
                return result;
            case SignedWrite::Refused:
                findingsDialog->stopAccept(said);
                return result;
            }
            const QString notice = said;
            result = acceptFindings(*checked, chosen);
            if (result.storeFailed) {
                statusBar()->showMessage(
                    tr("Accepting failed: %1").arg(QString::fromStdString(checked->errorMessage())));
            } else if (!key.isNull()) {
                const bool signedNow = signWritten(key, said);
                findingsDialog->noteAfterAccept(
                    notice.isEmpty() || !signedNow ? said : notice + QLatin1Char(' ') + said, !signedNow);
            }
            return result;
        });
        connect(findingsDialog, &FindingsDialog::findingsAccepted, this, [this] {
            // The File Status table and its counts show what was accepted,
            // the status bar how the baseline stands now.
            refreshStatusTable();
            detailsPanel->clear();
            verifyBaseline();
        });
    }
    // Window-modal: the store stays the one checked while the list is open.
    findingsDialog->open();
}

void MainWindow::driveSession(ScanSession& session, const QString& walkingText)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    statusBar()->showMessage(walkingText);

    auto* busy = new QProgressBar(this);
    busy->setObjectName(QStringLiteral("scanBusyIndicator"));
    busy->setAccessibleName(tr("Walking the directories"));
    busy->setTextVisible(false);
    busy->setRange(0, 0);
    statusBar()->addPermanentWidget(busy, 0);
    QCoreApplication::processEvents();

    activeScan = &session;
    setScanEntriesEnabled(false);
    // The window keeps serving while the walk runs, then follows the hashing
    // with a dialog that counts to the number of files the walk found; the
    // window keeps painting while a large file is read, and Cancel stops
    // before the next file. Once every file found was taken there is nothing
    // left to stop: the scan completes.
    struct WindowObserver : ScanObserver
    {
        WindowObserver(MainWindow& window, QProgressBar*& busy) : window(window), busy(busy) { sinceStart.start(); }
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
                std::make_unique<ScanProgressDialog>(tr("Computing %1 hashes...").arg(found), QStringLiteral("Cancel"),
                                                     0, total, &window, Qt::WindowFlags());
            progress->setObjectName(QStringLiteral("scanProgressDialog"));
            progress->setAccessibleName(tr("Scan progress"));
            progress->setWindowTitle(QStringLiteral("Processing Files"));
            progress->setWindowModality(Qt::WindowModal);
            auto* bar = new QProgressBar;
            bar->setObjectName(QStringLiteral("scanProgressBar"));
            bar->setAccessibleName(tr("Files hashed"));
            progress->setBar(bar);
            progress->setRange(0, total);
            // Cancel, Escape and closing the dialog all come through canceled(),
            // which the dialog ties to cancel() by default (in whichever form
            // of connection: every one to the dialog itself goes): a scan past
            // its first seconds asks first.
            QObject::disconnect(progress.get(), &QProgressDialog::canceled, progress.get(), nullptr);
            QObject::connect(progress.get(), &QProgressDialog::canceled, progress.get(), [this] { cancelAsked(); });
            progress->setValue(0);
        }
        void cancelAsked()
        {
            if (asking || !progress || progress->wasCanceled())
                return;
            if (sinceStart.elapsed() < window.cancelGraceMs) {
                progress->cancel();
                return;
            }
            // The scan waits for the answer: nothing is classified meanwhile.
            asking = true;
            QMessageBox box(QMessageBox::Question, tr("Cancel the Scan"),
                            tr("Cancel the scan? %1 of %2 files are done.\n\nWhat was classified so far is kept, and "
                               "the scan is journaled as interrupted: the next scan reports its changes as well. The "
                               "files not reached keep the status they had, and no hash manifest is replaced.")
                                .arg(done)
                                .arg(found),
                            QMessageBox::Yes | QMessageBox::No, progress.get());
            box.setObjectName(QStringLiteral("cancelScanBox"));
            box.setTextFormat(Qt::PlainText);
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            const bool stop = box.exec() == QMessageBox::Yes;
            asking = false;
            if (stop && progress)
                progress->cancel();
        }
        bool fileProcessed(const ScanProgress& state) override
        {
            if (!progress)
                return true;
            done = state.done;
            const int shown = static_cast<int>(std::min<std::size_t>(state.done, static_cast<std::size_t>(total)));
            emit window.scanFileProcessed(shown, total);
            progress->setValue(shown);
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
        QElapsedTimer sinceStart;
        std::size_t found = 0;
        std::size_t done = 0;
        int total = 0;
        bool asking = false;
        std::unique_ptr<QProgressDialog> progress;
    } observer(*this, busy);
    session.drive(observer);
    if (observer.progress)
        observer.progress->setValue(observer.total);
    observer.progress.reset();

    activeScan = nullptr;
    setScanEntriesEnabled(true);
}

void MainWindow::scanWith(const std::vector<std::string>& roots, ScanOptions options, const signing::SecretKey& key,
                          const QString& signingNotice)
{
    scanSummary->clear();
    scanReport.reset();
    if (const std::string own = dataModel->localFile(); !own.empty())
        options.ownFiles.push_back(own);
    ScanSession session(dataModel.get(), roots, std::move(options));
    driveSession(session, tr("Scanning directory(s): %1  ...").arg(fromBytes(joinRoots(roots))));
    // What the counts call unreadable and skipped, listed when they are opened.
    auto report = std::make_unique<ScanProblemsReport>();
    report->listed = true;
    report->problems = session.problems();
    report->problemCount = session.problemCount();
    scanReport = std::move(report);

    // A cancelled scan says so until something else is said: it is not a
    // baseline of the whole tree.
    const ScanSummary summary = summarizeScan(session, joinRoots(roots));
    const QString outcome = QString::fromUtf8(summary.outcome.data(), static_cast<qsizetype>(summary.outcome.size()));
    if (session.completed())
        statusBar()->showMessage(outcome, MessageTimeout);
    else
        statusBar()->showMessage(outcome);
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
        showError(tr("Hash Manifest Not Written"),
                  (manifest.oldKept ? tr("The hash manifest %1 could not be written (%2); the old one was kept.")
                                    : tr("The hash manifest %1 could not be written (%2)."))
                      .arg(QString::fromUtf8(manifest.path.data(), static_cast<qsizetype>(manifest.path.size())),
                           QString::fromLocal8Bit(manifest.reason.c_str())));
    // A store that refused writes part-way must not pass for a recorded scan,
    // nor be signed as one.
    if (session.storeFailed()) {
        showError(
            tr("Scan Not Recorded"),
            tr("The database could not record the whole scan: %1").arg(QString::fromStdString(session.errorMessage())) +
                (key.isNull() ? QString() : tr("\nThe baseline was not signed.")));
    } else if (!key.isNull()) {
        // Signed also after a Cancel: what the scan committed is this
        // window's own work, and a baseline left with unsigned changes could
        // never be signed again.
        QString said;
        if (signWritten(key, said))
            statusBar()->showMessage(outcome + QLatin1Char(' ') +
                                         (signingNotice.isEmpty() ? said : signingNotice + QLatin1Char(' ') + said),
                                     session.completed() ? MessageTimeout : 0);
        else
            showError(tr("Baseline Not Signed"), tr("The scan was recorded. %1").arg(said));
    }
    verifyBaseline();
}

void MainWindow::showScanProblems()
{
    if (!scanReport || scanSummary->text().isEmpty())
        return;
    auto* dialog = new ScanProblemsDialog(*scanReport, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void MainWindow::showLastJournaledScan()
{
    scanReport.reset();
    if (!dataModel || !dataModel->isOpen())
        return;
    const std::optional<QString> last = lastJournaledScan(*dataModel);
    if (!last)
        return;
    scanReport = std::make_unique<ScanProblemsReport>();
    scanReport->journalText = *last;
    scanSummary->setText(*last);
}

void MainWindow::classifyFile(const std::string& path, const std::string& hash)
{
    if (dataModel)
        ::classifyFile(*dataModel, path, hash);
}
