#include "views/statustableview.h"

#include "store/datamodel.h"
#include "views/statuscolors.h"
#include "views/statustablemodel.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QMessageBox>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Relative widths of the columns, in model order. The file name weighs as much
// as a digest: a digest cut in the middle still tells rows apart, a name cut to
// "da...pp" does not. The directory gets a little more than either.
const int columnWeights[StatusTableModel::ColumnCount] = {30, 30, 10, 20, 30, 40, 40};

// The pause after the last key typed in the search before the table follows it.
constexpr int SearchDelayMs = 200;

const QString allWords()
{
    return statusFilterOrder().join(QLatin1Char(','));
}

// The filter boxes there were before settings named the words they offered.
const char* const earlierWords = "New,Match,Changed,Deleted,Renamed";

} // namespace

const char* const StatusTableView::SettingsGroup = "statusTable";

StatusTableView::StatusTableView(QWidget* parent) : QWidget(parent), tableModel(new StatusTableModel(this))
{
    auto* filtersGroup = new QGroupBox(tr("Status Filters"));
    filtersGroup->setObjectName(QStringLiteral("statusFiltersGroup"));
    filtersGroup->setAccessibleName(tr("Status Filters"));
    createFilters(filtersGroup);

    auto* tableGroup = new QGroupBox(tr("File Status"));
    tableGroup->setObjectName(QStringLiteral("fileStatusGroup"));
    tableGroup->setAccessibleName(tr("File Status"));
    table = new QTableView;
    table->setObjectName(QStringLiteral("statusTable"));
    table->setAccessibleName(tr("File Status"));
    table->setModel(tableModel);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->hide();
    // Rows of one height: the view then never asks a million rows for their size.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    // The directory reads best beside the name; the model keeps it last so the
    // store's six columns keep their numbers.
    header->moveSection(header->visualIndex(StatusTableModel::DirectoryColumn), 1);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* tableLayout = new QVBoxLayout;
    tableLayout->addWidget(table);
    tableGroup->setLayout(tableLayout);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(filtersGroup);
    layout->addWidget(tableGroup, 1);
    setLayout(layout);

    createActions();
    restoreSettings();

    table->viewport()->installEventFilter(this);
    connect(table, &QWidget::customContextMenuRequested, this, &StatusTableView::showContextMenu);
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& now) {
        const QByteArray path = now.isValid() ? tableModel->pathAt(now.row()) : QByteArray();
        updateActions();
        if (path != lastPath || !now.isValid()) {
            lastPath = path;
            emit currentPathChanged(path);
        }
    });
    // A new filter, search or order gives new rows: no row is current any more.
    connect(tableModel, &QAbstractItemModel::modelReset, this, [this] {
        updateActions();
        if (!lastPath.isEmpty()) {
            lastPath.clear();
            emit currentPathChanged(QByteArray());
        }
    });
    connect(tableModel, &StatusTableModel::countsChanged, this, &StatusTableView::updateCounts);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { saveSettings(); });
    // A column resized or moved by hand keeps its place and width from then on.
    const auto chosen = [this] {
        if (!fitting)
            columnsChosen = true;
    };
    connect(header, &QHeaderView::sectionResized, this, chosen);
    connect(header, &QHeaderView::sectionMoved, this, chosen);
    updateCounts();
    updateActions();
}

StatusTableView::~StatusTableView()
{
    saveSettings();
}

void StatusTableView::createFilters(QWidget* group)
{
    auto* layout = new QHBoxLayout;
    for (const QString& word : statusFilterOrder()) {
        auto* box = new QCheckBox(tr(word.toUtf8().constData()));
        box->setObjectName(word.toLower() + QStringLiteral("CheckBox"));
        box->setAccessibleName(word);
        box->setAccessibleDescription(tr("List the files whose status is %1").arg(word));
        box->setChecked(true);
        box->setStyleSheet(QStringLiteral("background-color:") + StatusTableModel::statusBackground(word).name() +
                           QStringLiteral("; color: black;"));
        connect(box, &QCheckBox::toggled, this, &StatusTableView::applyFilters);
        layout->addWidget(box);
        filterBoxes.append(box);
    }
    layout->addStretch(1);
    searchField = new QLineEdit;
    searchField->setObjectName(QStringLiteral("searchField"));
    searchField->setAccessibleName(tr("Search"));
    searchField->setPlaceholderText(tr("Search paths (* and ? for a pattern)"));
    searchField->setClearButtonEnabled(true);
    searchField->setMinimumWidth(220);
    layout->addWidget(searchField, 2);
    group->setLayout(layout);

    searchTimer = new QTimer(this);
    searchTimer->setSingleShot(true);
    searchTimer->setInterval(SearchDelayMs);
    connect(searchField, &QLineEdit::textChanged, searchTimer, qOverload<>(&QTimer::start));
    connect(searchTimer, &QTimer::timeout, this, [this] {
        tableModel->setSearchText(searchField->text());
        saveSettings();
    });
    // Enter applies at once, without waiting for the pause.
    connect(searchField, &QLineEdit::returnPressed, this, [this] {
        searchTimer->stop();
        tableModel->setSearchText(searchField->text());
    });
}

void StatusTableView::createActions()
{
    const auto make = [this](const QString& name, const QString& text, const QKeySequence& key,
                             void (StatusTableView::*slot)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(key);
        // Only while the table has the focus: Ctrl+C elsewhere is the editor's.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        table->addAction(action);
        return action;
    };
    copyPathAction =
        make(QStringLiteral("copyPathAction"), tr("Copy &Path"), QKeySequence::Copy, &StatusTableView::copyPath);
    copyDigestAction = make(QStringLiteral("copyDigestAction"), tr("Copy &Digest"),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), &StatusTableView::copyDigest);
    openFolderAction = make(QStringLiteral("openFolderAction"), tr("Open Containing &Folder"),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), &StatusTableView::openContainingFolder);
    historyAction = make(QStringLiteral("historyAction"), tr("Show &History"), QKeySequence(Qt::CTRL | Qt::Key_H),
                         &StatusTableView::showHistory);
    exportAction = make(QStringLiteral("exportAction"), tr("&Export..."), QKeySequence(Qt::CTRL | Qt::Key_E),
                        &StatusTableView::exportRows);
}

void StatusTableView::restoreSettings()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(SettingsGroup));
    // A comma-separated text rather than a list: an empty list would read back as "absent".
    QStringList words =
        settings.value(QStringLiteral("filters"), allWords()).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    // A status word the saved filters never offered (settings from before it
    // existed) starts checked: unchecking all there was then must not hide
    // files of a kind the user has never seen a box for.
    const QStringList offered = settings.value(QStringLiteral("offeredFilters"), QString::fromLatin1(earlierWords))
                                    .toString()
                                    .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& word : statusFilterOrder()) {
        if (!offered.contains(word) && !words.contains(word))
            words.append(word);
    }
    for (int i = 0; i < filterBoxes.size(); ++i) {
        const QSignalBlocker block(filterBoxes[i]);
        filterBoxes[i]->setChecked(words.contains(statusFilterOrder()[i]));
    }
    tableModel->setStatusFilter(words);

    QHeaderView* header = table->horizontalHeader();
    const QByteArray state = settings.value(QStringLiteral("header")).toByteArray();
    columnsChosen = !state.isEmpty() && header->restoreState(state);
    // Restoring the header state also brings back its resize mode; the user may resize whatever was saved.
    header->setSectionResizeMode(QHeaderView::Interactive);
    int column = settings.value(QStringLiteral("sortColumn"), int(StatusTableModel::DirectoryColumn)).toInt();
    if (column < 0 || column >= StatusTableModel::ColumnCount)
        column = StatusTableModel::DirectoryColumn;
    const Qt::SortOrder order =
        settings.value(QStringLiteral("sortOrder"), 0).toInt() == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
    header->setSortIndicator(column, order);
    table->setSortingEnabled(true); // sorts the (still empty) model by the indicator

    const QString search = settings.value(QStringLiteral("search")).toString();
    {
        const QSignalBlocker block(searchField);
        searchField->setText(search);
    }
    tableModel->setSearchText(search);
}

void StatusTableView::saveSettings() const
{
    QSettings settings;
    settings.beginGroup(QLatin1String(SettingsGroup));
    // Widths the window fitted are fitted again next time, to that window's width.
    if (columnsChosen)
        settings.setValue(QStringLiteral("header"), table->horizontalHeader()->saveState());
    else
        settings.remove(QStringLiteral("header"));
    settings.setValue(QStringLiteral("sortColumn"), tableModel->sortColumn());
    settings.setValue(QStringLiteral("sortOrder"), tableModel->sortOrder() == Qt::DescendingOrder ? 1 : 0);
    settings.setValue(QStringLiteral("filters"), tableModel->statusFilter().join(QLatin1Char(',')));
    settings.setValue(QStringLiteral("offeredFilters"), allWords());
    settings.setValue(QStringLiteral("search"), searchField->text());
}

void StatusTableView::setStore(DataModel* store)
{
    tableModel->setStore(store);
    if (!columnsChosen && table->viewport()->width() > 0 && isVisible())
        fitColumns();
}

void StatusTableView::reload()
{
    tableModel->reload();
}

void StatusTableView::applyFilters()
{
    QStringList words;
    for (int i = 0; i < filterBoxes.size(); ++i) {
        if (filterBoxes[i]->isChecked())
            words.append(statusFilterOrder()[i]);
    }
    tableModel->setStatusFilter(words);
    saveSettings();
}

void StatusTableView::updateCounts()
{
    const QStringList& words = statusFilterOrder();
    for (int i = 0; i < filterBoxes.size(); ++i) {
        const qint64 count = tableModel->statusCount(words[i]);
        filterBoxes[i]->setText(QStringLiteral("%1 (%2)").arg(tr(words[i].toUtf8().constData())).arg(count));
    }
}

void StatusTableView::updateActions()
{
    const bool current = table->selectionModel()->currentIndex().isValid();
    for (QAction* action : {copyPathAction, copyDigestAction, openFolderAction, historyAction})
        action->setEnabled(current);
    exportAction->setEnabled(tableModel->rowCount() > 0);
}

QByteArray StatusTableView::currentPath() const
{
    const QModelIndex current = table->selectionModel()->currentIndex();
    return current.isValid() ? tableModel->pathAt(current.row()) : QByteArray();
}

bool StatusTableView::selectPath(const QByteArray& path)
{
    const int row = tableModel->rowOfPath(path);
    if (row < 0)
        return false;
    const QModelIndex index = tableModel->index(row, StatusTableModel::FileColumn);
    table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(index);
    return true;
}

void StatusTableView::copyPath()
{
    const QByteArray path = currentPath();
    if (!path.isEmpty())
        QGuiApplication::clipboard()->setText(StatusTableModel::shownPath(path));
}

void StatusTableView::copyDigest()
{
    const QModelIndex current = table->selectionModel()->currentIndex();
    if (current.isValid())
        QGuiApplication::clipboard()->setText(tableModel->digestAt(current.row()));
}

void StatusTableView::openContainingFolder()
{
    const QUrl url = StatusTableModel::containingFolderUrl(currentPath());
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

void StatusTableView::showHistory()
{
    const QByteArray path = currentPath();
    if (!path.isEmpty())
        emit historyRequested(path);
}

void StatusTableView::exportRows()
{
    QString filter = tr("CSV files (*.csv)");
    const QString jsonFilter = tr("JSON files (*.json)");
    QString name = QFileDialog::getSaveFileName(this, tr("Export Rows"), QString(),
                                                filter + QStringLiteral(";;") + jsonFilter, &filter);
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty())
        name += filter == jsonFilter ? QStringLiteral(".json") : QStringLiteral(".csv");
    QString error;
    if (!exportTo(name, &error))
        QMessageBox::warning(this, tr("Export"), tr("The rows could not be exported to %1: %2").arg(name, error));
}

bool StatusTableView::exportTo(const QString& fileName, QString* error) const
{
    // Written beside the target and renamed over it at the end: a failed export
    // leaves no half file in place of an earlier one.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const bool json = QFileInfo(fileName).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
    const bool written = json ? tableModel->exportJson(file) : tableModel->exportCsv(file);
    if (!written) {
        if (error) {
            const QString storeError =
                tableModel->store() ? QString::fromStdString(tableModel->store()->errorMessage()) : QString();
            *error = file.error() != QFileDevice::NoError ? file.errorString() : storeError;
        }
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void StatusTableView::showContextMenu(const QPoint& at)
{
    const QModelIndex index = table->indexAt(at);
    if (index.isValid())
        table->selectionModel()->setCurrentIndex(index,
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMenu menu(this);
    menu.addAction(copyPathAction);
    menu.addAction(copyDigestAction);
    menu.addAction(openFolderAction);
    menu.addAction(historyAction);
    menu.addSeparator();
    menu.addAction(exportAction);
    menu.exec(table->viewport()->mapToGlobal(at));
}

bool StatusTableView::eventFilter(QObject* watched, QEvent* event)
{
    // Until the user lays the columns out, they follow the table's width: the
    // viewport's own size, which the window's layout and the scroll bars set.
    if (watched == table->viewport() && event->type() == QEvent::Resize && !columnsChosen) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() > 0 && resize->size().width() != resize->oldSize().width())
            fitColumns();
    }
    return QWidget::eventFilter(watched, event);
}

void StatusTableView::fitColumns()
{
    const QScopedValueRollback<bool> guard(fitting, true);
    QHeaderView* header = table->horizontalHeader();
    const QFontMetrics metrics = table->fontMetrics();
    const int padding = 2 * metrics.averageCharWidth() + 8;
    const auto headerWidth = [&](int column) {
        return header->fontMetrics().horizontalAdvance(tableModel->headerData(column, Qt::Horizontal).toString()) +
               padding + 16; // room for the sort arrow
    };
    // Columns whose width the text fixes: the status word and the date on one line.
    QList<int> fixed(StatusTableModel::ColumnCount, 0);
    fixed[StatusTableModel::StatusColumn] = std::max(headerWidth(StatusTableModel::StatusColumn),
                                                     metrics.horizontalAdvance(QStringLiteral("Renamed")) + padding);
    fixed[StatusTableModel::ModifiedColumn] =
        std::max(headerWidth(StatusTableModel::ModifiedColumn),
                 metrics.horizontalAdvance(QStringLiteral("30 September 2024 23:59:59")) + padding);
    // The previous digest and Virus Total are empty for most files: they take
    // the width of their header until the first rows shown hold some text.
    for (int column : {int(StatusTableModel::PreviousHashColumn), int(StatusTableModel::VirusTotalColumn)}) {
        bool empty = true;
        for (int row = 0; row < std::min(tableModel->rowCount(), int(StatusTableModel::BlockRows)) && empty; ++row)
            empty = tableModel->data(tableModel->index(row, column)).toString().isEmpty();
        if (empty)
            fixed[column] = headerWidth(column);
    }
    int available = table->viewport()->width();
    // Rows just read may not have brought the scroll bar in yet; it will take its width.
    const int rowsHeight = tableModel->rowCount() * table->verticalHeader()->defaultSectionSize();
    if (table->verticalScrollBar()->isHidden() && rowsHeight > table->viewport()->height())
        available -= table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table->verticalScrollBar());
    // The weighted columns share what is left; one whose share would cut its
    // header keeps the header's width, and the others share again without it.
    int weightSum = 0;
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
        if (fixed[column] > 0)
            available -= fixed[column];
        else
            weightSum += columnWeights[column];
    }
    for (bool settled = false; !settled && weightSum > 0;) {
        settled = true;
        for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
            if (fixed[column] == 0 && available * columnWeights[column] / weightSum < headerWidth(column)) {
                fixed[column] = headerWidth(column);
                available -= fixed[column];
                weightSum -= columnWeights[column];
                settled = false;
            }
        }
    }
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
        int width = fixed[column];
        if (width == 0)
            width = available * columnWeights[column] / weightSum;
        header->resizeSection(column, width);
    }
}
