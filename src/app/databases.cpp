// Opening and creating databases, and the two recent lists of the window.

#include "app/mainwindow.h"

#include "store/datamodel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>

namespace {

constexpr int MessageTimeout = 5000;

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
    if (activeScan) {
        statusBar()->showMessage(tr("A scan is running; the database cannot change until it has finished."),
                                 MessageTimeout);
        return;
    }
    // The new store is opened before the old one is let go, so that a file that
    // cannot be opened leaves the window on the database it had.
    DataModel* next = createDataModel(dbName.toUtf8().toStdString());
    if (next && !next->isOpen()) {
        const QString reason = QString::fromStdString(next->errorMessage());
        delete next;
        const QString text = tr("Could not open database %1: %2").arg(dbName, reason);
        statusBar()->showMessage(text, MessageTimeout);
        showMessage(text);
        return;
    }
    delete dataModel;
    dataModel = next;
    setCurrentDatabase(dbName);
    refreshStatusTable();
    statusBar()->showMessage(tr("Loaded database: ") + dbName, MessageTimeout);
}

void MainWindow::setCurrentDatabase(const QString& name)
{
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
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("New Database"), QDir::currentPath(),
                                                      tr("VESKA DB Files (*.db)"));
    if (!name.isEmpty())
        openDatabase(name);
}

void MainWindow::openRecentDatabase()
{
    if (auto* action = qobject_cast<QAction*>(sender()))
        openDatabase(action->data().toString());
}
