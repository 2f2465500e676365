// The window's side of the "File Details" panel: which row of the File Status
// table is shown there. The panel itself (views/detailspanel.*) owns its tables.

#include "app/mainwindow.h"

#include "views/detailspanel.h"
#include "views/statustablemodel.h"

#include <QItemSelection>

static_assert(MainWindow::PathRole == StatusTableModel::PathRole, "a row's path is read under one role");

void MainWindow::createDetailsGroup()
{
    detailsPanel = new DetailsPanel(dataModel);
    fileDetailsGroup = detailsPanel;
}

void MainWindow::rowClicked(const QModelIndex& index)
{
    // Every cell of a row knows its record's path: the file is found by that
    // identity, never by its name and digest.
    const QByteArray storedPath = index.data(StatusTableModel::PathRole).toByteArray();
    if (!storedPath.isEmpty())
        showDetails(storedPath);
}

void MainWindow::rowChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    Q_UNUSED(deselected)
    if (!selected.indexes().isEmpty())
        rowClicked(selected.indexes().first());
}

void MainWindow::showDetails(const QByteArray& path)
{
    if (path.isEmpty()) {
        detailsPanel->clear();
        return;
    }
    if (!dataModel || !databaseOpened)
        return;
    if (!detailsPanel->showPath(path))
        showMessage(QStringLiteral("Error locating file"));
}

void MainWindow::showHistory(const QByteArray& path)
{
    if (!dataModel || !databaseOpened || path.isEmpty())
        return;
    if (!detailsPanel->showHistory(path))
        showMessage(QStringLiteral("Error locating file"));
}
