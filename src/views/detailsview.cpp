// The "File Details" group box: every property of the selected file as
// name/value pairs, two pairs per row, then what the scan journal recorded of
// that file, newest first.

#include "app/mainwindow.h"

#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"
#include "views/tablewidget.h"

#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelection>
#include <QVBoxLayout>

#include <memory>

namespace {

const std::vector<std::string> fallbackDetailHeaders{"Name", "Value", "Name", "Value"};
const std::vector<int> fallbackDetailWeights{10, 50, 10, 50};

// What a journal entry of the file at path says beyond its time and action:
// which digests it went between, or where it came from. A path's history also
// holds the move of an earlier file away from it, which names where that went.
QString historyDetail(const JournalEntry& entry, const std::string& path)
{
    if (entry.action == "Changed")
        return QString::fromStdString(entry.oldHash + " -> " + entry.hash);
    if (entry.action == "Renamed") {
        if (entry.path != path && entry.oldPath == path)
            return QStringLiteral("to ") + QString::fromStdString(entry.path);
        return QStringLiteral("from ") + QString::fromStdString(entry.oldPath);
    }
    return QString::fromStdString(entry.hash);
}

} // namespace

void MainWindow::createDetailsGroup()
{
    fileDetailsGroup = new QGroupBox(tr("File Details"));
    fileDetailsGroup->setObjectName(QStringLiteral("fileDetailsGroup"));
    auto* layout = new QVBoxLayout;

    const int columns = dataModel ? dataModel->getDetailColumnCount() : static_cast<int>(fallbackDetailHeaders.size());
    detailsTable = new TableWidget(0, columns);
    detailsTable->setObjectName(QStringLiteral("detailsTable"));
    const std::vector<int> weights = dataModel ? dataModel->getDetailColumnWeights() : fallbackDetailWeights;
    detailsTable->setColumnWeights(QList<int>(weights.begin(), weights.end()));
    detailsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    detailsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    detailsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headers;
    for (const std::string& h : dataModel ? dataModel->getDetailHeaders() : fallbackDetailHeaders)
        headers.append(QString::fromStdString(h));
    detailsTable->setHorizontalHeaderLabels(headers);
    detailsTable->verticalHeader()->hide();
    detailsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    layout->addWidget(detailsTable);
    fileDetailsGroup->setLayout(layout);
}

void MainWindow::rowClicked(const QModelIndex& index)
{
    if (currentDatabase.isEmpty() || !dataModel)
        return;
    const QTableWidgetItem* fileItem = statusTable->item(index.row(), 0);
    const QByteArray storedPath = fileItem ? fileItem->data(PathRole).toByteArray() : QByteArray();
    if (storedPath.isEmpty())
        return;
    // By the row's whole stored path: two files of one name and content in
    // different directories are two records.
    const std::unique_ptr<FileInfo> found(dataModel->findFileByPath(storedPath.toStdString()));
    const FileInfo* match = found.get();
    if (!match) {
        showMessage(QStringLiteral("Error locating file"));
        return;
    }

    // A database from before the journal has no history to ask for.
    const std::string path = match->getFilePath();
    const std::vector<JournalEntry> history =
        dataModel->hasJournal() ? dataModel->history(std::string(), &path) : std::vector<JournalEntry>();

    const std::vector<std::string> keys = match->getPropertyKeys();
    const int propertyRows = static_cast<int>((keys.size() + 1) / 2);
    const int historyRows = history.empty() ? 0 : 1 + static_cast<int>(history.size());
    // The previous file may have had a longer history: its rows and spans go.
    detailsTable->clearSpans();
    detailsTable->clearContents();
    detailsTable->setRowCount(propertyRows + historyRows);

    QFont bold;
    bold.setWeight(QFont::Bold);
    const auto nameItem = [&bold](const QString& text) {
        auto* item = new QTableWidgetItem(text);
        item->setFont(bold);
        item->setBackground(QColor(Qt::lightGray));
        return item;
    };
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        const int r = k / 2;
        const int column = 2 * (k % 2);
        detailsTable->setItem(r, column, nameItem(QString::fromStdString(keys[k])));
        detailsTable->setItem(r, column + 1, new QTableWidgetItem(QString::fromStdString(match->getValue(keys[k]))));
    }
    if (history.empty())
        return;

    detailsTable->setItem(propertyRows, 0, nameItem(tr("History")));
    int r = propertyRows + 1;
    for (const JournalEntry& entry : history) {
        detailsTable->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(entry.time)));
        detailsTable->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(entry.action)));
        // A digest pair or a path is wider than one value column.
        detailsTable->setItem(r, 2, new QTableWidgetItem(historyDetail(entry, path)));
        detailsTable->setSpan(r, 2, 1, 2);
        ++r;
    }
}

void MainWindow::rowChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    Q_UNUSED(deselected)
    if (!selected.indexes().isEmpty() && !currentDatabase.isEmpty())
        rowClicked(selected.indexes().first());
}
