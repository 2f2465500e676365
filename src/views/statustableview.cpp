#include "views/statustableview.h"
#include "views/resulttable.h"

#include "store/datamodel.h"
#include "views/statuscolors.h"
#include "views/statustablemodel.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QResizeEvent>
#include <QMessageBox>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Relative widths of the columns, in model order. The view's own, not the
// store's: a digest cut in the middle still tells rows apart, a name cut to
// "da...pp" does not, so the name and the directory get the room and the
// digests less. (The status and the date take the width of their text.)
const int columnWeights[StatusTableModel::ColumnCount] = {30, 20, 10, 20, 30, 30, 40};

// The columns by the names the settings keep them under, in model order.
const char* const columnKeys[StatusTableModel::ColumnCount] = {
    "File", "Hash", "Status", "Modified Date", "Previous Hash", "Virus Total", "Directory"};

// Hidden until the user shows them: the previous digest is empty for all but
// changed files and "Virus Total" for almost every file; the details show both.
const char* const defaultHiddenColumns = "Previous Hash,Virus Total";

// A path as it goes to the clipboard: its own bytes. A name with a control
// character (a line feed above all) would, pasted into a terminal, end the
// command line there and run the rest, and in a list of paths it would make
// two lines of one: such a name goes in the shell's $'...' form, where every
// byte but plain ASCII is spelt out, and which still names the file.
QByteArray pastablePath(const QByteArray& path)
{
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::none_of(path.begin(), path.end(), control))
        return path;
    QByteArray quoted("$'");
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'')
            quoted += '\\' + QByteArray(1, c);
        else if (c == '\n')
            quoted += "\\n";
        else if (c == '\t')
            quoted += "\\t";
        else if (byte < 0x20 || byte >= 0x7f)
            quoted += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        else
            quoted += c;
    }
    return quoted + '\'';
}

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
    setUpResultTable(table);
    // Several rows for the copies and the export; the details follow the current row.
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    // The directory reads best beside the name; the model keeps it last so the
    // store's six columns keep their numbers.
    header->moveSection(header->visualIndex(StatusTableModel::DirectoryColumn), 1);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    if (auto* corner = table->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        corner->setAccessibleName(tr("Select All Rows"));
    // Why the table is empty, over its empty viewport: nothing matches, or
    // nothing has been scanned into this database yet.
    emptyHint = new QLabel(table->viewport());
    emptyHint->setObjectName(QStringLiteral("emptyTableHint"));
    emptyHint->setTextFormat(Qt::PlainText);
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setWordWrap(true);
    emptyHint->setMargin(24);
    emptyHint->setForegroundRole(QPalette::PlaceholderText);
    emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyHint->hide();
    auto* tableLayout = new QVBoxLayout;
    tableLayout->addWidget(table);
    tableGroup->setLayout(tableLayout);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(filtersGroup);
    layout->addWidget(tableGroup, 1);
    setLayout(layout);

    createActions();
    createColumnsMenu();
    restoreSettings();

    table->viewport()->installEventFilter(this);
    table->installEventFilter(this);
    searchField->installEventFilter(this);
    connect(table, &QWidget::customContextMenuRequested, this, &StatusTableView::showContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this,
            [this, header](const QPoint& at) { columnsMenu->popup(header->viewport()->mapToGlobal(at)); });
    // Wherever the focus is in the window.
    auto* find = new QShortcut(QKeySequence::Find, this, this, &StatusTableView::focusSearch, Qt::WindowShortcut);
    find->setObjectName(QStringLiteral("findShortcut"));
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &StatusTableView::updateActions);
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
        if (completing)
            return;
        if (!lastPath.isEmpty()) {
            lastPath.clear();
            emit currentPathChanged(QByteArray());
        }
    });
    // The sort's index was made and all rows are read again: the row the user
    // stands on stays current, in its place in the complete order.
    connect(tableModel, &StatusTableModel::listingCompleting, this, [this] { completing = true; });
    connect(tableModel, &StatusTableModel::listingCompleted, this, [this] {
        completing = false;
        const QByteArray kept = lastPath;
        if (!kept.isEmpty() && !selectPath(kept)) {
            lastPath.clear();
            emit currentPathChanged(QByteArray());
        }
    });
    connect(tableModel, &StatusTableModel::countsChanged, this, &StatusTableView::updateCounts);
    connect(tableModel, &StatusTableModel::countsChanged, this, &StatusTableView::updateShown);
    connect(tableModel, &QAbstractItemModel::modelReset, this, &StatusTableView::updateShown);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { saveSettings(); });
    // A column resized or moved by hand keeps its place and width from then on.
    const auto chosen = [this] {
        if (!fitting)
            columnsChosen = true;
    };
    connect(header, &QHeaderView::sectionResized, this, chosen);
    connect(header, &QHeaderView::sectionMoved, this, chosen);
    updateCounts();
    updateShown();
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
    searchField->setPlaceholderText(tr("Search paths (*, ? or [ ] for a pattern)"));
    searchField->setClearButtonEnabled(true);
    for (auto* clear : searchField->findChildren<QToolButton*>()) {
        clear->setAccessibleName(tr("Clear Search"));
        clear->setToolTip(tr("Clear Search"));
    }
    searchField->setMinimumWidth(220);
    shownLabel = new QLabel;
    shownLabel->setObjectName(QStringLiteral("shownCountLabel"));
    shownLabel->setTextFormat(Qt::PlainText);
    // The search and its count on a row of their own: beside the boxes they
    // would widen the narrowest window by the width of the count.
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(searchField, 1);
    searchRow->addWidget(shownLabel);
    auto* rows = new QVBoxLayout;
    rows->addLayout(layout);
    rows->addLayout(searchRow);
    group->setLayout(rows);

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
    exportSelectedAction = make(QStringLiteral("exportSelectedAction"), tr("Export &Selected Rows..."),
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), &StatusTableView::exportSelectedRows);
}

void StatusTableView::createColumnsMenu()
{
    columnsMenu = new QMenu(tr("Columns"), this);
    columnsMenu->setObjectName(QStringLiteral("columnsMenu"));
    columnsMenu->setAccessibleName(tr("Columns"));
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
        const QString name = tableModel->headerData(column, Qt::Horizontal).toString();
        auto* action = new QAction(name, this);
        action->setObjectName(QStringLiteral("column%1Action").arg(column));
        action->setCheckable(true);
        action->setStatusTip(tr("Show or hide the column %1").arg(name));
        connect(action, &QAction::triggered, this, [this, column](bool shown) { setColumnShown(column, shown); });
        columnActions.append(action);
    }
    connect(columnsMenu, &QMenu::aboutToShow, this, &StatusTableView::updateColumnActions);
    updateColumnActions();
}

void StatusTableView::updateColumnActions()
{
    // In the order the columns stand, however the user has moved them.
    QHeaderView* header = table->horizontalHeader();
    columnsMenu->clear();
    const int shown = header->count() - header->hiddenSectionCount();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        QAction* action = columnActions[column];
        action->setChecked(!header->isSectionHidden(column));
        // The last column shown cannot go: a table of no columns has nothing to right-click to get one back.
        action->setEnabled(header->isSectionHidden(column) || shown > 1);
        columnsMenu->addAction(action);
    }
}

void StatusTableView::setColumnShown(int column, bool shown)
{
    QHeaderView* header = table->horizontalHeader();
    if (column < 0 || column >= header->count() || header->isSectionHidden(column) != shown)
        return;
    if (!shown && header->count() - header->hiddenSectionCount() <= 1) {
        updateColumnActions();
        return;
    }
    {
        const QScopedValueRollback<bool> guard(fitting, true);
        const int width = header->sectionSize(column);
        header->setSectionHidden(column, !shown);
        // A layout the user chose keeps its widths: the names give the room
        // to a column shown and take what a hidden one leaves.
        if (columnsChosen)
            shareWidth(shown ? -header->sectionSize(column) : width);
    }
    if (!columnsChosen && table->viewport()->width() > 0)
        fitColumns();
    updateColumnActions();
    saveSettings();
}

void StatusTableView::applyHiddenColumns(const QStringList& keys, bool shareFreedWidth)
{
    const QScopedValueRollback<bool> guard(fitting, true);
    QHeaderView* header = table->horizontalHeader();
    int hiddenCount = 0;
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column)
        hiddenCount += keys.contains(QLatin1String(columnKeys[column])) ? 1 : 0;
    // Settings that would hide every column are no choice a user could have made here.
    const QStringList hidden = hiddenCount < StatusTableModel::ColumnCount
                                   ? keys
                                   : QString::fromLatin1(defaultHiddenColumns).split(QLatin1Char(','));
    int freed = 0;
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
        const bool hide = hidden.contains(QLatin1String(columnKeys[column]));
        if (hide && !header->isSectionHidden(column))
            freed += header->sectionSize(column);
        header->setSectionHidden(column, hide);
    }
    if (shareFreedWidth)
        shareWidth(freed);
    updateColumnActions();
}

void StatusTableView::shareWidth(int width)
{
    QHeaderView* header = table->horizontalHeader();
    QList<int> names;
    int weights = 0;
    for (int column : {int(StatusTableModel::FileColumn), int(StatusTableModel::DirectoryColumn)}) {
        if (!header->isSectionHidden(column)) {
            names.append(column);
            weights += columnWeights[column];
        }
    }
    int left = width;
    for (int i = 0; i < names.size(); ++i) {
        // The last one takes the rest, so that no pixel is lost to rounding.
        const int part = i + 1 == names.size() ? left : width * columnWeights[names[i]] / weights;
        left -= part;
        header->resizeSection(names[i], std::max(header->minimumSectionSize(), header->sectionSize(names[i]) + part));
    }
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
    // The columns shown are kept apart from the header state: a state saved
    // before there was a choice still gives its widths and order, with the
    // columns hidden by default hidden and their room given to the names.
    const QVariant hidden = settings.value(QStringLiteral("hiddenColumns"));
    applyHiddenColumns((hidden.isValid() ? hidden.toString() : QString::fromLatin1(defaultHiddenColumns))
                           .split(QLatin1Char(','), Qt::SkipEmptyParts),
                       columnsChosen && !hidden.isValid());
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
    QStringList hidden;
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
        if (table->horizontalHeader()->isSectionHidden(column))
            hidden.append(QLatin1String(columnKeys[column]));
    }
    // A text, like the filters: an empty list must read back as "none hidden", not as "absent".
    settings.setValue(QStringLiteral("hiddenColumns"), hidden.join(QLatin1Char(',')));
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
        // Not counted yet while the status index is being made.
        const QString word = tr(words[i].toUtf8().constData());
        const QString text = tableModel->countsKnown() ? QStringLiteral("%1 (%2)").arg(word).arg(count) : word;
        filterBoxes[i]->setText(text);
        filterBoxes[i]->setAccessibleName(text);
    }
}

void StatusTableView::updateShown()
{
    // Both numbers are already known: the rows the query selected, and the sum
    // of the per-status counts. No count of its own is run.
    const qint64 shown = tableModel->rowCount();
    const qint64 stored = tableModel->storedCount();
    QString text;
    if (!tableModel->listingComplete())
        text = tr("First %1 files shown; sorting the rest").arg(shown);
    else if (stored < 0)
        text = shown == 1 ? tr("1 file shown") : tr("%1 files shown").arg(shown);
    else if (stored == 1)
        text = tr("%1 of 1 file shown").arg(shown);
    else
        text = tr("%1 of %2 files shown").arg(shown).arg(stored);
    shownLabel->setText(text);
    shownLabel->setAccessibleName(text);

    // A failed read is the window's to report; the hint would say something untrue.
    if (shown > 0 || !tableModel->store() || !tableModel->queryOk()) {
        emptyHint->hide();
        return;
    }
    const QString hint = stored == 0 ? tr("No files in this database yet. Choose Tools \u2192 Choose Scan Directory to "
                                          "make a baseline, or File \u2192 Open Existing Database to open one.")
                                     : tr("No file matches the status filters and the search.");
    emptyHint->setText(hint);
    emptyHint->setAccessibleName(hint);
    emptyHint->setGeometry(table->viewport()->rect());
    emptyHint->show();
}

void StatusTableView::updateActions()
{
    const bool current = table->selectionModel()->currentIndex().isValid();
    for (QAction* action : {copyPathAction, copyDigestAction, openFolderAction, historyAction})
        action->setEnabled(current);
    // Only the first rows are known while the sort's index is being made: an
    // export then would silently leave the rest out.
    exportAction->setEnabled(tableModel->rowCount() > 0 && tableModel->listingComplete());
    // Whether more than one row is selected, without listing a million of them.
    bool severalRows = false;
    int firstRow = -1;
    for (const QItemSelectionRange& range : table->selectionModel()->selection()) {
        if (range.height() > 1 || (firstRow >= 0 && range.top() != firstRow))
            severalRows = true;
        firstRow = range.top();
    }
    exportSelectedAction->setEnabled(severalRows);
}

QByteArray StatusTableView::currentPath() const
{
    const QModelIndex current = table->selectionModel()->currentIndex();
    return current.isValid() ? tableModel->pathAt(current.row()) : QByteArray();
}

QList<int> StatusTableView::selectedRows() const
{
    QList<int> rows;
    for (const QItemSelectionRange& range : table->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const QModelIndex current = table->selectionModel()->currentIndex();
    if (rows.isEmpty() && current.isValid())
        rows.append(current.row());
    return rows;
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
    // The stored bytes, one path a line: the text the platform decodes them
    // to when that text names the same file again; otherwise (a name that is
    // not UTF-8) the bytes themselves as text/plain, which a terminal pastes
    // as they are. Never the table's escaped form, which names no file.
    QByteArray bytes;
    for (const int row : selectedRows()) {
        const QByteArray path = tableModel->pathAt(row);
        if (path.isEmpty())
            continue;
        if (!bytes.isEmpty())
            bytes += '\n';
        bytes += pastablePath(path);
    }
    if (bytes.isEmpty())
        return;
    const QString text = QFile::decodeName(bytes);
    auto* data = new QMimeData;
    if (QFile::encodeName(text) == bytes)
        data->setText(text);
    else
        data->setData(QStringLiteral("text/plain"), bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

void StatusTableView::copyDigest()
{
    QStringList digests;
    for (const int row : selectedRows())
        digests.append(tableModel->digestAt(row));
    if (!digests.isEmpty())
        QGuiApplication::clipboard()->setText(digests.join(QLatin1Char('\n')));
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
    exportAs(false);
}

void StatusTableView::exportSelectedRows()
{
    exportAs(true);
}

void StatusTableView::exportAs(bool selectedOnly)
{
    QString filter = tr("CSV files (*.csv)");
    const QString jsonFilter = tr("JSON files (*.json)");
    QString name = QFileDialog::getSaveFileName(this, selectedOnly ? tr("Export Selected Rows") : tr("Export Rows"),
                                                QString(), filter + QStringLiteral(";;") + jsonFilter, &filter);
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty())
        name += filter == jsonFilter ? QStringLiteral(".json") : QStringLiteral(".csv");
    QString error;
    if (!exportTo(name, &error, selectedOnly))
        QMessageBox::warning(this, tr("Export"), tr("The rows could not be exported to %1: %2").arg(name, error));
}

bool StatusTableView::exportTo(const QString& fileName, QString* error, bool selectedOnly) const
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
    bool written = false;
    if (selectedOnly) {
        const QList<int> rows = selectedRows();
        written = json ? tableModel->exportJson(file, rows) : tableModel->exportCsv(file, rows);
    } else {
        written = json ? tableModel->exportJson(file) : tableModel->exportCsv(file);
    }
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

void StatusTableView::addRowMenuAction(QAction* action)
{
    rowMenuActions.append(action);
}

void StatusTableView::showContextMenu(const QPoint& at)
{
    const QModelIndex index = table->indexAt(at);
    // A right click in the selection keeps it, for the copies and the export of several rows.
    if (index.isValid())
        table->selectionModel()->setCurrentIndex(index,
                                                 table->selectionModel()->isSelected(index)
                                                     ? QItemSelectionModel::NoUpdate
                                                     : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMenu menu(this);
    menu.addAction(copyPathAction);
    menu.addAction(copyDigestAction);
    menu.addAction(openFolderAction);
    menu.addAction(historyAction);
    menu.addActions(rowMenuActions);
    menu.addSeparator();
    menu.addAction(exportAction);
    if (exportSelectedAction->isEnabled())
        menu.addAction(exportSelectedAction);
    // Here too, where the keyboard reaches it (the header takes no focus).
    menu.addSeparator();
    menu.addMenu(columnsMenu);
    menu.exec(table->viewport()->mapToGlobal(at));
}

void StatusTableView::focusSearch()
{
    searchField->setFocus(Qt::ShortcutFocusReason);
    searchField->selectAll();
}

bool StatusTableView::eventFilter(QObject* watched, QEvent* event)
{
    const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    const auto* key = keyEvent ? static_cast<QKeyEvent*>(event) : nullptr;
    // Escape empties the search, and the table follows at once. Claimed
    // before the window's shortcuts see it; an empty search lets it pass.
    if (watched == searchField && key && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
        !searchField->text().isEmpty()) {
        if (event->type() == QEvent::KeyPress) {
            searchField->clear();
            searchTimer->stop();
            tableModel->setSearchText(QString());
            saveSettings();
        }
        event->accept();
        return true;
    }
    // Ctrl+Tab and Ctrl+Shift+Tab leave the table as Tab and Shift+Tab do.
    if (watched == table && key && event->type() == QEvent::KeyPress &&
        (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && (key->modifiers() & Qt::ControlModifier)) {
        focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        return true;
    }
    if (watched == table->viewport() && event->type() == QEvent::Resize)
        emptyHint->setGeometry(table->viewport()->rect());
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
                 metrics.horizontalAdvance(QStringLiteral("2024-09-30 23:59")) + padding);
    // The previous digest and Virus Total are empty for most files: they take
    // the width of their header until the first rows shown hold some text.
    for (int column : {int(StatusTableModel::PreviousHashColumn), int(StatusTableModel::VirusTotalColumn)}) {
        if (header->isSectionHidden(column))
            continue;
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
    // A hidden column takes no room and no share.
    int weightSum = 0;
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
        if (header->isSectionHidden(column))
            continue;
        if (fixed[column] > 0)
            available -= fixed[column];
        else
            weightSum += columnWeights[column];
    }
    for (bool settled = false; !settled && weightSum > 0;) {
        settled = true;
        for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
            if (!header->isSectionHidden(column) && fixed[column] == 0 &&
                available * columnWeights[column] / weightSum < headerWidth(column)) {
                fixed[column] = headerWidth(column);
                available -= fixed[column];
                weightSum -= columnWeights[column];
                settled = false;
            }
        }
    }
    for (int column = 0; column < StatusTableModel::ColumnCount; ++column) {
        if (header->isSectionHidden(column))
            continue;
        int width = fixed[column];
        if (width == 0)
            width = available * columnWeights[column] / weightSum;
        header->resizeSection(column, width);
    }
}
