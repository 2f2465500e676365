// The "File Details" group box: every property of the selected file as
// name/value pairs, two pairs per row.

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
    const int row = index.row();
    const QTableWidgetItem* hashItem = statusTable->item(row, 1);
    const QString hash = hashItem ? hashItem->text() : QString();
    if (hash.isEmpty())
        return;
    const QTableWidgetItem* fileItem = statusTable->item(row, 0);
    const QString fileName = fileItem ? fileItem->text() : QString();

    std::vector<std::unique_ptr<FileInfo>> records;
    for (FileInfo* record : dataModel->findFilesByHash(hash.toUtf8().toStdString()))
        records.emplace_back(record);

    const FileInfo* match = nullptr;
    for (const auto& record : records) {
        if (QString::fromStdString(record->getFilePath()).endsWith(fileName)) {
            match = record.get();
            break;
        }
    }
    if (!match) {
        showMessage(QStringLiteral("Error locating file"));
        return;
    }

    QFont bold;
    bold.setWeight(QFont::Bold);
    const std::vector<std::string> keys = match->getPropertyKeys();
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        const int r = k / 2;
        const int column = 2 * (k % 2);
        if (r >= detailsTable->rowCount())
            detailsTable->insertRow(detailsTable->rowCount());
        auto* name = new QTableWidgetItem(QString::fromStdString(keys[k]));
        name->setFont(bold);
        name->setBackground(QColor(Qt::lightGray));
        detailsTable->setItem(r, column, name);
        detailsTable->setItem(r, column + 1, new QTableWidgetItem(QString::fromStdString(match->getValue(keys[k]))));
    }
}

void MainWindow::rowChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    Q_UNUSED(deselected)
    if (!selected.indexes().isEmpty() && !currentDatabase.isEmpty())
        rowClicked(selected.indexes().first());
}
