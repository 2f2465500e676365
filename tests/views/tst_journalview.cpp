// The journal's window: its scans and changes, the filters on them, the bound
// on the changes it holds, and the path a selected change tells, which the
// File Status table selects.

#include "statusrowsfixture.h"

#include "../app/guitestsupport.h"
#include "journalentries.h"
#include "rawdatabase.h"
#include "views/journalview.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// A digest of forty equal characters, so that entries for different files can be told apart by one
// letter.
std::string digest(char c)
{
    return std::string(40, c);
}

// A column of a table as shown, top to bottom.
QStringList column(const QTableView* table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        texts << table->model()->index(row, column).data().toString();
    return texts;
}

// The journal's columns.
enum { ScanIdColumn = 0, ScanStateColumn = 3, ScanNewColumn = 4, ScanDeletedColumn = 8, ScanRootsColumn = 9 };
// Positions in the changes table. They have to follow the order of the columns in the view's
// model, since the tests read cells by these numbers.
enum { TimeColumn = 0, ActionColumn = 1, PathColumn = 2, OldPathColumn = 3 };

// In UTF-8 the byte 0xe9 opens a sequence of three bytes, and here nothing follows it, so this
// name cannot be decoded. It tests that paths are kept as bytes and escaped when shown.
const char* const cafe = "/data/caf\xe9";

} // namespace

// Each test starts from the same two scans: init() writes them to a new store and opens a new
// window on it, and cleanup() takes both down again. The expected lists and counts in the tests,
// such as 7 changes of which 4 are in the second scan, come from what init() records.
class TestJournalView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsScansAndChanges();
    void filters_data();
    void filters();
    void sinceThatIsNoTime();
    void newestChangesWithTheirTotal();
    void selectingAChangeTellsItsPath();
    void statusTableSelectsPath_data();
    void statusTableSelectsPath();
    void keyboardAndNames();

private:
    // Finds a control by its object name, so the names given in the view are part of what these
    // tests depend on. The result is null when no child has that name and type.
    template <typename T> T* find(const QString& name) const { return view->findChild<T*>(name); }
    void setSince(const QString& text)
    {
        // Setting the text alone applies nothing. Return does, and it is sent to the line edit
        // inside the combo box, where a user would be typing.
        auto* field = find<QComboBox>(QStringLiteral("journalSinceField"));
        field->setEditText(text);
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    }
    // Makes the row the current one as well as the sole selected one. The current index is what
    // the arrow keys move from, so selecting alone would not do for the keyboard test.
    void selectRow(QTableView* table, int row)
    {
        table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // The order of these members matters: the view uses the store through a plain pointer, and the
    // store was opened from the fixture. Members are destroyed from the last to the first, so a
    // user goes before what it uses.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<StatusRowsFixture> fixture;
    std::unique_ptr<DataModel> store;
    std::unique_ptr<JournalView> view;
    // The numbers beginScan() gave in init(). Tests compare with these and do not assume that the
    // first scan is 1.
    std::int64_t firstScan = 0;
    std::int64_t secondScan = 0;
};

void TestJournalView::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

// Scan 1 (2020): three new files. Scan 2 (today, stopped): a change, a
// rename, a deletion and an altered file.
void TestJournalView::init()
{
    // The settings object lasts for the whole run, so its contents are cleared before each test,
    // ahead of the window being made.
    TestSettings::clear();
    fixture = std::make_unique<StatusRowsFixture>();
    // The File Status rows as they stand after both scans. /data/old is absent since it was
    // renamed to /data/moved, and statusTableSelectsPath() relies on that.
    QVERIFY(fixture->write({{"/data/a.txt", digest('a'), "Changed", "", digest('0'), ""},
                            {cafe, digest('b'), "New", "", "", ""},
                            {"/data/moved", digest('c'), "Renamed", "", "", ""},
                            {"/srv/gone", digest('d'), "Deleted", "", "", ""},
                            {"/srv/tool", digest('e'), "Altered", "", "", ""}}));
    store = fixture->open();
    QVERIFY(store->beginTransaction());
    // The roots are stored one to a line. The scans table joins them, so these two are shown as
    // "/data; /srv".
    firstScan = store->beginScan("/data\n/srv", "include-hidden");
    store->recordChange(firstScan, journalEntry("New", "/data/a.txt", digest('0')));
    store->recordChange(firstScan, journalEntry("New", cafe, digest('b')));
    store->recordChange(firstScan, journalEntry("New", "/data/old", digest('c')));
    store->endScan(firstScan, scanEnded(ScanState::Completed));
    secondScan = store->beginScan("/data", "");
    store->recordChange(secondScan, journalEntry("Changed", "/data/a.txt", digest('a'), "", digest('0')));
    // A rename is recorded under the new path, with the old one beside it. The path filter is
    // expected to look at both.
    store->recordChange(secondScan, journalEntry("Renamed", "/data/moved", digest('c'), "/data/old"));
    store->recordChange(secondScan, journalEntry("Deleted", "/srv/gone", digest('d')));
    JournalEntry altered = journalEntry("Altered", "/srv/tool", digest('e'));
    // Two changes on two lines, to show that the table joins them into one.
    altered.detail = "mode 0755 -> 4755 (setuid added)\nowner root -> nobody";
    store->recordChange(secondScan, altered);
    store->endScan(secondScan, scanEnded(ScanState::Interrupted));
    // Has to come before the raw connection below: SQLite would refuse that one's write while this
    // transaction held the database.
    QVERIFY(store->commitTransaction());
    RawDatabase raw(QFile::decodeName(QByteArray::fromStdString(fixture->fileName())));
    // Neither beginScan() nor recordChange() is given a time, so the first scan is moved back to
    // 2020 by SQL. That puts a wide gap between the two scans for the since filter, whatever day
    // the test runs.
    QCOMPARE(raw.exec("UPDATE scans SET started = '2020-01-01T00:00:00Z', ended = '2020-01-01T00:01:00Z' WHERE id = " +
                      std::to_string(firstScan) + "; UPDATE historys SET datetime = '2020-01-01T00:00:30Z'" +
                      " WHERE scan_id = " + std::to_string(firstScan) + ";"),
             SQLITE_OK);

    view = std::make_unique<JournalView>();
    // The view is given the store once everything is written. A test that records more has to call
    // reload().
    view->setStore(store.get());
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void TestJournalView::cleanup()
{
    // The window goes first, then the store it reads, then the fixture the store came from.
    view.reset();
    store.reset();
    fixture.reset();
}

void TestJournalView::listsScansAndChanges()
{
    QTableView* scans = view->scansTable();
    // The newest scan heads the table, so in the checks below the first value of a pair belongs to
    // the second scan.
    QCOMPARE(column(scans, ScanIdColumn), (QStringList{QString::number(secondScan), QString::number(firstScan)}));
    QCOMPARE(column(scans, ScanStateColumn), (QStringList{"interrupted", "completed"}));
    QCOMPARE(column(scans, ScanNewColumn), (QStringList{"0", "3"}));
    QCOMPARE(column(scans, ScanDeletedColumn), (QStringList{"1", "0"}));
    QCOMPARE(column(scans, ScanRootsColumn), (QStringList{"/data", "/data; /srv"}));
    QCOMPARE(find<QLabel>(QStringLiteral("journalScansNote"))->text(), QStringLiteral("2 scans"));

    QTableView* changes = view->changesTable();
    // The reverse of the order of recording: four changes of the second scan, then the three new
    // files of the first.
    QCOMPARE(column(changes, ActionColumn),
             (QStringList{"Altered", "Deleted", "Renamed", "Changed", "New", "New", "New"}));
    // A name that is not UTF-8 is shown escaped, as the File Status table shows it.
    const QStringList paths = column(changes, PathColumn);
    QVERIFY(paths.contains(QStringLiteral("/data/caf\\xe9")));
    QCOMPARE(StatusTableModel::shownPath(QByteArray(cafe)), QStringLiteral("/data/caf\\xe9"));
    // Row 2 is the rename, the third newest change.
    QCOMPARE(column(changes, OldPathColumn).at(2), QStringLiteral("/data/old"));
    // An Altered entry's changes on one line, as veska-cli history joins them.
    QCOMPARE(changes->model()->index(0, 6).data().toString(),
             QStringLiteral("mode 0755 -> 4755 (setuid added); owner root -> nobody"));
    // Times in local time, the journal's own form in the tooltip.
    const QModelIndex oldest = changes->model()->index(6, TimeColumn);
    QCOMPARE(oldest.data(Qt::ToolTipRole).toString(), QStringLiteral("2020-01-01T00:00:30Z"));
    // The expected text is worked out from UTC on the machine at hand, so the check holds in any
    // time zone.
    QCOMPARE(oldest.data().toString(),
             QDateTime(QDate(2020, 1, 1), QTime(0, 0, 30), Qt::UTC).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(view->changesNote(), QStringLiteral("7 changes in all scans"));
}

// In these rows the since filter alone shortens the list of scans. The action, the path and the
// selected scan narrow the changes and leave both scans listed, even where no change is left.
void TestJournalView::filters_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("scan");          // 0: none selected; 1, 2: the first or second scan
    QTest::addColumn<QStringList>("scans"); // the scans listed, by their roots
    QTest::addColumn<QStringList>("paths"); // the changes listed, newest first
    const QStringList bothScans = {"/data", "/data; /srv"};
    const QStringList laterScan = {"/data"};
    // /data/a.txt is there twice: changed in the second scan and new in the first.
    QTest::newRow("no filter") << ""
                               << "All"
                               << "" << 0 << bothScans
                               << QStringList{"/srv/tool", "/srv/gone",      "/data/moved", "/data/a.txt",
                                              "/data/old", "/data/caf\\xe9", "/data/a.txt"};
    QTest::newRow("since a date") << "2021-01-01"
                                  << "All"
                                  << "" << 0 << laterScan
                                  << QStringList{"/srv/tool", "/srv/gone", "/data/moved", "/data/a.txt"};
    // A word is counted from the present. The second scan was recorded by init() moments ago, so
    // it is later than yesterday whenever the test runs.
    QTest::newRow("since yesterday") << "yesterday"
                                     << "All"
                                     << "" << 0 << laterScan
                                     << QStringList{"/srv/tool", "/srv/gone", "/data/moved", "/data/a.txt"};
    // The weekday is worked out so that the row holds on any day: run on a Wednesday, it types
    // TUESDAY. The C locale gives the English name whatever the system's language.
    QTest::newRow("since a weekday, in capitals")
        << QLocale::c().dayName(QDate::currentDate().addDays(-1).dayOfWeek()).toUpper() << "All"
        << "" << 0 << laterScan << QStringList{"/srv/tool", "/srv/gone", "/data/moved", "/data/a.txt"};
    QTest::newRow("since long past") << "2000-01-01 08:00"
                                     << "All"
                                     << "" << 0 << bothScans
                                     << QStringList{"/srv/tool", "/srv/gone",      "/data/moved", "/data/a.txt",
                                                    "/data/old", "/data/caf\\xe9", "/data/a.txt"};
    QTest::newRow("one action") << ""
                                << "New"
                                << "" << 0 << bothScans << QStringList{"/data/old", "/data/caf\\xe9", "/data/a.txt"};
    // The one rename lies under /data with both its paths, and the changes under /srv are a
    // deletion and an altered file, so the two filters together leave nothing.
    QTest::newRow("an action and a path no change has together") << ""
                                                                 << "Renamed"
                                                                 << "/srv" << 0 << bothScans << QStringList{};
    QTest::newRow("a part of the path, either case")
        << ""
        << "All"
        << "A.TXT" << 0 << bothScans << QStringList{"/data/a.txt", "/data/a.txt"};
    // /data/moved does not hold "old" itself. It is found through the path it was renamed from.
    QTest::newRow("the previous path too") << ""
                                           << "All"
                                           << "old" << 0 << bothScans << QStringList{"/data/moved", "/data/old"};
    // Typed here are a backslash, an x, an e and a 9, which have to find the single byte 0xe9 that
    // is shown that way.
    QTest::newRow("a name typed in its escaped form") << ""
                                                      << "All"
                                                      << "caf\\xe9" << 0 << bothScans << QStringList{"/data/caf\\xe9"};
    QTest::newRow("the first scan") << ""
                                    << "All"
                                    << "" << 1 << bothScans
                                    << QStringList{"/data/old", "/data/caf\\xe9", "/data/a.txt"};
    QTest::newRow("the second scan, one action") << ""
                                                 << "Deleted"
                                                 << "" << 2 << bothScans << QStringList{"/srv/gone"};
    // The date leaves the second scan, which is then selected. Of its four changes one is Changed,
    // and its path holds "a.t".
    QTest::newRow("every filter") << "2021-01-01"
                                  << "Changed"
                                  << "a.t" << 2 << laterScan << QStringList{"/data/a.txt"};
}

void TestJournalView::filters()
{
    QFETCH(QString, since);
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(int, scan);
    QFETCH(QStringList, scans);
    QFETCH(QStringList, paths);
    if (!since.isEmpty())
        setSince(since);
    // Holds for each row, since every time used in the data is one the view can read.
    QCOMPARE(view->sinceError(), QString());
    auto* actionField = find<QComboBox>(QStringLiteral("journalActionField"));
    // findText() gives -1 for an action that is not offered, which would leave the field with no
    // choice. The comparison below then fails, so a test cannot pass without its filter.
    actionField->setCurrentIndex(actionField->findText(action));
    QCOMPARE(actionField->currentText(), action);
    auto* pathField = find<QLineEdit>(QStringLiteral("journalPathField"));
    pathField->setText(path);
    QTest::keyClick(pathField, Qt::Key_Return);
    QCOMPARE(column(view->scansTable(), ScanRootsColumn), scans);
    if (scan != 0) {
        // The data says 1 or 2, and the real number is looked up among the rows shown. The row
        // depends on the filters: the second scan is at row 0, and the first, when listed, is
        // below it.
        const QString id = QString::number(scan == 1 ? firstScan : secondScan);
        const int row = int(column(view->scansTable(), ScanIdColumn).indexOf(id));
        QVERIFY(row >= 0);
        selectRow(view->scansTable(), row);
        QVERIFY(find<QPushButton>(QStringLiteral("journalAllChangesButton"))->isEnabled());
    }
    QCOMPARE(column(view->changesTable(), PathColumn), paths);
    // The note names the selected scan by its stored number, or says all scans when none is
    // selected.
    const QString where =
        scan ? QStringLiteral("in scan %1").arg(scan == 1 ? firstScan : secondScan) : QStringLiteral("in all scans");
    // One change has its own wording, as in "1 change in all scans".
    const QString count =
        paths.size() == 1 ? QStringLiteral("1 change") : QStringLiteral("%1 changes").arg(paths.size());
    QCOMPARE(view->changesNote(), count + QLatin1Char(' ') + where);

    // None selected again: every scan's changes under the same filters.
    if (scan != 0) {
        find<QPushButton>(QStringLiteral("journalAllChangesButton"))->click();
        QVERIFY(view->changesNote().endsWith(QLatin1String("in all scans")));
        // Without the scan filter the list can grow but not shrink: for the first scan alone it
        // goes from 3 changes to 7, and for the one deletion it stays at 1.
        QVERIFY(view->changesTable()->model()->rowCount() >= paths.size());
    }
}

void TestJournalView::sinceThatIsNoTime()
{
    setSince(QStringLiteral("2021-01-01"));
    QCOMPARE(view->changesTable()->model()->rowCount(), 4);
    // Not a time: said, and the lists keep the last good one.
    setSince(QStringLiteral("someday"));
    // The message repeats what was typed, and the next check wants it to name a word that would
    // work.
    QVERIFY2(view->sinceError().startsWith(QLatin1String("Not a time: someday.")), qPrintable(view->sinceError()));
    QVERIFY(view->sinceError().contains(QLatin1String("yesterday")));
    QCOMPARE(view->changesTable()->model()->rowCount(), 4);
    QCOMPARE(view->scansTable()->model()->rowCount(), 1);
    // Emptied: any time again.
    setSince(QString());
    QCOMPARE(view->sinceError(), QString());
    QCOMPARE(view->changesTable()->model()->rowCount(), 7);
    QCOMPARE(view->scansTable()->model()->rowCount(), 2);
    // A word picked from the list applies at once.
    auto* field = find<QComboBox>(QStringLiteral("journalSinceField"));
    const int yesterday = field->findText(QStringLiteral("yesterday"));
    // Above 0 excludes both -1, for a word that is not in the list, and the first entry.
    QVERIFY(yesterday > 0);
    field->setCurrentIndex(yesterday);
    // Setting the index from code does not send textActivated, which Qt keeps for a choice made by
    // the user, so the test sends it to stand for the click.
    emit field->textActivated(field->currentText());
    QCOMPARE(view->changesTable()->model()->rowCount(), 4);
}

void TestJournalView::newestChangesWithTheirTotal()
{
    // Five more than the view will list. With the 7 changes from init(), the store then holds
    // ChangeLimit + 12.
    const int count = JournalView::ChangeLimit + 5;
    // One transaction for the thousands of entries: committing each by itself would make the test
    // far slower.
    QVERIFY(store->beginTransaction());
    const std::int64_t scan = store->beginScan("/many", "");
    for (int i = 0; i < count; ++i)
        store->recordChange(scan, journalEntry("New", "/many/" + std::to_string(i), digest('f')));
    store->endScan(scan, scanEnded(ScanState::Completed));
    QVERIFY(store->commitTransaction());
    // The entries were written to the store directly, after the view had read it.
    view->reload();
    // This pointer is used again after the filter has changed, so the view must refill its model
    // and not replace it.
    const QAbstractItemModel* changes = view->changesTable()->model();
    QCOMPARE(changes->rowCount(), JournalView::ChangeLimit);
    // Newest first: the last one recorded heads the list.
    QCOMPARE(changes->index(0, PathColumn).data().toString(), QStringLiteral("/many/%1").arg(count - 1));
    // The total counts the changes that are not listed too. Both numbers are written in the user's
    // locale, with its separators, so the expected text is made the same way.
    QCOMPARE(view->changesNote(),
             QStringLiteral("The newest %1 of %2 changes in all scans: narrow the filters to "
                            "list the others.")
                 .arg(QLocale().toString(JournalView::ChangeLimit), QLocale().toString(count + 7)));
    // A filter that selects fewer lists them all.
    auto* pathField = find<QLineEdit>(QStringLiteral("journalPathField"));
    pathField->setText(QStringLiteral("/many/1000"));
    QTest::keyClick(pathField, Qt::Key_Return);
    // "/many/1000", and "/many/10000" to "/many/10004".
    QCOMPARE(changes->rowCount(), 6);
    // Under the limit again, so the note goes back to its short form without a total.
    QCOMPARE(view->changesNote(), QStringLiteral("6 changes in all scans"));
}

void TestJournalView::selectingAChangeTellsItsPath()
{
    // Listens from before the selection, so the first signal is not missed.
    QSignalSpy told(view.get(), &JournalView::fileSelected);
    QTableView* changes = view->changesTable();
    const int row = int(column(changes, PathColumn).indexOf(QStringLiteral("/data/caf\\xe9")));
    QVERIFY(row >= 0);
    selectRow(changes, row);
    // One signal for the row, not one for each of its cells.
    QCOMPARE(told.count(), 1);
    // The file's own bytes, not the text shown.
    QCOMPARE(told.takeFirst().at(0).toByteArray(), QByteArray(cafe));
    // The keyboard moves on to the next change, and tells its path too.
    changes->setFocus();
    QTest::keyClick(changes, Qt::Key_Down);
    QCOMPARE(told.count(), 1);
    // The café entry is at row 5 of 7, so there is a next row. Taking the first signal out above
    // emptied the spy, and the count of 1 is for the key press alone.
    QCOMPARE(told.takeFirst().at(0).toByteArray(), changes->model()->index(row + 1, 0).data(JournalView::PathRole));
}

// The paths are looked up among the File Status rows that init() wrote. Two things have to hold
// for a row to be selected: the path is the same byte for byte, and the status boxes and the
// search leave it in the table.
void TestJournalView::statusTableSelectsPath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("uncheck"); // a status box to clear first
    QTest::addColumn<QString>("search");  // typed in the search first
    QTest::addColumn<bool>("selected");
    QTest::newRow("a stored path") << QByteArray("/data/a.txt") << ""
                                   << "" << true;
    // /data/a is the beginning of the stored /data/a.txt, so a match on part of a path would
    // wrongly select that one.
    QTest::newRow("among paths that hold it") << QByteArray("/data/a") << ""
                                              << "" << false;
    QTest::newRow("bytes that are not UTF-8") << QByteArray(cafe) << ""
                                              << "" << true;
    QTest::newRow("a deleted file") << QByteArray("/srv/gone") << ""
                                    << "" << true;
    // Unlike the journal's path filter, which ignores case, this has to be an exact match.
    QTest::newRow("another case is another file") << QByteArray("/DATA/A.TXT") << ""
                                                  << "" << false;
    QTest::newRow("its status unchecked") << QByteArray("/srv/gone") << "deleted"
                                          << "" << false;
    QTest::newRow("the search leaves it out") << QByteArray("/srv/tool") << ""
                                              << "data" << false;
    QTest::newRow("the search keeps it") << QByteArray("/srv/tool") << ""
                                         << "tool" << true;
    // The journal still has this path from the first scan, but the file has moved on, so there is
    // no row to select.
    QTest::newRow("not stored") << QByteArray("/data/old") << ""
                                << "" << false;
}

void TestJournalView::statusTableSelectsPath()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, uncheck);
    QFETCH(QString, search);
    QFETCH(bool, selected);
    // A table of its own on the same store, with no link to the journal's window.
    StatusTableView status;
    status.setStore(store.get());
    if (!uncheck.isEmpty())
        status.findChild<QCheckBox*>(uncheck + QStringLiteral("CheckBox"))->click();
    auto* searchField = status.findChild<QLineEdit*>(QStringLiteral("searchField"));
    searchField->setText(search);
    QTest::keyClick(searchField, Qt::Key_Return);
    // Made after the filters are set, so that signals they may cause are not counted.
    QSignalSpy current(&status, &StatusTableView::currentPathChanged);
    QCOMPARE(status.selectPath(path), selected);
    // When the path is not found the table must be left with no current path, not with some other
    // row.
    QCOMPARE(status.currentPath(), selected ? path : QByteArray());
    if (selected) {
        QCOMPARE(current.count(), 1);
        QCOMPARE(current.first().at(0).toByteArray(), path);
        QCOMPARE(status.tableView()->selectionModel()->selectedRows().size(), 1);
    }
}

void TestJournalView::keyboardAndNames()
{
    for (QWidget* control : view->findChildren<QWidget*>()) {
        // The line edit inside an editable combo box is passed over, as the name is wanted on the
        // combo box itself. The object name is printed to tell which control has none.
        if (qobject_cast<QComboBox*>(control) || qobject_cast<QPushButton*>(control) ||
            qobject_cast<QTableView*>(control) ||
            (qobject_cast<QLineEdit*>(control) && !control->parent()->inherits("QComboBox")))
            QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }
    // A QTableView by default uses Tab to go from cell to cell, which would hold a keyboard user
    // inside the table.
    QVERIFY(!view->scansTable()->tabKeyNavigation());
    QVERIFY(!view->changesTable()->tabKeyNavigation());
    // Tab leaves each table for the next control.
    view->activateWindow();
    // Focus is given to a widget of the active window, so the checks below would mean nothing
    // before the window is active.
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    // A scan selected, so that "Show All Changes" has something to undo.
    selectRow(view->scansTable(), 0);
    view->scansTable()->setFocus();
    QTest::keyClick(view->scansTable(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), find<QPushButton>(QStringLiteral("journalAllChangesButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view->changesTable());
    view->changesTable()->setFocus();
    QTest::keyClick(view->changesTable(), Qt::Key_Tab);
    // The whole path of the Tab key here is scans, Show All Changes, changes, refresh. A control
    // put between them changes what these checks expect.
    QCOMPARE(QApplication::focusWidget(), find<QPushButton>(QStringLiteral("journalRefreshButton")));
}

VESKA_WINDOW_TEST_MAIN(TestJournalView)
#include "tst_journalview.moc"
