// Opening and creating databases, and the two recent lists of the window.

#include "app/mainwindow.h"

#include "app/lastfolder.h"
#include "app/servername.h"
#include "store/databasefile.h"
#include "store/datamodel.h"
#include "store/storefactory.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Moves path to the front of the stored list under key, dropping blanks and
// anything past the fifth entry.
void recordRecent(const QString& key, const QString& path, int maxEntries)
{
    QSettings settings;
    QStringList list = settings.value(key).toStringList();
    list.removeAll(path);
    list.prepend(path);
    list.erase(std::remove_if(list.begin(), list.end(), [](const QString& s) { return s.trimmed().isEmpty(); }),
               list.end());
    while (list.size() > maxEntries)
        list.removeLast();
    settings.setValue(key, list);
}

void showRecent(const QString& key, QAction* const* actions, int count, QAction* separator, QAction* clearAction)
{
    QSettings settings;
    const QStringList list = settings.value(key).toStringList();
    const int shown = std::min<int>(list.size(), count);
    for (int i = 0; i < shown; ++i) {
        actions[i]->setText(QCoreApplication::translate("MainWindow", "&%1 %2").arg(i + 1).arg(list[i]));
        actions[i]->setData(list[i]);
        actions[i]->setVisible(true);
    }
    for (int i = shown; i < count; ++i)
        actions[i]->setVisible(false);
    separator->setVisible(shown > 0);
    clearAction->setVisible(shown > 0);
}

// Whether name is an entry on disk. A link counts, dangling or not: the store
// says why it is refused.
bool databaseEntryExists(const std::string& name)
{
#ifdef _WIN32
    return QFileInfo::exists(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
#else
    struct stat entry;
    return ::lstat(name.c_str(), &entry) == 0 || (errno != ENOENT && errno != ENOTDIR);
#endif
}

// A reason for the status bar, which shows one line.
QString oneLine(const QString& text)
{
    return text.simplified();
}

// The list a clear leaves behind: the current path, or nothing when no path was
// recorded in this run (an empty entry would show as a blank, usable item).
QStringList clearedList(const QString& current)
{
    return current.isEmpty() ? QStringList() : QStringList{current};
}

} // namespace

void MainWindow::openDatabase(const QString& dbName)
{
    openStore(dbName, Opening::Existing);
}

bool MainWindow::openStore(const QString& dbName, Opening how)
{
    if (heldBack(HeldBack::DatabaseChange))
        return false;
    // Only the connection sees a server's password; every name kept or shown
    // from here on is without it.
    const QString shownName = withoutPassword(dbName);
    const bool server = isServerName(dbName);
    const std::string bytes = dbName.toUtf8().toStdString();
    const auto refuse = [this, &shownName](const QString& reason) {
        statusBar()->showMessage(tr("Could not open database %1: %2").arg(shownName, oneLine(reason)), MessageTimeout);
        showError(tr("Could Not Open Database"), tr("Could not open database %1: %2").arg(shownName, reason));
        return false;
    };
    if (!server && dbName != QLatin1String("None")) {
        // What veska-cli refuses as usage: names that give no database file of their own.
        const std::string refused = refusedDatabaseName(bytes);
        if (!refused.empty())
            return refuse(QString::fromStdString(refused));
        if (how == Opening::Existing) {
            // Made again empty, a baseline that was moved or deleted would call
            // every file of the next scan New: only Create New Database makes one.
            if (!databaseEntryExists(bytes)) {
                reportMissingDatabase(shownName);
                return false;
            }
            // Opened for writing, another program's file would be changed
            // (indexes, the journal mode) before anything found it foreign.
            const std::string foreign = foreignDatabaseFile(bytes);
            if (!foreign.empty())
                return refuse(tr("%1. It was left as it is; a new database is made with Create New Database.")
                                  .arg(QString::fromStdString(foreign)));
        }
    }
    // The new store is opened before the old one is let go, so that a file that
    // cannot be opened leaves the window on the database it had.
    std::unique_ptr<std::atomic<bool>> nextStop;
    std::unique_ptr<DataModel> next;
    if (server) {
        bool stopped = false;
        next = connectInBackground(bytes, shownName, nextStop, stopped);
        if (stopped) {
            statusBar()->showMessage(tr("Connecting to %1 was cancelled.").arg(shownName), MessageTimeout);
            return false;
        }
        if (next && next->isOpen())
            next->setStallLimit(WindowStallSeconds);
    } else {
        next = createDataModel(bytes);
    }
    if (next && !next->isOpen()) {
        QString reason = QString::fromStdString(next->errorDetails());
        if (shownName != dbName)
            reason.replace(dbName, shownName);
        return refuse(reason);
    }
    showStoreInViews(nullptr);
    // The old store goes before the flag it may watch.
    dataModel = std::move(next);
    storeStop = std::move(nextStop);
    databaseName = dataModel ? shownName : QString();
    scanSummary->clear();
    setCurrentDatabase(shownName);
    updateTitle();
    showStoreInViews(dataModel.get());
    if (dataModel && !dataModel->canWrite())
        statusBar()->showMessage(
            tr("Loaded database %1, read-only: %2").arg(shownName, QString::fromStdString(dataModel->errorMessage())));
    else
        statusBar()->showMessage(tr("Loaded database: ") + shownName, MessageTimeout);
    verifyBaseline();
    showLastJournaledScan();
    // An unreadable table outweighs the greeting.
    reportStatusQuery();
    return true;
}

std::unique_ptr<DataModel> MainWindow::connectInBackground(const std::string& uri, const QString& shownName,
                                                           std::unique_ptr<std::atomic<bool>>& stop, bool& stopped)
{
    // The flag lives as long as the store that watches it: the window keeps it
    // beside the store once connected.
    stop = std::make_unique<std::atomic<bool>>(false);
    std::atomic<bool>* const flag = stop.get();
    std::atomic<bool> finished(false);
    std::unique_ptr<DataModel> opened;
    std::exception_ptr thrown;
    QEventLoop loop;
    // The store is made, and its first statements run, on the worker; it is
    // handed to this thread only once the worker has let go of it.
    std::thread worker([&opened, &thrown, &finished, &loop, &uri, flag] {
        try {
            opened = createDataModel(uri, StoreMode::ReadWrite, std::string(), flag);
        } catch (...) {
            // Thrown again here, where the program's own handler sees it.
            thrown = std::current_exception();
        }
        finished = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });

    QProgressDialog progress(tr("Connecting to %1...").arg(shownName), tr("Cancel"), 0, 0, this);
    progress.setObjectName(QStringLiteral("connectProgressDialog"));
    progress.setAccessibleName(tr("Connecting to the server"));
    progress.setWindowTitle(tr("Connect to Server"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // A server that answers at once is never seen waited for.
    progress.setMinimumDuration(ConnectDialogDelayMs);
    // Counts the delay from now (the dialog's own count starts at its making,
    // with a default of four seconds).
    progress.setValue(0);
    const auto cancel = [flag] { flag->store(true); };
    connect(&progress, &QProgressDialog::canceled, this, cancel);
    connect(&progress, &QDialog::rejected, this, cancel);

    statusBar()->showMessage(tr("Connecting to %1...").arg(shownName));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    connectingStop = flag;
    loop.exec();
    // The loop also ends when the application quits: the connection is then
    // not wanted, and the flag ends it within a second.
    if (!finished)
        flag->store(true);
    worker.join();
    connectingStop = nullptr;
    QApplication::restoreOverrideCursor();
    statusBar()->clearMessage();
    if (thrown)
        std::rethrow_exception(thrown);
    stopped = flag->load();
    if (stopped)
        opened.reset();
    return opened;
}

void MainWindow::reportMissingDatabase(const QString& name)
{
    const QString text = tr("The database %1 does not exist: it was moved, renamed or deleted.").arg(name);
    statusBar()->showMessage(text, MessageTimeout);
    QMessageBox box(QMessageBox::Warning, tr("Database Not Found"),
                    text + QStringLiteral("\n\n") +
                        tr("It was not made again: an empty database in its place would call every file of the "
                           "next scan New. Open it where it is now, or make a new one with Create New Database."),
                    QMessageBox::Close, this);
    box.setObjectName(QStringLiteral("missingDatabaseBox"));
    box.setTextFormat(Qt::PlainText);
    const QStringList recent = QSettings().value(QStringLiteral("recentDBList")).toStringList();
    QPushButton* remove =
        recent.contains(name) ? box.addButton(tr("&Remove from Recent List"), QMessageBox::DestructiveRole) : nullptr;
    box.setDefaultButton(QMessageBox::Close);
    box.exec();
    if (!remove || box.clickedButton() != remove)
        return;
    QStringList kept = QSettings().value(QStringLiteral("recentDBList")).toStringList();
    kept.removeAll(name);
    QSettings().setValue(QStringLiteral("recentDBList"), kept);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            window->updateRecentDatabaseActions();
    }
    statusBar()->showMessage(tr("%1 was removed from the recent list.").arg(name), MessageTimeout);
}

void MainWindow::connectToServer()
{
    if (heldBack(HeldBack::DatabaseChange))
        return;
    // The last server used is offered again, as it was kept: without a password.
    QString last;
    for (const QString& name : QSettings().value(QStringLiteral("recentDBList")).toStringList()) {
        if (isServerName(name)) {
            last = name;
            break;
        }
    }
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("connectServerDialog"));
    dialog.setWindowTitle(tr("Connect to Server"));
    dialog.setLabelText(tr("PostgreSQL connection URI, for example postgresql://user@host:5432/veska\n"
                           "A password is used for this connection only and never kept: leave it out to use "
                           "~/.pgpass or PGPASSWORD."));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(last.isEmpty() ? QStringLiteral("postgresql://") : last);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString uri = dialog.textValue().trimmed();
    if (uri.isEmpty())
        return;
    if (!isServerName(uri)) {
        // Not repeated: what was typed may hold a password in another form.
        showError(tr("Connect to Server"),
                  tr("A server is named by a URI that begins with postgresql:// or postgres://."));
        return;
    }
    openDatabase(uri);
}

void MainWindow::setCurrentDatabase(const QString& path)
{
    // The settings are a file anyone with the account may read.
    const QString name = withoutPassword(path);
    currentDatabase = name;
    setWindowFilePath(currentDatabase);
    recordRecent(QStringLiteral("recentDBList"), name, MaxRecentFiles);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            window->updateRecentDatabaseActions();
    }
    databaseOpened = true;
    setScanEntriesEnabled(true);
}

void MainWindow::setCurrentDirectory(const QString& path)
{
    currentDirectory = path;
    setWindowFilePath(currentDirectory);
    recordRecent(QStringLiteral("recentDirList"), path, MaxRecentFiles);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            window->updateRecentDirectoryActions();
    }
}

void MainWindow::updateRecentDatabaseActions()
{
    showRecent(QStringLiteral("recentDBList"), recentDatabaseActions, MaxRecentFiles, databaseSeparator,
               clearDatabaseHistoryAction);
}

void MainWindow::updateRecentDirectoryActions()
{
    showRecent(QStringLiteral("recentDirList"), recentDirectoryActions, MaxRecentFiles, directorySeparator,
               clearDirectoryHistoryAction);
}

void MainWindow::clearDBHistory()
{
    QSettings().setValue(QStringLiteral("recentDBList"), clearedList(currentDatabase));
    updateRecentDatabaseActions();
}

void MainWindow::clearDirHistory()
{
    QSettings().setValue(QStringLiteral("recentDirList"), clearedList(currentDirectory));
    updateRecentDirectoryActions();
}

void MainWindow::getDatabase()
{
    const QString name = QFileDialog::getOpenFileName(this, tr("Open VESKA database file"),
                                                      lastFolder(LastDatabaseFolderKey, QStringLiteral(".")),
                                                      tr("VESKA DB Files (*.db)"));
    if (name.isEmpty())
        return;
    rememberFolder(LastDatabaseFolderKey, QFileInfo(name).absolutePath());
    openDatabase(name);
}

void MainWindow::createDatabase()
{
    if (heldBack(HeldBack::DatabaseChange))
        return;
    // A dialog of our own rather than the static helper, for its default suffix:
    // a name typed without one gets ".db", so that it is asked about before it
    // replaces a file of that name and is listed by "Open Existing Database".
    QFileDialog dialog(this, QStringLiteral("New Database"), lastFolder(LastDatabaseFolderKey, QDir::currentPath()),
                       tr("VESKA DB Files (*.db)"));
    dialog.setObjectName(QStringLiteral("newDatabaseDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("db"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString name = dialog.selectedFiles().constFirst();
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".db");
    rememberFolder(LastDatabaseFolderKey, QFileInfo(name).absolutePath());
    // The dialog has asked before choosing an existing file: the user asked for
    // a new, empty database in its place, not for the old one's rows.
    if (QFileInfo::exists(name) && !replaceWithEmptyDatabase(name))
        return;
    openStore(name, Opening::New);
}

bool MainWindow::replaceWithEmptyDatabase(const QString& name)
{
    const auto refuse = [this, &name](const QString& reason) {
        const QString text = tr("Could not create database %1: %2").arg(name, reason);
        statusBar()->showMessage(text, MessageTimeout);
        showError(tr("Could Not Create Database"), text);
        return false;
    };

    // The new database is written beside the old one, on the same file system,
    // so that it can take the old one's place in one rename.
    const QFileInfo target(name);
    QString draft;
    {
        QTemporaryFile reserve(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".new-XXXXXX")));
        reserve.setAutoRemove(false);
        if (!reserve.open())
            return refuse(reserve.errorString());
        draft = reserve.fileName();
    }
    // SQLite gives a file of no bytes the current schema, as it does a missing one.
    {
        const std::unique_ptr<DataModel> fresh = createDataModel(draft.toUtf8().toStdString());
        if (!fresh || !fresh->isOpen() || !fresh->canWrite() || !fresh->hasJournal()) {
            const QString reason = fresh ? QString::fromStdString(fresh->errorMessage()) : QString();
            QFile::remove(draft);
            return refuse(reason.isEmpty() ? tr("the new file could not be written") : reason);
        }
    }

    // The store in use may be the very file being replaced: it lets go first.
    const bool replacingOpen = dataModel && !currentDatabase.isEmpty() &&
                               QFileInfo(currentDatabase).absoluteFilePath() == target.absoluteFilePath();
    if (replacingOpen) {
        showStoreInViews(nullptr);
        dataModel.reset();
        verifyBaseline();
    }
    // What SQLite kept beside the old file belongs to the old rows: a journal
    // left there would be played into the new database.
    for (const char* side : {"-wal", "-shm", "-journal"})
        QFile::remove(name + QLatin1String(side));

    std::error_code error;
    std::filesystem::rename(std::filesystem::path(draft.toUtf8().toStdString()),
                            std::filesystem::path(name.toUtf8().toStdString()), error);
    if (error) {
        QFile::remove(draft);
        if (replacingOpen) {
            dataModel = createDataModel(currentDatabase.toUtf8().toStdString());
            showStoreInViews(dataModel.get());
            verifyBaseline();
        }
        return refuse(QString::fromStdString(error.message()));
    }
    return true;
}

void MainWindow::openRecentDatabase()
{
    if (auto* action = qobject_cast<QAction*>(sender()))
        openDatabase(action->data().toString());
}
