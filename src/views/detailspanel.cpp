#include "views/detailspanel.h"

#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"

#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

const QStringList detailHeaders{QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Name"),
                                QStringLiteral("Value")};

QString fromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a journal entry of the file at path says beyond its time and action:
// which digests it went between, or where it came from. A path's history also
// holds the move of an earlier file away from it, which names where that went.
// The entry's own detail follows: what stood at a deleted path, or that a move
// superseded the deletion its scan had recorded.
QString historyDetail(const JournalEntry& entry, const std::string& path)
{
    QString text;
    if (entry.action == "Changed")
        text = fromBytes(entry.oldHash + " -> " + entry.hash);
    else if (entry.action == "Renamed" && entry.path != path && entry.oldPath == path)
        text = QStringLiteral("to ") + fromBytes(entry.path);
    else if (entry.action == "Renamed")
        text = QStringLiteral("from ") + fromBytes(entry.oldPath);
    else
        text = fromBytes(entry.hash);
    if (!entry.detail.empty())
        text +=
            (entry.action == "Deleted" ? QStringLiteral("; now: ") : QStringLiteral("; ")) + fromBytes(entry.detail);
    return text;
}

// A value too wide for its column loses its middle, where a path or digest is
// least telling; the whole of it is one hover away.
QTableWidgetItem* valueItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text);
    return item;
}

QTableWidget* makeTable(const QStringList& headers, const QString& name, QWidget* parent)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setAccessibleName(name);
    return table;
}

} // namespace

DetailsPanel::DetailsPanel(DataModel* store, QWidget* parent) : QGroupBox(tr("File Details"), parent), dataModel(store)
{
    setObjectName(QStringLiteral("fileDetailsGroup"));
    setAccessibleName(tr("File Details"));

    QStringList headers = detailHeaders;
    if (dataModel && dataModel->getDetailColumnCount() == static_cast<int>(detailHeaders.size())) {
        headers.clear();
        for (const std::string& h : dataModel->getDetailHeaders())
            headers.append(fromBytes(h));
    }
    propertiesTable = makeTable(headers, tr("File properties"), this);
    propertiesTable->setObjectName(QStringLiteral("detailsTable"));
    // Names are short and must be read whole; the values share what is left
    // and are cut in the middle when they must be.
    QHeaderView* header = propertiesTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);

    historyLabel = new QLabel(tr("History"), this);
    historyLabel->setObjectName(QStringLiteral("historyLabel"));
    QFont bold = historyLabel->font();
    bold.setBold(true);
    historyLabel->setFont(bold);

    historyTable = makeTable({tr("Time"), tr("Action"), tr("Details")}, tr("File history"), this);
    historyTable->setObjectName(QStringLiteral("historyTable"));
    historyLabel->setBuddy(historyTable);
    header = historyTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);

    auto* layout = new QVBoxLayout;
    layout->addWidget(propertiesTable, 3);
    layout->addWidget(historyLabel);
    layout->addWidget(historyTable, 2);
    setLayout(layout);
}

void DetailsPanel::setDataModel(DataModel* store)
{
    dataModel = store;
    clear();
}

void DetailsPanel::clear()
{
    propertiesTable->setRowCount(0);
    historyTable->setRowCount(0);
    currentPath.clear();
}

bool DetailsPanel::showPath(const QByteArray& path)
{
    if (!dataModel || path.isEmpty())
        return false;
    const std::unique_ptr<FileInfo> record = dataModel->findFileByPath(path.toStdString());
    if (!record)
        return false;
    fillProperties(*record);
    fillHistory(record->getFilePath());
    currentPath = path;
    return true;
}

bool DetailsPanel::showHistory(const QByteArray& path)
{
    if (!showPath(path))
        return false;
    historyTable->scrollToTop();
    if (historyTable->rowCount() > 0)
        historyTable->setCurrentCell(0, 0);
    historyTable->setFocus(Qt::OtherFocusReason);
    return true;
}

void DetailsPanel::fillProperties(const FileInfo& record)
{
    QFont bold = propertiesTable->font();
    bold.setBold(true);
    const std::vector<std::string> keys = record.getPropertyKeys();
    propertiesTable->setRowCount(static_cast<int>((keys.size() + 1) / 2));
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        const int row = k / 2;
        const int column = 2 * (k % 2);
        auto* name = new QTableWidgetItem(fromBytes(keys[k]));
        name->setFont(bold);
        name->setBackground(QColor(Qt::lightGray));
        propertiesTable->setItem(row, column, name);
        propertiesTable->setItem(row, column + 1, valueItem(fromBytes(record.getValue(keys[k]))));
    }
}

void DetailsPanel::fillHistory(const std::string& path)
{
    // A database from before the journal has no history to ask for.
    const std::vector<JournalEntry> history =
        dataModel->hasJournal() ? dataModel->history(std::string(), &path) : std::vector<JournalEntry>();
    historyTable->setRowCount(static_cast<int>(history.size()));
    int row = 0;
    for (const JournalEntry& entry : history) {
        historyTable->setItem(row, 0, new QTableWidgetItem(fromBytes(entry.time)));
        historyTable->setItem(row, 1, new QTableWidgetItem(fromBytes(entry.action)));
        historyTable->setItem(row, 2, valueItem(historyDetail(entry, path)));
        ++row;
    }
}
