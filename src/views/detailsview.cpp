// The window's side of the "File Details" panel: which row of the File Status
// table is shown there. The panel itself (views/detailspanel.*) owns its tables.

#include "app/mainwindow.h"

#include "views/detailspanel.h"
#include "views/tablewidget.h"

#include <QItemSelection>

void MainWindow::createDetailsGroup()
{
    detailsPanel = new DetailsPanel(dataModel);
    fileDetailsGroup = detailsPanel;
}

void MainWindow::rowClicked(const QModelIndex& index)
{
    if (!dataModel || !databaseOpened)
        return;
    const QTableWidgetItem* fileItem = statusTable->item(index.row(), 0);
    const QByteArray storedPath = fileItem ? fileItem->data(PathRole).toByteArray() : QByteArray();
    if (storedPath.isEmpty())
        return;
    if (!detailsPanel->showPath(storedPath))
        showMessage(QStringLiteral("Error locating file"));
}

void MainWindow::rowChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    Q_UNUSED(deselected)
    if (!selected.indexes().isEmpty())
        rowClicked(selected.indexes().first());
}
