/*
 * Shows a store's journal in a window: a table of scans, below it a table of changes, and filters
 * on top. Two table models hold what was last read; the view fills them from the store. reload
 * takes the time field, then the scans, then the changes, in that order, because the changes are
 * filtered by the time and by the scan that is still selected once the scans are back. The action
 * and path filters and a newly selected scan read the changes alone. While the window is hidden, a
 * reload is put off: stale records this and showEvent makes up for it.
 */
#include "views/journalview.h"
#include "views/resulttable.h"

#include "store/datamodel.h"
#include "store/journaltime.h"
#include "views/statustablemodel.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <initializer_list>
#include <vector>

namespace {

// The pause after the last key typed in the path field before the list follows it.
constexpr int PathDelayMs = 200;

// A text of the database as shown: displayPath's escaped form, so that no
// value can break a line or pass for another.
QString shown(const std::string& text)
{
    return StatusTableModel::shownPath(QByteArray::fromStdString(text));
}

// A journal time in local time, as the "since" field takes it; a text that is
// no such time is shown as it is, escaped.
QString shownTime(const std::string& text)
{
    // A text with a zone is moved to the local one: 10:00:00Z shows as 12:00:00 two hours east of
    // UTC. A text without a zone is read as local time and keeps its hours.
    const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (text.empty() || !time.isValid())
        return shown(text);
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Lines (roots, a detail's changes) on one row, each escaped.
QString shownLines(const std::string& text, const QString& separator)
{
    QStringList lines;
    // The split comes before the escaping, which would take away the line breaks to split at. Two
    // lines a and b with the separator "; " give "a; b".
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n'))
        lines << StatusTableModel::shownPath(line);
    return lines.join(separator);
}

QString countText(std::size_t count)
{
    return QLocale().toString(static_cast<qulonglong>(count));
}

} // namespace

// The scans, newest first.
class JournalScansModel : public QAbstractTableModel
{
public:
    // The order matters beyond the headers: the columns from NewColumn to DeletedColumn are the
    // counts, and data aligns that whole range to the right, so a further count belongs between
    // these two.
    enum Column {
        IdColumn,
        StartedColumn,
        EndedColumn,
        StateColumn,
        NewColumn,
        ChangedColumn,
        AlteredColumn,
        RenamedColumn,
        DeletedColumn,
        RootsColumn,
        OptionsColumn,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    void setScans(std::vector<JournalScan> found)
    {
        beginResetModel();
        rows = std::move(found);
        endResetModel();
    }
    const std::vector<JournalScan>& all() const { return rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return QVariant();
        const JournalScan& scan = rows[static_cast<std::size_t>(index.row())];
        // Answered for each column, so that the id can be read from whichever cell is at hand, as
        // selectedScan does with the first one.
        if (role == JournalView::ScanIdRole)
            return QVariant::fromValue<qint64>(scan.id);
        if (role == Qt::TextAlignmentRole && index.column() >= NewColumn && index.column() <= DeletedColumn)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        // The tool tips give the times as they are in the journal, while the cells show them in
        // local time; roots come one to a line instead of joined.
        if (role == Qt::ToolTipRole) {
            switch (index.column()) {
            case StartedColumn:
                return shown(scan.started);
            case EndedColumn:
                return scan.ended.empty() ? JournalView::tr("No end was written: the scan is running, or was stopped")
                                          : shown(scan.ended);
            case RootsColumn:
                return shownLines(scan.roots, QStringLiteral("\n"));
            default:
                return QVariant();
            }
        }
        if (role != Qt::DisplayRole)
            return QVariant();
        switch (index.column()) {
        case IdColumn:
            return QString::number(scan.id);
        case StartedColumn:
            return shownTime(scan.started);
        case EndedColumn:
            return shownTime(scan.ended);
        case StateColumn:
            return shown(scan.state);
        case NewColumn:
            return countText(scan.newFiles);
        case ChangedColumn:
            return countText(scan.changed);
        case AlteredColumn:
            return countText(scan.altered);
        case RenamedColumn:
            return countText(scan.renamed);
        case DeletedColumn:
            return countText(scan.deleted);
        case RootsColumn:
            return shownLines(scan.roots, QStringLiteral("; "));
        case OptionsColumn:
            return shown(scan.options);
        default:
            return QVariant();
        }
    }

    // These models have no Q_OBJECT, so a plain tr would look the texts up under the Qt base
    // class; JournalView::tr puts them in the view's context.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case IdColumn:
            return JournalView::tr("Scan");
        case StartedColumn:
            return JournalView::tr("Started");
        case EndedColumn:
            return JournalView::tr("Ended");
        case StateColumn:
            return JournalView::tr("State");
        case NewColumn:
            return JournalView::tr("New");
        case ChangedColumn:
            return JournalView::tr("Changed");
        case AlteredColumn:
            return JournalView::tr("Altered");
        case RenamedColumn:
            return JournalView::tr("Renamed");
        case DeletedColumn:
            return JournalView::tr("Deleted");
        case RootsColumn:
            return JournalView::tr("Roots");
        case OptionsColumn:
            return JournalView::tr("Options");
        default:
            return QVariant();
        }
    }

private:
    std::vector<JournalScan> rows;
};

// The changes, newest first: at most JournalView::ChangeLimit of them.
class JournalChangesModel : public QAbstractTableModel
{
public:
    enum Column {
        TimeColumn,
        ActionColumn,
        PathColumn,
        OldPathColumn,
        HashColumn,
        OldHashColumn,
        DetailColumn,
        ScanColumn,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    // A reset clears the view's current row without a currentRowChanged, so filling the list does
    // not by itself send out a fileSelected.
    void setChanges(std::vector<JournalEntry> found)
    {
        beginResetModel();
        rows = std::move(found);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return QVariant();
        const JournalEntry& entry = rows[static_cast<std::size_t>(index.row())];
        switch (role) {
        // The bytes as the journal has them, not the escaped form: fileSelected passes them on,
        // and the escaped text can differ from the real path.
        case JournalView::PathRole:
            return QByteArray::fromStdString(entry.path);
        case Qt::BackgroundRole:
            if (index.column() == ActionColumn) {
                const QColor color = StatusTableModel::statusBackground(QString::fromStdString(entry.action));
                if (color.isValid())
                    return color;
            }
            return QVariant();
        case Qt::ForegroundRole:
            if (index.column() == ActionColumn &&
                StatusTableModel::statusBackground(QString::fromStdString(entry.action)).isValid())
                return QColor(Qt::black);
            return QVariant();
        case Qt::ToolTipRole:
            switch (index.column()) {
            case TimeColumn:
                return shown(entry.time);
            case PathColumn:
                return shown(entry.path);
            case OldPathColumn:
                return shown(entry.oldPath);
            case DetailColumn:
                return shownLines(entry.detail, QStringLiteral("\n"));
            default:
                return QVariant();
            }
        case Qt::DisplayRole:
            break;
        default:
            return QVariant();
        }
        switch (index.column()) {
        case TimeColumn:
            return shownTime(entry.time);
        case ActionColumn:
            return shown(entry.action);
        case PathColumn:
            return shown(entry.path);
        case OldPathColumn:
            return shown(entry.oldPath);
        case HashColumn:
            return shown(entry.hash);
        case OldHashColumn:
            return shown(entry.oldHash);
        case DetailColumn:
            // An Altered or Changed entry names each change a line, as
            // veska-cli history joins them.
            return shownLines(entry.detail, QStringLiteral("; "));
        case ScanColumn:
            // An id of 0 stands for no scan, here as in selectedScan, so the cell stays blank
            // rather than showing 0.
            return entry.scan ? QString::number(entry.scan) : QString();
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case TimeColumn:
            return JournalView::tr("Time");
        case ActionColumn:
            return JournalView::tr("Action");
        case PathColumn:
            return JournalView::tr("Path");
        case OldPathColumn:
            return JournalView::tr("Previous Path");
        case HashColumn:
            return JournalView::tr("Hash");
        case OldHashColumn:
            return JournalView::tr("Previous Hash");
        case DetailColumn:
            return JournalView::tr("Detail");
        case ScanColumn:
            return JournalView::tr("Scan");
        default:
            return QVariant();
        }
    }

private:
    std::vector<JournalEntry> rows;
};

namespace {

QTableView* makeTable(const QString& objectName, const QString& accessibleName, QAbstractItemModel* model)
{
    auto* table = new QTableView;
    table->setObjectName(objectName);
    table->setAccessibleName(accessibleName);
    // setModel gives the table its selection model, to which the constructor connects; setting
    // another model later would leave those connections on the old one.
    table->setModel(model);
    setUpResultTable(table);
    // Set after setUpResultTable so that this holds whatever it chose: selectedScan uses one row
    // at most, so only one can be selected.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

} // namespace

// Qt::Window makes this a window of its own even with a parent. The models are made first, as the
// tables need them at once, and belong to the view, so they go with it.
JournalView::JournalView(QWidget* parent)
    : QWidget(parent, Qt::Window), scansModel(new JournalScansModel(this)), changesModel(new JournalChangesModel(this))
{
    setObjectName(QStringLiteral("journalView"));
    setWindowTitle(tr("Journal"));
    setAccessibleName(tr("Journal"));

    auto* filtersGroup = new QGroupBox(tr("Filters"));
    filtersGroup->setObjectName(QStringLiteral("journalFiltersGroup"));
    filtersGroup->setAccessibleName(tr("Journal filters"));
    createFilters(filtersGroup);

    auto* scansGroup = new QGroupBox(tr("Scans"));
    scansGroup->setObjectName(QStringLiteral("journalScansGroup"));
    scansGroup->setAccessibleName(tr("Scans"));
    scans = makeTable(QStringLiteral("journalScansTable"), tr("Scans"), scansModel);
    scans->setAccessibleDescription(tr("Select a scan to list its changes"));
    scansLabel = new QLabel;
    scansLabel->setObjectName(QStringLiteral("journalScansNote"));
    scansLabel->setAccessibleName(tr("Scans listed"));
    allChangesButton = new QPushButton(tr("Show &All Changes"));
    allChangesButton->setObjectName(QStringLiteral("journalAllChangesButton"));
    allChangesButton->setAccessibleName(tr("Show all changes"));
    allChangesButton->setAccessibleDescription(tr("List the changes of every scan, no scan selected"));
    auto* scansFooter = new QHBoxLayout;
    scansFooter->addWidget(scansLabel, 1);
    scansFooter->addWidget(allChangesButton);
    auto* scansLayout = new QVBoxLayout;
    scansLayout->addWidget(scans, 1);
    scansLayout->addLayout(scansFooter);
    scansGroup->setLayout(scansLayout);

    auto* changesGroup = new QGroupBox(tr("Changes"));
    changesGroup->setObjectName(QStringLiteral("journalChangesGroup"));
    changesGroup->setAccessibleName(tr("Changes"));
    changes = makeTable(QStringLiteral("journalChangesTable"), tr("Changes"), changesModel);
    changes->setAccessibleDescription(tr("Select a change to select its file in the File Status table"));
    changesLabel = new QLabel;
    changesLabel->setObjectName(QStringLiteral("journalChangesNote"));
    changesLabel->setAccessibleName(tr("Changes listed"));
    // An error message of the store can end up in this label; as plain text, anything in it that
    // looks like markup is shown as it is.
    changesLabel->setTextFormat(Qt::PlainText);
    changesLabel->setWordWrap(true);
    auto* changesLayout = new QVBoxLayout;
    changesLayout->addWidget(changes, 1);
    changesLayout->addWidget(changesLabel);
    changesGroup->setLayout(changesLayout);

    splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("journalSplitter"));
    splitter->setAccessibleName(tr("Scans and changes"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(scansGroup);
    splitter->addWidget(changesGroup);
    // Spare height is shared one to two: 300 pixels more give about 100 to the scans and 200 to
    // the changes.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);

    refreshButton = new QPushButton(tr("&Refresh"));
    refreshButton->setObjectName(QStringLiteral("journalRefreshButton"));
    refreshButton->setAccessibleName(tr("Refresh"));
    refreshButton->setAccessibleDescription(tr("Read the journal again"));
    refreshButton->setShortcut(QKeySequence::Refresh);
    closeButton = new QPushButton(tr("&Close"));
    closeButton->setObjectName(QStringLiteral("journalCloseButton"));
    closeButton->setAccessibleName(tr("Close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(refreshButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout;
    layout->addWidget(filtersGroup);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    setLayout(layout);
    resize(1000, 650);

    // Only now, after setLayout, are all these widgets in one window, which setTabOrder needs for
    // both of its arguments. Each call adds the next link, so the chain must be kept in order.
    setTabOrder(sinceField, actionField);
    setTabOrder(actionField, pathField);
    setTabOrder(pathField, scans);
    setTabOrder(scans, allChangesButton);
    setTabOrder(allChangesButton, changes);
    setTabOrder(changes, refreshButton);
    setTabOrder(refreshButton, closeButton);

    // A click, a key or the clearing in showAllChanges lands here. readScans blocks it while it
    // refills the list, so whoever calls readScans must call readChanges afterwards.
    connect(scans->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        allChangesButton->setEnabled(selectedScan() != 0);
        readChanges();
    });
    // The current row follows the arrow keys as well as the mouse. With no current row, or an
    // entry without a path, nothing is sent on.
    connect(changes->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& now) {
        const QByteArray path = now.isValid() ? now.data(PathRole).toByteArray() : QByteArray();
        if (!path.isEmpty())
            emit fileSelected(path);
    });
    connect(allChangesButton, &QPushButton::clicked, this, &JournalView::showAllChanges);
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        stale = true;
        reload();
    });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    allChangesButton->setEnabled(false);
}

// Each sender listed has a connection to this view and may emit while it is torn down; QWidget
// deletes the children after since and the other members are gone. The buttons emit clicked only
// when pressed and are left out. A new connection from a field or timer belongs in this list too.
JournalView::~JournalView()
{
    // The children outlive this class's own members: a field losing the focus
    // as it goes must not reach them.
    for (QObject* sender :
         std::initializer_list<QObject*>{sinceField, sinceField->lineEdit(), actionField, pathField, pathTimer,
                                         scans->selectionModel(), changes->selectionModel()})
        disconnect(sender, nullptr, this, nullptr);
}

void JournalView::createFilters(QWidget* group)
{
    auto* sinceLabel = new QLabel(tr("&Since:"));
    sinceField = new QComboBox;
    sinceField->setObjectName(QStringLiteral("journalSinceField"));
    sinceField->setAccessibleName(tr("Since"));
    // Comes before the calls on lineEdit, which gives null until the combo box is editable.
    sinceField->setEditable(true);
    sinceField->setInsertPolicy(QComboBox::NoInsert);
    // The words stay English, as veska-cli history takes them.
    sinceField->addItems({QString(), QStringLiteral("today"), QStringLiteral("yesterday"), QStringLiteral("monday")});
    sinceField->lineEdit()->setPlaceholderText(tr("any time"));
    sinceField->lineEdit()->setClearButtonEnabled(true);
    sinceField->setToolTip(tr("Only scans and changes at or after: %1").arg(journalSinceForms()));
    sinceField->setAccessibleDescription(sinceField->toolTip());
    sinceField->setMinimumContentsLength(18);
    sinceLabel->setBuddy(sinceField);
    sinceProblem = new QLabel;
    sinceProblem->setObjectName(QStringLiteral("journalSinceError"));
    sinceProblem->setAccessibleName(tr("Since: not a time"));
    // What was typed is repeated in this message, so it must not be read as markup.
    sinceProblem->setTextFormat(Qt::PlainText);
    sinceProblem->setStyleSheet(QStringLiteral("QLabel{color: #b00000;}"));
    sinceProblem->setWordWrap(true);
    sinceProblem->setVisible(false);

    auto* actionLabel = new QLabel(tr("&Action:"));
    actionField = new QComboBox;
    actionField->setObjectName(QStringLiteral("journalActionField"));
    actionField->setAccessibleName(tr("Action"));
    actionField->setAccessibleDescription(tr("List only the changes of this action"));
    // The entry's data, not its text, is what readChanges filters by. All carries an empty action,
    // which sets no filter; the others carry the untranslated word, so the filter does not depend
    // on the language shown.
    actionField->addItem(tr("All"), QString());
    for (const char* action : {"New", "Changed", "Altered", "Renamed", "Deleted"})
        actionField->addItem(tr(action), QString::fromLatin1(action));
    actionLabel->setBuddy(actionField);

    auto* pathLabel = new QLabel(tr("&Path:"));
    pathField = new QLineEdit;
    pathField->setObjectName(QStringLiteral("journalPathField"));
    pathField->setAccessibleName(tr("Path contains"));
    pathField->setAccessibleDescription(tr("List only the changes whose path or previous path holds this text"));
    pathField->setPlaceholderText(tr("Path or previous path contains"));
    pathField->setClearButtonEnabled(true);
    pathField->setMinimumWidth(220);
    pathLabel->setBuddy(pathField);

    auto* row = new QHBoxLayout;
    row->addWidget(sinceLabel);
    row->addWidget(sinceField);
    row->addSpacing(12);
    row->addWidget(actionLabel);
    row->addWidget(actionField);
    row->addSpacing(12);
    row->addWidget(pathLabel);
    row->addWidget(pathField, 1);
    auto* layout = new QVBoxLayout;
    layout->addLayout(row);
    layout->addWidget(sinceProblem);
    group->setLayout(layout);

    // A time is read when it is complete: on Enter, on leaving the field, or
    // when one of the offered words is picked.
    const auto sinceChosen = [this] {
        // Enter, a picked word and then leaving the field can each call this for the same text;
        // comparing with the time before keeps the lists from being read again. A text that is no
        // time reads nothing.
        const std::string before = since;
        if (applySince() && since != before) {
            readScans();
            readChanges();
        }
    };
    connect(sinceField->lineEdit(), &QLineEdit::editingFinished, this, sinceChosen);
    connect(sinceField, &QComboBox::textActivated, this, sinceChosen);
    // Connected after the items are in: the first item added makes itself current, and readChanges
    // would then run with no timer or tables made yet.
    connect(actionField, &QComboBox::currentIndexChanged, this, [this] { readChanges(); });
    pathTimer = new QTimer(this);
    // Each change of the text starts the wait over: three keys 100 ms apart lead to one read, 200
    // ms after the third.
    pathTimer->setSingleShot(true);
    pathTimer->setInterval(PathDelayMs);
    connect(pathField, &QLineEdit::textChanged, pathTimer, qOverload<>(&QTimer::start));
    connect(pathTimer, &QTimer::timeout, this, [this] { readChanges(); });
    connect(pathField, &QLineEdit::returnPressed, this, [this] {
        pathTimer->stop();
        readChanges();
    });
}

// A null store is allowed and leaves the lists empty. Both are emptied before reload, as a hidden
// view would put off the reading and keep another database's rows. This also drops the selection,
// so a scan id is not carried over to a scan of the new database that happens to have the same
// number.
void JournalView::setStore(DataModel* newStore)
{
    store = newStore;
    scansModel->setScans({});
    changesModel->setChanges({});
    stale = true;
    reload();
}

void JournalView::reload()
{
    // A hidden view reads nothing: a scan's end would cost it a read of the
    // whole journal for no one to see.
    if (!isVisible()) {
        stale = true;
        return;
    }
    stale = false;
    // The answer is not needed: if the field holds no time, since keeps its last good value and
    // the lists are read by that. A word such as today is worked out again at each reload.
    applySince();
    readScans();
    readChanges();
}

void JournalView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing the window again, say after it was minimised, reads only if something was put off.
    // The view already counts as visible here, so reload does not turn back.
    if (stale)
        reload();
}

void JournalView::showAllChanges()
{
    // This alone leads to readChanges, by way of selectionChanged; with nothing selected it does
    // nothing. The current index is cleared as well, since clearSelection leaves it on the scan.
    scans->clearSelection();
    scans->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

QString JournalView::changesNote() const
{
    return changesLabel->text();
}

QString JournalView::sinceError() const
{
    return sinceProblem->isVisible() ? sinceProblem->text() : QString();
}

bool JournalView::applySince()
{
    const QString text = sinceField->currentText().trimmed();
    const std::string time = text.isEmpty() ? std::string() : journalSince(text);
    // An empty answer from journalSince means the text is no time, while an empty field means any
    // time, so both are tested. Both values go into the message with one arg call, so a %2 typed
    // by the user is not replaced.
    if (!text.isEmpty() && time.empty()) {
        // The lists stay as they were: the time they show is the last good one.
        sinceProblem->setText(tr("Not a time: %1. Use %2.").arg(text, journalSinceForms()));
        sinceProblem->setVisible(true);
        return false;
    }
    sinceProblem->clear();
    sinceProblem->setVisible(false);
    since = time;
    return true;
}

std::int64_t JournalView::selectedScan() const
{
    // selectedRows counts a row only when all its columns are selected. 0 means no scan, which
    // readChanges takes as all scans, so an id of 0 could not be filtered by.
    const QModelIndexList rows = scans->selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rows.front().data(ScanIdRole).toLongLong();
}

void JournalView::readScans()
{
    // Taken before the list is replaced, as the reset clears the selection.
    const std::int64_t selected = selectedScan();
    std::vector<JournalScan> found;
    QString note;
    if (store && store->isOpen()) {
        std::optional<std::vector<JournalScan>> read = store->scans(since);
        if (read)
            found = std::move(*read);
        else
            note = tr("The scans could not be read: %1").arg(QString::fromStdString(store->errorMessage()));
    }
    {
        // The selection is put back below; meanwhile the changes wait.
        const QSignalBlocker block(scans->selectionModel());
        scansModel->setScans(std::move(found));
    }
    int row = -1;
    // A scan may have gone from the list, for instance when since now leaves it out. row then
    // stays -1, no scan is selected, and the changes read next are those of all scans.
    for (std::size_t i = 0; i < scansModel->all().size() && selected != 0; ++i) {
        if (scansModel->all()[i].id == selected)
            row = static_cast<int>(i);
    }
    if (row >= 0) {
        // Blocked as well, since the caller reads the changes next and the selection would have
        // them read twice. Rows is needed for selectedScan to find the row.
        const QSignalBlocker block(scans->selectionModel());
        scans->selectionModel()->setCurrentIndex(scansModel->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    allChangesButton->setEnabled(row >= 0);
    // An error takes the place of the count, so a failed read is not passed off as 0 scans.
    if (note.isEmpty()) {
        const std::size_t count = scansModel->all().size();
        const QString scansText = count == 1 ? tr("1 scan") : tr("%1 scans").arg(countText(count));
        note = since.empty() ? scansText : tr("%1 since %2").arg(scansText, shownTime(since));
    }
    scansLabel->setText(note);
}

void JournalView::readChanges()
{
    // The path text is taken in below, so a pending wait would only read the same again.
    pathTimer->stop();
    if (!store || !store->isOpen()) {
        changesModel->setChanges({});
        changesLabel->setText(store ? tr("The database is closed.") : tr("No database is open."));
        return;
    }
    if (!store->hasJournal()) {
        changesModel->setChanges({});
        changesLabel->setText(tr("This database keeps no journal yet; the next scan starts one."));
        return;
    }
    JournalFilter filter;
    // since is the last good time, not the field's text, so both lists go by the same time even
    // while an error is shown.
    filter.since = since;
    filter.scan = selectedScan();
    filter.action = actionField->currentData().toString().toStdString();
    filter.pathSearch = StatusTableModel::searchedBytes(pathField->text());
    filter.limit = ChangeLimit;
    JournalPage page = store->changes(filter);
    // A failed read empties the table, so no changes from earlier filters stand above the error.
    if (!page.ok) {
        changesModel->setChanges({});
        changesLabel->setText(
            tr("The changes could not be read: %1").arg(QString::fromStdString(store->errorMessage())));
        return;
    }
    const std::size_t shownCount = page.entries.size();
    changesModel->setChanges(std::move(page.entries));
    const QString where = filter.scan ? tr("in scan %1").arg(filter.scan) : tr("in all scans");
    // total counts the matches beyond the limit too: with a limit of 100 and 250 matches, the note
    // says the newest 100 of 250 changes.
    if (shownCount < page.total)
        changesLabel->setText(tr("The newest %1 of %2 changes %3: narrow the filters to list the others.")
                                  .arg(countText(shownCount), countText(page.total), where));
    else if (page.total == 1)
        changesLabel->setText(tr("1 change %1").arg(where));
    else
        changesLabel->setText(tr("%1 changes %2").arg(countText(page.total), where));
}
