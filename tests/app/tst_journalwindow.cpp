// The journal's window inside the main window: opened from Tools (Ctrl+J) on
// the store in use, a selected change selecting its file in the File Status
// table (or saying why it cannot), and read again after a scan.

#include "app/mainwindow.h"
#include "guitestsupport.h"
#include "journalentries.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "views/journalview.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Stores one file record with the status and hash given. The tests create no file under /data, so
// a record's content comes from these arguments and not from a file on disk.
void addRecord(DataModel& store, const std::string& path, const std::string& hash, const char* status)
{
    std::unique_ptr<FileInfo> record(createFileInfo(path, FileSystemLookup::Skip));
    record->setStatus(status);
    record->setFileHash(hash);
    store.addFile(*record, hash);
}

// Compares the raw bytes held under PathRole and not the displayed text, so a name that is not
// valid UTF-8 still matches exactly. Returns the first matching row, or -1 when no row has the
// path.
int rowOfPath(const QTableView* table, const QByteArray& path)
{
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 0).data(JournalView::PathRole).toByteArray() == path)
            return row;
    }
    return -1;
}

} // namespace

class TestJournalWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openedFromTools();
    void selectedChangeSelectsItsFile_data();
    void selectedChangeSelectsItsFile();
    void readAgainAfterAScan();

private:
    // Goes through the menu action, as a user would, then looks the view up among the window's
    // children. The result is null if the action created no view.
    JournalView* openJournal()
    {
        window->findChild<QAction*>(QStringLiteral("showJournalAction"))->trigger();
        return window->findChild<JournalView*>(QStringLiteral("journalView"));
    }

    // Kept for the whole run and cleared before each test, while the tree and the window are built
    // anew for each one.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
};

void TestJournalWindow::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    QVERIFY(settings->isValid());
}

// Fills journal.db with one completed scan of four changes, then opens the main window on it.
// Three of the changes have a file record of their own; the fourth has none.
void TestJournalWindow::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    const std::string db = tree->path(QStringLiteral("journal.db")).toStdString();
    {
        // This connection ends with the block, so the data is committed and the store closed
        // before the window opens the same file.
        const std::unique_ptr<DataModel> store = createDataModel(db);
        QVERIFY(store->beginTransaction());
        const std::int64_t scan = store->beginScan("/data", "");
        const std::string a(40, 'a');
        const std::string b(40, 'b');
        addRecord(*store, "/data/kept", a, "Changed");
        store->recordChange(scan, journalEntry("Changed", "/data/kept", a, "", b));
        // The byte \xe9 at the end of the name begins a UTF-8 sequence that never continues, so a
        // path passed through UTF-8 text would not come back as the same bytes.
        addRecord(*store, "/data/caf\xe9", b, "New");
        store->recordChange(scan, journalEntry("New", "/data/caf\xe9", b));
        addRecord(*store, "/data/gone", b, "Deleted");
        store->recordChange(scan, journalEntry("Deleted", "/data/gone", b));
        // No addRecord goes with this change: the journal knows the path, but the store has no
        // file to select for it.
        store->recordChange(scan, journalEntry("New", "/data/never-stored", b));
        store->endScan(scan, scanEnded(ScanState::Completed));
        QVERIFY(store->commitTransaction());
    }
    window = std::make_unique<MainWindow>(createDataModel(db), QString::fromStdString(db));
}

void TestJournalWindow::cleanup()
{
    // The window has a database open inside the tree, so it must go first.
    window.reset();
    tree.reset();
}

void TestJournalWindow::openedFromTools()
{
    auto* action = window->findChild<QAction*>(QStringLiteral("showJournalAction"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("Show &Journal"));
    QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+J")));
    QVERIFY(window->findChild<QMenu*>(QStringLiteral("toolsMenu"))->actions().contains(action));
    // The view is created on demand, so none may exist before the action is first triggered.
    QVERIFY(!window->findChild<JournalView*>());

    JournalView* journal = openJournal();
    QVERIFY(journal);
    QVERIFY(journal->isVisible());
    QVERIFY(journal->isWindow());
    QCOMPARE(journal->scansTable()->model()->rowCount(), 1);
    QCOMPARE(journal->changesTable()->model()->rowCount(), 4);
    // Asked again, the same window comes forward.
    journal->close();
    // Comparing pointers shows that closing only hides the view: a second view built by the action
    // would fail here.
    QCOMPARE(openJournal(), journal);
    QVERIFY(journal->isVisible());
    // Another database in use: the journal follows it.
    QVERIFY(makeDatabase(tree->path(QStringLiteral("empty.db"))));
    // The journal is left open and not asked for again, so its rows must fall from 1 and 4 to none
    // within this call.
    QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, tree->path(QStringLiteral("empty.db"))));
    QCOMPARE(journal->scansTable()->model()->rowCount(), 0);
    QCOMPARE(journal->changesTable()->model()->rowCount(), 0);
}

void TestJournalWindow::selectedChangeSelectsItsFile_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("uncheck"); // a status box of the File Status table to clear first
    QTest::addColumn<bool>("selected");
    QTest::newRow("a changed file") << QByteArray("/data/kept") << "" << true;
    QTest::newRow("a name that is not UTF-8") << QByteArray("/data/caf\xe9") << "" << true;
    QTest::newRow("a deleted file") << QByteArray("/data/gone") << "" << true;
    // Same path as the row before; only the cleared box turns the expected result from selected to
    // not selected.
    QTest::newRow("a deleted file, Deleted unchecked") << QByteArray("/data/gone") << "deleted" << false;
    QTest::newRow("a file no longer stored") << QByteArray("/data/never-stored") << "" << false;
}

void TestJournalWindow::selectedChangeSelectsItsFile()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, uncheck);
    QFETCH(bool, selected);
    auto* status = window->findChild<StatusTableView*>(QStringLiteral("statusTableView"));
    QVERIFY(status);
    // The box is found by name, "deleted" giving "deletedCheckBox". A click toggles, so this
    // clears the box only because it starts out checked.
    if (!uncheck.isEmpty())
        status->findChild<QCheckBox*>(uncheck + QStringLiteral("CheckBox"))->click();
    JournalView* journal = openJournal();
    const int row = rowOfPath(journal->changesTable(), path);
    QVERIFY(row >= 0);
    // Makes the row current and selects it whole, as a mouse click would. No events are processed
    // before the checks below, so the File Status table must react during this call.
    journal->changesTable()->selectionModel()->setCurrentIndex(journal->changesTable()->model()->index(row, 0),
                                                               QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
    // When the file cannot be selected, the table must have no current path at all, not keep some
    // other row.
    QCOMPARE(status->currentPath(), selected ? path : QByteArray());
    const QString said = window->statusBar()->currentMessage();
    if (selected)
        QVERIFY2(!said.contains(QLatin1String("is not in the File Status table")), qPrintable(said));
    else
        QVERIFY2(
            said.startsWith(StatusTableModel::shownPath(path) + QStringLiteral(" is not in the File Status table")),
            qPrintable(said));
}

void TestJournalWindow::readAgainAfterAScan()
{
    JournalView* journal = openJournal();
    QCOMPARE(journal->scansTable()->model()->rowCount(), 1);
    tree->writeFile(QStringLiteral("scanned/new.txt"), "new");
    scanChosenDirectory(window.get(), tree->path(QStringLiteral("scanned")));
    // The journal stays open during the scan; going from 1 row to 2 shows that it read the store
    // again by itself.
    QCOMPARE(journal->scansTable()->model()->rowCount(), 2);
    // Row 0 must be the change just found, ahead of any that init() stored.
    const QModelIndex newest = journal->changesTable()->model()->index(0, 0);
    // Only the end of the path is compared, since the directory in front of it is that of the
    // temporary tree.
    QVERIFY(newest.data(JournalView::PathRole).toByteArray().endsWith("/scanned/new.txt"));
    QCOMPARE(newest.siblingAtColumn(1).data().toString(), QStringLiteral("New"));
}

VESKA_WINDOW_TEST_MAIN(TestJournalWindow)
#include "tst_journalwindow.moc"
