// Opening and creating databases, and the two recent lists of the window.

#include "app/mainwindow.h"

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
#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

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

// The list a clear leaves behind: the current path, or nothing when no path was
// recorded in this run (an empty entry would show as a blank, usable item).
QStringList clearedList(const QString& current)
{
    return current.isEmpty() ? QStringList() : QStringList{current};
}

} // namespace

void MainWindow::openDatabase(const QString& dbName)
{
    if (scanRunning(HeldBack::DatabaseChange))
        return;
    // Only the connection sees a server's password; every name kept or shown
    // from here on is without it.
    const QString shownName = withoutPassword(dbName);
    // What veska-cli refuses as usage: names that give no database file of their own.
    if (!isServerName(dbName)) {
        const std::string refused = refusedDatabaseName(dbName.toUtf8().toStdString());
        if (!refused.empty()) {
            const QString text = tr("Could not open database %1: %2").arg(shownName, QString::fromStdString(refused));
            statusBar()->showMessage(text, MessageTimeout);
            showMessage(text);
            return;
        }
    }
    // The new store is opened before the old one is let go, so that a file that
    // cannot be opened leaves the window on the database it had.
    std::unique_ptr<DataModel> next = createDataModel(dbName.toUtf8().toStdString());
    if (next && !next->isOpen()) {
        QString reason = QString::fromStdString(next->errorMessage());
        if (shownName != dbName)
            reason.replace(dbName, shownName);
        const QString text = tr("Could not open database %1: %2").arg(shownName, reason);
        statusBar()->showMessage(text, MessageTimeout);
        showMessage(text);
        return;
    }
    showStoreInViews(nullptr);
    dataModel = std::move(next);
    databaseName = dataModel ? shownName : QString();
    scanSummary->clear();
    setCurrentDatabase(shownName);
    updateTitle();
    showStoreInViews(dataModel.get());
    statusBar()->showMessage(tr("Loaded database: ") + shownName, MessageTimeout);
    verifyBaseline();
    // An unreadable table outweighs the greeting.
    reportStatusQuery();
}

void MainWindow::connectToServer()
{
    if (scanRunning(HeldBack::DatabaseChange))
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
        showMessage(tr("A server is named by a URI that begins with postgresql:// or postgres://."));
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
    const QString name = QFileDialog::getOpenFileName(this, tr("Open VESKA database file"), QStringLiteral("."),
                                                      tr("VESKA DB Files (*.db)"));
    if (!name.isEmpty())
        openDatabase(name);
}

void MainWindow::createDatabase()
{
    if (scanRunning(HeldBack::DatabaseChange))
        return;
    // A dialog of our own rather than the static helper, for its default suffix:
    // a name typed without one gets ".db", so that it is asked about before it
    // replaces a file of that name and is listed by "Open Existing Database".
    QFileDialog dialog(this, QStringLiteral("New Database"), QDir::currentPath(), tr("VESKA DB Files (*.db)"));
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
    // The dialog has asked before choosing an existing file: the user asked for
    // a new, empty database in its place, not for the old one's rows.
    if (QFileInfo::exists(name) && !replaceWithEmptyDatabase(name))
        return;
    openDatabase(name);
}

bool MainWindow::replaceWithEmptyDatabase(const QString& name)
{
    const auto refuse = [this, &name](const QString& reason) {
        const QString text = tr("Could not create database %1: %2").arg(name, reason);
        statusBar()->showMessage(text, MessageTimeout);
        showMessage(text);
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
