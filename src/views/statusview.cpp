// The "Status Filters" and "File Status" group boxes of the main window.

#include "app/mainwindow.h"

#include "store/datamodel.h"
#include "store/sqlbuilder.h"
#include "views/statuscolors.h"
#include "views/tablewidget.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Without a store the table still shows the columns a store would give it.
const std::vector<std::string> fallbackStatusHeaders{"File",          "Hash",          "Status",
                                                     "Modified Date", "Previous Hash", "Virus Total"};
const std::vector<int> fallbackStatusWeights{20, 40, 10, 20, 40, 40};

QStringList toStringList(const std::vector<std::string>& texts)
{
    QStringList list;
    list.reserve(static_cast<int>(texts.size()));
    for (const std::string& t : texts)
        list.append(QString::fromStdString(t));
    return list;
}

QList<int> toIntList(const std::vector<int>& values)
{
    return QList<int>(values.begin(), values.end());
}

// A status-table cell that keeps its text beside the item data, so that sorting
// 100,000 rows compares strings directly instead of copying each text out
// through a QVariant twice per comparison. The order is the one the base class
// gives: case-sensitive comparison of the display text.
class StatusItem : public QTableWidgetItem
{
public:
    explicit StatusItem(const QString& text) : QTableWidgetItem(text, ItemType), key(text) {}

    bool operator<(const QTableWidgetItem& other) const override
    {
        if (other.type() == ItemType)
            return key.compare(static_cast<const StatusItem&>(other).key) < 0;
        return QTableWidgetItem::operator<(other);
    }

    void setData(int role, const QVariant& value) override
    {
        QTableWidgetItem::setData(role, value);
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            key = QTableWidgetItem::data(Qt::DisplayRole).toString();
    }

    QTableWidgetItem* clone() const override { return new StatusItem(*this); }

    static constexpr int ItemType = QTableWidgetItem::UserType + 1;

private:
    QString key;
};

// The last path component, as QFileInfo::fileName() gives it, without building a
// QFileInfo for every row.
QString fileNamePart(const QString& path)
{
    qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#ifdef _WIN32
    slash = std::max(slash, path.lastIndexOf(QLatin1Char('\\')));
#endif
    return path.mid(slash + 1);
}

// Rows are added in growing blocks rather than one at a time: every insertion
// makes the model and both headers do their bookkeeping and moves the model's
// item array, which dominates a large refill. The spare rows are cut at the end.
constexpr int RowBlock = 4096;

} // namespace

void MainWindow::createStatusFilterGroup()
{
    statusFiltersGroup = new QGroupBox(tr("Status Filters"));
    statusFiltersGroup->setObjectName(QStringLiteral("statusFiltersGroup"));
    statusFiltersGroup->setAccessibleName(tr("Status Filters"));
    auto* layout = new QHBoxLayout;
    QCheckBox** boxes[] = {&newCheckBox, &matchCheckBox, &changedCheckBox, &deletedCheckBox, &renamedCheckBox};
    const QStringList& words = statusFilterOrder();
    for (int i = 0; i < words.size(); ++i) {
        auto* box = new QCheckBox(tr(words[i].toUtf8().constData()));
        box->setObjectName(words[i].toLower() + QStringLiteral("CheckBox"));
        box->setAccessibleName(tr("Show %1 files").arg(box->text()));
        box->setChecked(true);
        box->setSizePolicy(QSizePolicy());
        box->setStyleSheet(statusStyleText(words[i]));
        layout->addWidget(box);
        *boxes[i] = box;
    }
    statusFiltersGroup->setLayout(layout);
    for (QCheckBox** box : boxes)
        connect(*box, SIGNAL(toggled(bool)), this, SLOT(checkBoxChanged(bool)));
}

void MainWindow::createStatusTableGroup()
{
    fileStatusGroup = new QGroupBox(tr("File Status"));
    fileStatusGroup->setObjectName(QStringLiteral("fileStatusGroup"));
    fileStatusGroup->setAccessibleName(tr("File Status"));
    auto* layout = new QVBoxLayout;

    const int columns = dataModel ? dataModel->getStatusColumnCount() : static_cast<int>(fallbackStatusHeaders.size());
    statusTable = new TableWidget(0, columns);
    statusTable->setObjectName(QStringLiteral("statusTable"));
    statusTable->setAccessibleName(tr("File Status table"));
    statusTable->setColumnWeights(toIntList(dataModel ? dataModel->getStatusColumnWeights() : fallbackStatusWeights));
    statusTable->setSortingEnabled(true);
    statusTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statusTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    statusTable->setSelectionMode(QAbstractItemView::SingleSelection);
    statusTable->setHorizontalHeaderLabels(
        toStringList(dataModel ? dataModel->getStatusHeaders() : fallbackStatusHeaders));
    statusTable->verticalHeader()->hide();
    statusTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    layout->addWidget(statusTable);
    connect(statusTable->selectionModel(), SIGNAL(selectionChanged(QItemSelection, QItemSelection)), this,
            SLOT(rowChanged(QItemSelection, QItemSelection)));
    connect(statusTable, SIGNAL(pressed(QModelIndex)), this, SLOT(rowClicked(QModelIndex)));
    fileStatusGroup->setLayout(layout);
}

void MainWindow::checkBoxChanged(bool val)
{
    Q_UNUSED(val)
    refreshStatusTable();
}

void MainWindow::refreshStatusTable()
{
    const QCheckBox* byWord[] = {newCheckBox, changedCheckBox, renamedCheckBox, matchCheckBox, deletedCheckBox};
    std::vector<std::string> words;
    for (int i = 0; i < statusQueryOrder().size(); ++i) {
        if (byWord[i]->isChecked())
            words.push_back(statusQueryOrder()[i].toStdString());
    }

    statusTable->setRowCount(0);
    if (words.empty() || !dataModel)
        return;

    SQLBuilder builder;
    statusTable->setSortingEnabled(false);
    statusTable->setUpdatesEnabled(false);
    if (!dataModel->statusQuery(builder, words)) {
        statusTable->setUpdatesEnabled(true);
        showMessage(QStringLiteral("statusQuery failed"));
    } else {
        int row = 0;
        for (std::vector<std::string> texts = dataModel->nextStatusRow(builder); !texts.empty();
             texts = dataModel->nextStatusRow(builder), ++row) {
            if (row >= statusTable->rowCount())
                statusTable->setRowCount(std::max(RowBlock, 2 * row));
            for (int j = 0; j < static_cast<int>(texts.size()); ++j) {
                const QString text = QString::fromStdString(texts[j]);
                auto* item = new StatusItem(j == 0 ? fileNamePart(text) : text);
                if (j == 0) {
                    // The stored path's own bytes find the record again; the
                    // text shown may have lost some (a name that is not UTF-8).
                    item->setData(PathRole, QByteArray::fromStdString(texts[0]));
                    item->setToolTip(text);
                }
                if (j == 2) {
                    const QColor color = statusColor(text);
                    if (color.isValid())
                        item->setBackground(color);
                }
                statusTable->setItem(row, j, item);
            }
        }
        statusTable->setRowCount(row);
        statusTable->setUpdatesEnabled(true);
    }
    statusTable->setSortingEnabled(true);
}
