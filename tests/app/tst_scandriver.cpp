/*
 * Runs real scans on small temporary trees through the window's actions, slots and drag and drop,
 * then checks the status table, the line of counts, the settings and the journal. The window emits
 * scanFileProcessed with a file's index and the total while the scan is under way, and tests
 * connect to it to act in the middle: cancel, start another scan, drop a folder. A scan started
 * from a dialog or a menu entry is over when the call returns, so its results are compared at
 * once. One started by a drop runs later from the event loop and has to be waited for.
 */
#include "app/mainwindow.h"
#include "fileinfo/filename.h"
#include "guitestsupport.h"
#include "scanchecks.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "views/scanproblemsdialog.h"
#include "views/statustablemodel.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QUrl>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// Whole scans driven through the window's slots on temporary trees.
class TestScanDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chosenDirectoryIsScannedAndRecorded();
    void cancelledDirectoryDialogStartsNothing();
    void rescanFromRecentEntry();
    void cancelAfterSomeFiles_data();
    void cancelAfterSomeFiles();
    void emptyDirectoryFindsNothing();
    void secondScanIsRefusedWhileOneRuns();
    void unwritableStoreIsRefused();
    void manifestWrittenWhenOptionApplied();
    void databaseDirectoryScanSettles();
    void cancelAsksPastTheFirstSeconds_data();
    void cancelAsksPastTheFirstSeconds();
    void systemDirectoriesAreConfirmedFirst();
    void droppedFolders_data();
    void droppedFolders();
    void dropWhileScanningStartsNothing();
    void scanProblemsAreListed_data();
    void scanProblemsAreListed();
    void openedDatabaseShowsItsLastScan_data();
    void openedDatabaseShowsItsLastScan();

private:
    // Goes through the directory dialog and answers it, so the scan is recorded among the recent
    // directories, which a scan from a recent entry is not.
    void scanChosen(const QString& dirPath) { scanChosenDirectory(window.get(), dirPath); }
    // Keyed by the bare file name without its folder. Two files of the same name would share one
    // key and the later row would win, so tests that use this give their files distinct names.
    QMap<QString, QString> statusByName() const;
    QTableWidget* table(const char* name) const { return window->findChild<QTableWidget*>(QLatin1String(name)); }
    // Asks the view for its model on each call and keeps no pointer, so the answer belongs to the
    // window and database in use at that moment.
    QAbstractItemModel* statusRows() const
    {
        return window->findChild<QTableView*>(QStringLiteral("statusTable"))->model();
    }
    QLabel* summary() const { return window->findChild<QLabel*>(QStringLiteral("scanSummaryLabel")); }
    // Drags urls onto the window and drops them there, as a file manager does.
    void drop(const QList<QUrl>& urls);
    // The scans the journal of the store in use holds.
    int journaledScans() const;

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    // Destroyed before the tree, as members go in reverse order of declaration: the store must be
    // closed before its files are removed.
    std::unique_ptr<MainWindow> window;
    // The database that is open when a test begins. It is in store/, apart from the folders the
    // tests scan, so its files do not add to their counts.
    QString dbPath;
};

void TestScanDriver::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestScanDriver::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("store/scan.db"));
    tree->makeDir(QStringLiteral("store"));
    // The window starts on start.db and is then switched to scan.db through the slot. Tests thus
    // begin in the state that opening a database leaves, with scan.db as the first recent entry.
    window = std::make_unique<MainWindow>(createDataModel(tree->path(QStringLiteral("store/start.db")).toStdString()),
                                          tree->path(QStringLiteral("store/start.db")));
    QVERIFY(makeDatabase(dbPath));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, dbPath)));
}

void TestScanDriver::cleanup()
{
    // Closes the database before its folder is deleted.
    window.reset();
    tree.reset();
}

QMap<QString, QString> TestScanDriver::statusByName() const
{
    QMap<QString, QString> map;
    const QAbstractItemModel* rows = statusRows();
    for (int r = 0; r < rows->rowCount(); ++r)
        map.insert(rows->index(r, StatusTableModel::FileColumn).data().toString(),
                   rows->index(r, StatusTableModel::StatusColumn).data().toString());
    return map;
}

void TestScanDriver::chosenDirectoryIsScannedAndRecorded()
{
    const QString root = tree->makeDir(QStringLiteral("data"));
    tree->writeFile(QStringLiteral("data/a.txt"), "alpha");
    tree->writeFile(QStringLiteral("data/b.txt"), "beta");
    tree->writeFile(QStringLiteral("data/sub/c.txt"), "gamma");

    // Set up before the scan, since a spy counts just the signals sent after it exists. One signal
    // per file is expected, so three here, including the file in the subfolder.
    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    scanChosen(root);
    QCOMPARE(processed.size(), 3);
    QCOMPARE(statusByName(), (QMap<QString, QString>{{"a.txt", "New"}, {"b.txt", "New"}, {"c.txt", "New"}}));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Processed 3 files in: ") + root);
    QCOMPARE(summary()->text(), QStringLiteral("New: 3, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, "
                                               "Unreadable: 0, Skipped: 0, Excluded: 0"));
    QCOMPARE(QSettings().value(QStringLiteral("recentDirList")).toStringList(), QStringList{root});
    // During and after a scan the window's file path is the scanned directory, while a database
    // that has just been opened puts its own path there.
    QCOMPARE(window->windowFilePath(), root);
    // The title still names the database, not the directory.
    QCOMPARE(window->windowTitle(), QStringLiteral("scan.db \u2014 VESKA Dozu"));
    QCOMPARE(table("detailsTable")->rowCount(), 0);
    QVERIFY(!window->isScanning());
    QVERIFY(window->findChild<QAction*>(QStringLiteral("chooseDirectoryAction"))->isEnabled());
    QVERIFY(window->findChild<QAction*>(QStringLiteral("openDatabaseAction"))->isEnabled());
    // A null cursor means that each busy cursor set for the scan was taken back; one left on the
    // stack would keep the whole application looking busy.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(!window->findChild<QWidget*>(QStringLiteral("scanBusyIndicator")));
}

void TestScanDriver::cancelledDirectoryDialogStartsNothing()
{
    ModalCatcher catcher;
    // Rejects whatever dialog comes up, as a user pressing Cancel would.
    catcher.onDialog = [](QDialog* dialog) { dialog->reject(); };
    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    window->findChild<QAction*>(QStringLiteral("chooseDirectoryAction"))->trigger();
    QCOMPARE(processed.size(), 0);
    QVERIFY(QSettings().value(QStringLiteral("recentDirList")).toStringList().isEmpty());
    // Still the database's path: the directory takes its place when a scan starts, and none did.
    QCOMPARE(window->windowFilePath(), dbPath);
}

void TestScanDriver::rescanFromRecentEntry()
{
    const QString root = tree->makeDir(QStringLiteral("data"));
    const QString other = tree->makeDir(QStringLiteral("other"));
    tree->writeFile(QStringLiteral("data/a.txt"), "alpha");
    tree->writeFile(QStringLiteral("data/b.txt"), "beta");
    tree->writeFile(QStringLiteral("data/c.txt"), "gamma");
    tree->writeFile(QStringLiteral("other/o.txt"), "omega");
    // The order matters below: other is scanned first and data second, so the list reads data,
    // other and the second recent entry is other.
    scanChosen(other);
    scanChosen(root);
    QCOMPARE(QSettings().value(QStringLiteral("recentDirList")).toStringList(), (QStringList{root, other}));

    // A file gone anywhere is marked by any scan, even one of another directory.
    QVERIFY(tree->remove(QStringLiteral("data/a.txt")));
    // The new content differs in length as well as in hash, so the change shows however the file
    // is compared.
    tree->writeFile(QStringLiteral("data/b.txt"), "beta, changed");
    auto* second = window->findChild<QAction*>(QStringLiteral("recentDirectoryAction2"));
    QCOMPARE(second->data().toString(), other);
    // Scans other alone, where o.txt is unchanged. The missing data/a.txt is marked Deleted even
    // so, while the changed data/b.txt has to wait for a scan that reads its folder.
    second->trigger();
    QCOMPARE(statusByName().value(QStringLiteral("a.txt")), QStringLiteral("Deleted"));
    QCOMPARE(statusByName().value(QStringLiteral("o.txt")), QStringLiteral("Match"));
    // A rescan records nothing: the list keeps its order.
    QCOMPARE(QSettings().value(QStringLiteral("recentDirList")).toStringList(), (QStringList{root, other}));

    // Now data is scanned again with two files left: b.txt is Changed and c.txt is a Match. a.txt
    // keeps its Deleted status but is not counted again, hence "Deleted: 0" in the summary.
    window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();
    const auto statuses = statusByName();
    QCOMPARE(statuses.value(QStringLiteral("a.txt")), QStringLiteral("Deleted"));
    QCOMPARE(statuses.value(QStringLiteral("b.txt")), QStringLiteral("Changed"));
    QCOMPARE(statuses.value(QStringLiteral("c.txt")), QStringLiteral("Match"));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Processed 2 files in: ") + root);
    // a.txt was marked by the scan before.
    QCOMPARE(summary()->text(), QStringLiteral("New: 0, Match: 1, Changed: 1, Altered: 0, Renamed: 0, Deleted: 0, "
                                               "Unreadable: 0, Skipped: 0, Excluded: 0"));
}

void TestScanDriver::cancelAfterSomeFiles_data()
{
    QTest::addColumn<int>("cancelAfter"); // the file after which Cancel is pressed; 0 for never
    QTest::addColumn<int>("classified");
    QTest::addColumn<bool>("completes");
    // The columns are the file to cancel after, the files then classified, and whether the scan
    // counts as completed. A cancel takes effect before the next file is read, so the first two
    // numbers agree.
    QTest::newRow("cancel after the first file") << 1 << 1 << false;
    QTest::newRow("cancel after four files") << 4 << 4 << false;
    // Nothing is left to stop: the scan has done all it was asked.
    QTest::newRow("cancel after the last file") << 10 << 10 << true;
    QTest::newRow("never cancelled") << 0 << 10 << true;
}

void TestScanDriver::cancelAfterSomeFiles()
{
    QFETCH(int, cancelAfter);
    QFETCH(int, classified);
    QFETCH(bool, completes);
    const QString root = tree->makeDir(QStringLiteral("many"));
    for (int i = 0; i < 10; ++i)
        tree->writeFile(QStringLiteral("many/f%1.txt").arg(i), QByteArray::number(i));

    int seen = 0;
    // Runs inside the scan, between one file and the next, so a cancel given here is seen before
    // another file is classified. It captures local variables and expects a total of ten, and is
    // disconnected before the second scan below.
    connect(window.get(), &MainWindow::scanFileProcessed, this, [&](int index, int total) {
        seen = index;
        QCOMPARE(total, 10);
        // Indexes start at 1, so a cancelAfter of 0 matches no file and the scan runs through.
        if (index == cancelAfter) {
            auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("scanProgressDialog"));
            QVERIFY(progress);
            QCOMPARE(progress->windowTitle(), QStringLiteral("Processing Files"));
            QCOMPARE(progress->labelText(), QStringLiteral("Computing 10 hashes..."));
            QCOMPARE(progress->windowModality(), Qt::WindowModal);
            // Calls the dialog's slot directly. Its button and the Escape key, which may bring up
            // a question, are tested in cancelAsksPastTheFirstSeconds().
            progress->cancel();
        }
    });
    scanChosen(root);
    // seen holds the last index reported. If it were larger than classified, the scan would have
    // gone on after the cancel.
    QCOMPARE(seen, classified);
    QCOMPARE(statusRows()->rowCount(), classified);
    QCOMPARE(window->statusBar()->currentMessage(),
             completes ? QStringLiteral("Processed 10 files in: ") + root
                       : QStringLiteral("Cancelled after %1 of 10 files").arg(classified));
    const QString counts =
        QStringLiteral(
            "New: %1, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0")
            .arg(classified);
    QCOMPARE(summary()->text(), counts);
    // The counts stay beside whatever the status bar says next.
    window->statusBar()->showMessage(QStringLiteral("something else"));
    QVERIFY(summary()->isVisible());
    QCOMPARE(summary()->text(), counts);
    // A stopped scan is journaled as not completed: the next one reports its changes too.
    const UnreportedChanges unreported = window->currentDataModel()->unreportedChanges();
    // After a cancel at four, one scan with four new files waits to be reported. A completed scan
    // leaves nothing behind, so both numbers are 0.
    QCOMPARE(unreported.scans, std::size_t(completes ? 0 : 1));
    QCOMPARE(unreported.newFiles, std::size_t(completes ? 0 : classified));
    QVERIFY(!window->findChild<QProgressDialog*>(QStringLiteral("scanProgressDialog")));
    QVERIFY(!window->isScanning());

    // The next scan reports what the stopped one recorded, as veska-cli does.
    disconnect(window.get(), &MainWindow::scanFileProcessed, this, nullptr);
    // The same folder is scanned to the end this time. After a cancel at four, the four files
    // already recorded match and the other six are new.
    window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();
    QString expected = QStringLiteral("New: %1, Match: %2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: "
                                      "0, Skipped: 0, Excluded: 0")
                           .arg(10 - classified)
                           .arg(classified);
    // After a cancel at four the line goes on with "4 changes recorded by 1 interrupted scan" and
    // "New: 4". The one arg() call fills both places marked %1.
    if (!completes)
        expected +=
            QStringLiteral(". Also reported: %1 changes recorded by 1 interrupted scan since the last completed "
                           "scan (New: %1, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0)")
                .arg(classified);
    QCOMPARE(summary()->text(), expected);
    // Opening a database is the next action: the old counts go.
    QVERIFY(makeDatabase(tree->path(QStringLiteral("store/other.db"))));
    // Goes to a database without scans, so there are no counts that could take the place of the
    // old ones and the line must turn empty.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase",
                                      Q_ARG(QString, tree->path(QStringLiteral("store/other.db")))));
    QVERIFY(summary()->text().isEmpty());
}

void TestScanDriver::emptyDirectoryFindsNothing()
{
    const QString root = tree->makeDir(QStringLiteral("data"));
    tree->writeFile(QStringLiteral("data/a.txt"), "alpha");
    // Records a.txt in the database, so that there is something to be found missing once the file
    // is removed.
    scanChosen(root);
    QCOMPARE(statusRows()->rowCount(), 1);
    QVERIFY(tree->remove(QStringLiteral("data/a.txt")));
    // Fill the details, to see the scan empty them: ten rows of the file's
    // facts, and the one change the scan journaled ("New").
    window->findChild<QTableView*>(QStringLiteral("statusTable"))->selectRow(0);
    QCOMPARE(table("detailsTable")->rowCount(), 10);
    QCOMPARE(table("historyTable")->rowCount(), 1);
    QCOMPARE(table("historyTable")->item(0, 1)->text(), QStringLiteral("New"));

    const QString empty = tree->makeDir(QStringLiteral("empty"));
    // The folder has no files, yet the search for deleted files covers the whole database. It
    // finds data/a.txt gone, which lies outside the folder scanned, and so the summary counts one
    // deletion next to "No Files Found".
    scanChosen(empty);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("No Files Found"));
    QCOMPARE(summary()->text(), QStringLiteral("New: 0, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 1, "
                                               "Unreadable: 0, Skipped: 0, Excluded: 0"));
    // The deletion pass marked the file: the table and the counts say so at
    // once, in agreement with the summary.
    QCOMPARE(statusByName(), (QMap<QString, QString>{{"a.txt", "Deleted"}}));
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("deletedCheckBox"))->text(), QStringLiteral("Deleted (1)"));
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->text(), QStringLiteral("New (0)"));
    // The row selected earlier no longer describes the current state, so the scan has to clear
    // both the details and the history.
    QCOMPARE(table("detailsTable")->rowCount(), 0);
    QCOMPARE(table("historyTable")->rowCount(), 0);
}

void TestScanDriver::secondScanIsRefusedWhileOneRuns()
{
    const QString root = tree->makeDir(QStringLiteral("data"));
    for (int i = 0; i < 4; ++i)
        tree->writeFile(QStringLiteral("data/f%1.txt").arg(i), QByteArray::number(i));
    const QString other = tree->makeDir(QStringLiteral("other"));
    tree->writeFile(QStringLiteral("other/x.txt"), "x");
    // Gives other a recent entry and x.txt the status New, which the last checks rely on.
    scanChosen(other);
    // The content changes after that scan, so another scan that reached this file would no longer
    // leave it at New.
    tree->writeFile(QStringLiteral("other/x.txt"), "x changed");

    int nestedTotals = 0;
    bool checked = false;
    connect(window.get(), &MainWindow::scanFileProcessed, this, [&](int index, int total) {
        // The outer scan has four files. A signal with another total can come just from a second
        // scan running inside it.
        if (total != 4)
            ++nestedTotals;
        // The checks run once, after the first file, while three files are still to come and the
        // scan is surely under way.
        if (index != 1 || checked)
            return;
        checked = true;
        QVERIFY(window->isScanning());
        // These actions would start a scan or change the database under the running one, so all
        // six must be disabled until it ends.
        for (const char* name : {"chooseDirectoryAction", "scanSystemDirectoriesAction", "recentDirectoryAction1",
                                 "openDatabaseAction", "newDatabaseAction", "recentDatabaseAction1"})
            QVERIFY2(!window->findChild<QAction*>(QLatin1String(name))->isEnabled(), name);
        // Direct calls are refused as well.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "scanSystemDirectories"));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase",
                                          Q_ARG(QString, tree->path(QStringLiteral("store/other.db")))));
        // The window's path still names the scanned folder, which shows that the refused call did
        // not switch databases.
        QCOMPARE(window->windowFilePath(), root);
    });
    scanChosen(root);
    QVERIFY(checked);
    QCOMPARE(nestedTotals, 0);
    // other.db was not made by this test, so its absence shows that the refusal came before any
    // file was created.
    QVERIFY(!QFile::exists(tree->path(QStringLiteral("store/other.db"))));
    // The refused system scan did not run nested inside this one.
    QCOMPARE(statusByName().value(QStringLiteral("x.txt")), QStringLiteral("New"));
    // The four files of data and the one of other.
    QCOMPARE(statusRows()->rowCount(), 5);
    QVERIFY(window->findChild<QAction*>(QStringLiteral("scanSystemDirectoriesAction"))->isEnabled());
}

void TestScanDriver::unwritableStoreIsRefused()
{
    // Written before the window is built, so that the window offers the recent entry triggered
    // below.
    QSettings().setValue(QStringLiteral("recentDirList"), QStringList{tree->path()});
    const std::string readOnly = tree->path(QStringLiteral("store/read-only.db")).toStdString();
    // The model made here exists for this statement alone: it creates the database with write
    // access and closes it again, so that it can then be opened read-only.
    QVERIFY(createDataModel(readOnly)->isOpen());
    std::unique_ptr<DataModel> store = createDataModel(readOnly, StoreMode::ReadOnly);
    // The store must be open and still refuse writing. A store that failed to open would be
    // refused for another reason, and the test would prove nothing about this one.
    QVERIFY(store->isOpen() && !store->canWrite());
    window = std::make_unique<MainWindow>(std::move(store));
    ModalCatcher catcher;
    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();
    // The refusal comes before the first file is processed, not when a result fails to be saved.
    QCOMPARE(processed.size(), 0);
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Scan Not Started"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("cannot be written")), qPrintable(catcher.boxes[0].text));
}

void TestScanDriver::manifestWrittenWhenOptionApplied()
{
    const QString root = tree->makeDir(QStringLiteral("data"));
    tree->writeFile(QStringLiteral("data/a.txt"), "alpha");
    tree->writeFile(QStringLiteral("data/b.txt"), "beta");
    // The options stay open without holding up trigger(), so the test can set the box and press OK
    // in the lines that follow. The setting counts once OK has been pressed.
    window->findChild<QAction*>(QStringLiteral("optionsAction"))->trigger();
    window->findChild<QCheckBox*>(QStringLiteral("writeHashFileCheckBox"))->setChecked(true);
    window->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    scanChosen(root);
    // The manifest is written into the scanned folder itself, under a fixed name.
    QFile manifest(tree->path(QStringLiteral("data/voscan.txt")));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QByteArray content = manifest.readAll();
    QVERIFY2(content.contains("a.txt") && content.contains("b.txt"), content.constData());
}

void TestScanDriver::databaseDirectoryScanSettles()
{
    // The open database and the side files SQLite makes while the scan writes
    // are the window's own: scanning their directory again finds nothing new.
    const QString root = tree->path(QStringLiteral("store"));
    tree->writeFile(QStringLiteral("store/notes.txt"), "notes");
    scanChosen(root);
    // The database in use is left out of the table even though it lies in the scanned folder. It
    // changes with each scan that writes to it, so it could not settle.
    QVERIFY(!statusByName().contains(QStringLiteral("scan.db")));
    scanChosen(root);
    // The number of matches is left open, because the folder holds more than notes.txt; start.db
    // is in it too. What must hold is that nothing is new and nothing has changed.
    QVERIFY2(summary()->text().startsWith(QStringLiteral("New: 0, Match: ")) &&
                 summary()->text().contains(QStringLiteral("Changed: 0,")),
             qPrintable(summary()->text()));
    QCOMPARE(statusByName().value(QStringLiteral("notes.txt")), QStringLiteral("Match"));
    QVERIFY(!statusByName().contains(QStringLiteral("scan.db")));
}

void TestScanDriver::drop(const QList<QUrl>& urls)
{
    // The events are sent straight to the window, without the drag system that would check this
    // first, so the test checks it itself.
    QVERIFY(window->acceptDrops());
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    // A dragged file is accepted just like a folder. Refusing it is left to a message box after
    // the drop, which droppedFolders() looks for.
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &dropped);
    // On a failure QVERIFY returns from this helper alone, so a caller that goes on to wait for
    // results should look at currentTestFailed() first.
    QVERIFY(dropped.isAccepted());
}

int TestScanDriver::journaledScans() const
{
    int scans = 0;
    // The visitor returns true to be given the next scan. The count covers interrupted scans as
    // well as completed ones, and is 0 for a new database.
    window->currentDataModel()->visitCoveredScans([&scans](const CoveredScan&) {
        ++scans;
        return true;
    });
    return scans;
}

void TestScanDriver::cancelAsksPastTheFirstSeconds_data()
{
    QTest::addColumn<int>("graceMs");   // how long Cancel stops at once
    QTest::addColumn<bool>("byButton"); // Cancel pressed, else Escape
    QTest::addColumn<int>("answer");    // to the question, if asked
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("classified");
    // 600000 ms is ten minutes, so the cancel after the first file surely falls within the grace.
    // The answer is No on purpose: if the question did come up, the scan would go on to ten files
    // and the row would fail.
    QTest::newRow("Escape within the first seconds: stopped at once")
        << 600000 << false << int(QMessageBox::No) << false << 1;
    QTest::newRow("Cancel within the first seconds: stopped at once")
        << 600000 << true << int(QMessageBox::No) << false << 1;
    // With a grace of 0 ms any cancel comes too late to stop at once. The question is asked, and
    // No lets the scan run on to all ten files.
    QTest::newRow("Escape later, answered No: the scan goes on") << 0 << false << int(QMessageBox::No) << true << 10;
    // The same question answered with Yes stops the scan where it was asked, after one file.
    QTest::newRow("Escape later, answered Yes: stopped") << 0 << false << int(QMessageBox::Yes) << true << 1;
    QTest::newRow("Cancel later, answered No: the scan goes on") << 0 << true << int(QMessageBox::No) << true << 10;
}

void TestScanDriver::cancelAsksPastTheFirstSeconds()
{
    QFETCH(int, graceMs);
    QFETCH(bool, byButton);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(int, classified);
    // Chosen while empty, then filled: the scan starts from its recent entry,
    // with no directory dialog whose own catcher would answer the question.
    const QString root = tree->makeDir(QStringLiteral("many"));
    // The folder is still empty, so this adds the recent entry and classifies no file. The ten
    // files made next are all new to the scan under test.
    scanChosen(root);
    for (int i = 0; i < 10; ++i)
        tree->writeFile(QStringLiteral("many/f%1.txt").arg(i), QByteArray::number(i));
    // Set after the preparing scan, so that it applies to the one triggered below.
    window->setCancelGrace(graceMs);

    // Exists before the scan starts and stays until the end, since the question comes up while the
    // scan is running and has to be answered from here.
    ModalCatcher catcher;
    catcher.answer = QMessageBox::StandardButton(answer);
    int seen = 0;
    connect(window.get(), &MainWindow::scanFileProcessed, this, [&](int index, int) {
        seen = index;
        // Cancels once, after the first file. When the answer is No the signal comes nine more
        // times, and asking again would spoil the count of questions.
        if (index != 1)
            return;
        auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("scanProgressDialog"));
        QVERIFY(progress);
        // What a screen reader says of the dialog and its bar.
        QCOMPARE(QAccessible::queryAccessibleInterface(progress)->text(QAccessible::Name),
                 QStringLiteral("Scan progress"));
        auto* bar = progress->findChild<QProgressBar*>(QStringLiteral("scanProgressBar"));
        QVERIFY(bar);
        QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name), QStringLiteral("Files hashed"));
        QCOMPARE(bar->maximum(), 10);
        // Both ways go through real input events, not through cancel(), because the question
        // belongs to what the user does.
        if (byButton)
            progress->findChild<QPushButton*>()->click();
        else
            QTest::keyClick(progress, Qt::Key_Escape);
    });
    window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();

    QCOMPARE(seen, classified);
    QCOMPARE(statusRows()->rowCount(), classified);
    QList<ModalCatcher::Box> questions;
    // Other boxes might be caught as well, so just those with the question's title are counted.
    for (const ModalCatcher::Box& box : catcher.boxes) {
        if (box.title == QLatin1String("Cancel the Scan"))
            questions << box;
    }
    QCOMPARE(questions.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(questions[0].icon, QMessageBox::Question);
        // The question states how far the scan has come, here 1 of 10, as it is asked right after
        // the first file.
        QVERIFY2(questions[0].text.startsWith(QStringLiteral("Cancel the scan? 1 of 10 files are done.")),
                 qPrintable(questions[0].text));
        QVERIFY2(questions[0].text.contains(QStringLiteral("journaled as interrupted")), qPrintable(questions[0].text));
    }
    // In these rows ten classified files mean that the scan ran to its end; one means that it was
    // stopped.
    const bool completes = classified == 10;
    QCOMPARE(window->statusBar()->currentMessage(), completes ? QStringLiteral("Processed 10 files in: ") + root
                                                              : QStringLiteral("Cancelled after 1 of 10 files"));
    // As the question says: a stopped scan is journaled as interrupted, and
    // what it classified is kept for the next scan to report.
    const UnreportedChanges unreported = window->currentDataModel()->unreportedChanges();
    QCOMPARE(unreported.scans, std::size_t(completes ? 0 : 1));
    QCOMPARE(unreported.newFiles, std::size_t(completes ? 0 : 1));
    QVERIFY(!window->isScanning());
}

void TestScanDriver::systemDirectoriesAreConfirmedFirst()
{
    ModalCatcher catcher;
    // The answer must stay No: with Yes this test would go on to scan the real system directories
    // of the machine it runs on.
    catcher.answer = QMessageBox::No;
    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    window->findChild<QAction*>(QStringLiteral("scanSystemDirectoriesAction"))->trigger();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Scan System Directories"));
    QCOMPARE(catcher.boxes[0].format, Qt::PlainText);
    // Each root is looked for as a full line: a line break, four spaces, the path, a line break. A
    // root that is the beginning of another path, as /usr is of /usr/bin, is therefore not taken
    // as found by mistake.
    for (const std::string& root : systemRoots())
        QVERIFY2(
            catcher.boxes[0].text.contains(QStringLiteral("\n    ") + QString::fromStdString(root) + QLatin1Char('\n')),
            qPrintable(catcher.boxes[0].text));
    // Declined: nothing was walked, read or journaled.
    QCOMPARE(processed.size(), 0);
    // The database is new for each test, so a single journaled scan would have to come from this
    // one.
    QCOMPARE(journaledScans(), 0);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Cancelled: nothing was scanned."));
    QVERIFY(window->findChild<QAction*>(QStringLiteral("scanSystemDirectoriesAction"))->isEnabled());
}

void TestScanDriver::droppedFolders_data()
{
    // In the tree: data/a.txt, data/b.txt, more/c.txt and loose.txt.
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("title"); // of the one box shown
    QTest::addColumn<QStringList>("scanned");
    QTest::newRow("a folder, confirmed") << QStringList{"data"} << int(QMessageBox::Yes) << "Scan Dropped Folders"
                                         << QStringList{"a.txt", "b.txt"};
    QTest::newRow("two folders, confirmed") << QStringList{"data", "more"} << int(QMessageBox::Yes)
                                            << "Scan Dropped Folders" << QStringList{"a.txt", "b.txt", "c.txt"};
    QTest::newRow("a folder, declined") << QStringList{"data"} << int(QMessageBox::No) << "Scan Dropped Folders"
                                        << QStringList();
    // The answer is Yes, yet nothing may be scanned: the box of a refusal gives no choice.
    QTest::newRow("a file is refused") << QStringList{"loose.txt"} << int(QMessageBox::Yes) << "Scan Not Started"
                                       << QStringList();
    // One file among the folders refuses the whole drop, so data is not scanned either.
    QTest::newRow("a folder with a file is refused")
        << QStringList{"data", "loose.txt"} << int(QMessageBox::Yes) << "Scan Not Started" << QStringList();
}

void TestScanDriver::droppedFolders()
{
    QFETCH(QStringList, dropped);
    QFETCH(int, answer);
    QFETCH(QString, title);
    QFETCH(QStringList, scanned);
    tree->writeFile(QStringLiteral("data/a.txt"), "alpha");
    tree->writeFile(QStringLiteral("data/b.txt"), "beta");
    tree->writeFile(QStringLiteral("more/c.txt"), "gamma");
    tree->writeFile(QStringLiteral("loose.txt"), "loose");

    ModalCatcher catcher;
    catcher.answer = QMessageBox::StandardButton(answer);
    QList<QUrl> urls;
    for (const QString& name : dropped)
        urls << QUrl::fromLocalFile(tree->path(name));
    // Returns once the window has accepted the drop. Neither the question nor the scan has
    // happened by then, so the checks below wait for them.
    drop(urls);
    if (QTest::currentTestFailed())
        return;
    // Asked once the drop has ended, so that the file manager is not held.
    QTRY_COMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, title);
    QCOMPARE(catcher.boxes[0].format, Qt::PlainText);
    // A refusal must name the file at fault. A question must name each folder on a line of its
    // own, so that the user sees all that would be scanned.
    if (title == QLatin1String("Scan Not Started"))
        QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("\n    ") + tree->path(QStringLiteral("loose.txt"))),
                 qPrintable(catcher.boxes[0].text));
    else
        for (const QString& name : dropped)
            QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("\n    ") + tree->path(name) + QLatin1Char('\n')),
                     qPrintable(catcher.boxes[0].text));

    // The keys of a QMap come sorted, so the expected names are given in alphabetical order. Where
    // nothing is to be scanned, the empty table matches at once.
    QTRY_COMPARE(statusByName().keys(), scanned);
    for (const QString& status : statusByName())
        QCOMPARE(status, QStringLiteral("New"));
    // Two folders dropped together make one scan, so the journal gains one entry and not two.
    QCOMPARE(journaledScans(), scanned.isEmpty() ? 0 : 1);
    // Recorded as chosen directories are, the first dropped on top.
    QStringList recent;
    if (!scanned.isEmpty())
        for (const QString& name : dropped)
            recent << tree->path(name);
    // Folders are recorded when they are scanned, so a declined or refused drop leaves the list
    // empty. For data and more the list reads data, more.
    QCOMPARE(QSettings().value(QStringLiteral("recentDirList")).toStringList(), recent);
}

void TestScanDriver::dropWhileScanningStartsNothing()
{
    const QString root = tree->makeDir(QStringLiteral("data"));
    for (int i = 0; i < 3; ++i)
        tree->writeFile(QStringLiteral("data/f%1.txt").arg(i), QByteArray::number(i));
    tree->writeFile(QStringLiteral("other/x.txt"), "x");

    bool dropped = false;
    int otherTotals = 0;
    connect(window.get(), &MainWindow::scanFileProcessed, this, [&](int index, int total) {
        // A scan of data reports a total of 3, while one of other would report 1, so any different
        // total gives away a second scan.
        if (total != 3)
            ++otherTotals;
        // The flag is set before drop() is called, because processEvents() below turns the event
        // loop inside this handler and must not lead to another drop.
        if (index != 1 || dropped)
            return;
        dropped = true;
        drop({QUrl::fromLocalFile(tree->path(QStringLiteral("other")))});
        // The drop's work runs from the event loop, which the scan keeps
        // turning; a question would have been declined, and said so.
        QCoreApplication::processEvents();
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("A scan is already running."));
    });
    scanChosen(root);
    QVERIFY(dropped);
    // Neither other's file nor a second journal entry may appear: the drop was turned down for
    // good, not put off until the running scan had ended.
    QCOMPARE(otherTotals, 0);
    QVERIFY(!statusByName().contains(QStringLiteral("x.txt")));
    QCOMPARE(statusRows()->rowCount(), 3);
    QCOMPARE(journaledScans(), 1);
}

void TestScanDriver::scanProblemsAreListed_data()
{
    // kind: what stands at name (under the scanned folder data/): "fifo",
    // "dangling link", "unreadable file", "unreadable directory" (mode 000).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shownName"); // as the list shows it, escaped
    QTest::addColumn<QString>("counted");   // the word of the counts that counts it
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("why");
    QTest::newRow("FIFO") << "fifo" << QByteArray("pipe") << "pipe"
                          << "Skipped"
                          << "skipped"
                          << "FIFO, never opened for reading";
    QTest::newRow("dangling link") << "dangling link" << QByteArray("gone") << "gone"
                                   << "Skipped"
                                   << "skipped"
                                   << "dangling link, never opened for reading";
    // The name has five bytes: p, the byte 0xff, q, a line break and r. The byte 0xff cannot occur
    // in UTF-8 and a line break would split the row, so the list shows them as \xff and \n, and
    // the name stays readable on one line.
    QTest::newRow("name that must be escaped") << "fifo" << QByteArray("p\xffq\nr") << "p\\xffq\\nr"
                                               << "Skipped"
                                               << "skipped"
                                               << "FIFO, never opened for reading";
    QTest::newRow("unreadable file") << "unreadable file" << QByteArray("secret") << "secret"
                                     << "Unreadable"
                                     << "unreadable"
                                     << "Permission denied; its record was left as it was";
    // Here the folder itself is locked. It counts as one unreadable entry, and the file inside it
    // does not appear, since the scan cannot get to it.
    QTest::newRow("unreadable directory") << "unreadable directory" << QByteArray("locked") << "locked"
                                          << "Unreadable"
                                          << "unreadable directory"
                                          << "Permission denied; nothing below it was scanned";
}

void TestScanDriver::scanProblemsAreListed()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, name);
    QFETCH(QString, shownName);
    QFETCH(QString, counted);
    QFETCH(QString, what);
    QFETCH(QString, why);
    const QString root = tree->makeDir(QStringLiteral("data"));
    tree->writeFile(QStringLiteral("data/ok.txt"), "fine");
    // Built as bytes and not as a QString, since one of the names is not valid UTF-8 and might not
    // survive being converted and back.
    const QByteArray entry = QFile::encodeName(root) + '/' + name;
    // True for the file and for the directory, the two kinds that depend on file modes and so need
    // a user whom the modes stop.
    const bool locked = kind.startsWith(QLatin1String("unreadable"));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(entry.constData(), 0644), 0);
    } else if (kind == QLatin1String("dangling link")) {
        // The target is not created by this test, so the link leads nowhere.
        QCOMPARE(::symlink(QFile::encodeName(tree->path(QStringLiteral("nowhere"))).constData(), entry.constData()), 0);
    } else if (kind == QLatin1String("unreadable file")) {
        QVERIFY(!tree->writeFile(QStringLiteral("data/") + QString::fromUtf8(name), "secret").isEmpty());
    } else {
        // Writing in.txt also makes the directory that holds it, which gives the locked folder
        // something the scan must not reach.
        QVERIFY(!tree->writeFile(QStringLiteral("data/") + QString::fromUtf8(name) + QStringLiteral("/in.txt"), "in")
                     .isEmpty());
    }
    // What the tree cannot remove by itself: a locked entry, a name that is
    // not UTF-8.
    struct Cleanup
    {
        QByteArray path;
        bool directory = false;
        // Runs on each way out of the test, failed checks and skips included. The mode comes back
        // first, so that a locked directory can be entered again and the tree can remove it.
        // Results are ignored: for a dangling link chmod() fails, as it follows the link, and
        // unlink() still removes the link itself.
        ~Cleanup()
        {
            ::chmod(path.constData(), 0755);
            if (!directory)
                ::unlink(path.constData());
        }
    } cleanup{entry, kind == QLatin1String("unreadable directory")};
    // Root reads any file: the scan then runs as nobody, who owns the tree
    // (the database included) but may not read what mode 000 locks.
    if (locked) {
        // The tree changes hands first and the entry is locked last, so that mode 000 is what the
        // scan finds.
        QVERIFY(giveToUnprivilegedUser(tree->path()));
        QCOMPARE(::chmod(entry.constData(), 0), 0);
    }
    {
        // Filled in for the locked kinds alone. It ends with this block, so the dialogs below and
        // the cleanup at the end run as the user who started the test.
        std::optional<UnprivilegedScope> unprivileged;
        if (locked) {
            unprivileged.emplace();
            // A skip returns from the test, and the scope and the cleanup above are still unwound
            // in order.
            if (!unprivileged->holds())
                QSKIP("running as root, and cannot act as an unprivileged user");
            // Opened, not asked with access(), which answers for the real user.
            if (const int probe = ::open(entry.constData(), O_RDONLY | O_NONBLOCK); probe >= 0) {
                ::close(probe);
                // If the entry can be opened in spite of mode 000, it is not unreadable for this
                // user, and the scan would rightly report no problem.
                QSKIP("file modes do not stop this user from reading");
            }
        }
        // Dropped rather than chosen: a directory dialog would look at root's
        // home, which nobody may not.
        ModalCatcher catcher;
        catcher.answer = QMessageBox::Yes;
        drop({QUrl::fromLocalFile(root)});
        // The drop's scan runs while this waits. The wait has to be inside the block, because both
        // the catcher that says Yes and the unprivileged user must last until the files have been
        // read.
        QTRY_VERIFY(statusByName().contains(QStringLiteral("ok.txt")));
    }
    // Catches a failed check inside drop(), which returns from drop() and not from here.
    if (QTest::currentTestFailed())
        return;
    // The comma belongs to the search text: "Skipped: 1," does not match a count such as 10.
    // ok.txt shows that one bad entry does not keep the rest from being scanned.
    QVERIFY2(summary()->text().contains(counted + QStringLiteral(": 1,")), qPrintable(summary()->text()));
    QCOMPARE(statusByName().value(QStringLiteral("ok.txt")), QStringLiteral("New"));

    // The counts open the list: by a click, and by Enter once they have the focus.
    for (bool byKey : {false, true}) {
        if (byKey) {
            // The key goes to the label itself, and the focus is set first, as it would be for a
            // user who tabs to it.
            summary()->setFocus();
            QTest::keyClick(summary(), Qt::Key_Return);
        } else {
            QTest::mouseClick(summary(), Qt::LeftButton);
        }
        auto* dialog = window->findChild<ScanProblemsDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Unreadable and Skipped Entries"));
        QTableWidget* table = dialog->table();
        QCOMPARE(table->objectName(), QStringLiteral("scanProblemsTable"));
        QVERIFY(table->isVisible());
        // One row: the entry that caused trouble is listed, and the ordinary file is not.
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->text(), root + QLatin1Char('/') + shownName);
        QCOMPARE(table->item(0, 1)->text(), what);
        QCOMPARE(table->item(0, 2)->text(), why);
        QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("Why"));
        // Deleting it also takes it out of the window's children; otherwise findChild() in the
        // next round could return this old dialog and pass without a new one.
        delete dialog;
    }
}

void TestScanDriver::openedDatabaseShowsItsLastScan_data()
{
    QTest::addColumn<int>("cancelAfter"); // 0: never
    QTest::addColumn<QString>("said");    // after the start time
    QTest::newRow("completed") << 0
                               << ", completed, 3 of 3 files: New: 3, Match: 0, Changed: 0, Renamed: 0, Deleted: 0, "
                                  "Unreadable: 0";
    // Cancelled after the first of three files, so the line reads "1 of 3 files" and "New: 1"; the
    // two files not reached are in none of the counts.
    QTest::newRow("interrupted") << 1
                                 << ", interrupted, 1 of 3 files: New: 1, Match: 0, Changed: 0, Renamed: 0, "
                                    "Deleted: 0, Unreadable: 0";
}

void TestScanDriver::openedDatabaseShowsItsLastScan()
{
    QFETCH(int, cancelAfter);
    QFETCH(QString, said);
    const QString root = tree->makeDir(QStringLiteral("data"));
    for (int i = 0; i < 3; ++i)
        tree->writeFile(QStringLiteral("data/f%1.txt").arg(i), QByteArray::number(i));
    connect(window.get(), &MainWindow::scanFileProcessed, this, [&](int index, int) {
        // Indexes start at 1, so with a cancelAfter of 0 the dialog is not looked up and the scan
        // completes.
        if (index == cancelAfter)
            window->findChild<QProgressDialog*>(QStringLiteral("scanProgressDialog"))->cancel();
    });
    scanChosen(root);
    // The handler is removed once the scan is over, so that it cannot act on a later one.
    disconnect(window.get(), &MainWindow::scanFileProcessed, this, nullptr);

    // A database never scanned has no counts to show, nor a list to open.
    const QString other = tree->path(QStringLiteral("store/other.db"));
    QVERIFY(makeDatabase(other));
    // Going to another database makes the window drop the counts of the scan it has just run. What
    // it shows on returning to scan.db must therefore come from that database's journal.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, other)));
    QVERIFY(summary()->text().isEmpty());
    QTest::mouseClick(summary(), Qt::LeftButton);
    QVERIFY(!window->findChild<ScanProblemsDialog*>());

    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, dbPath)));
    // The start time differs from run to run, so just its form is checked: date, T, time, and Z
    // for UTC. The rest is escaped and must match literally, and the anchors allow nothing before
    // or after it.
    const QRegularExpression form(QStringLiteral("^Last scan \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ") +
                                  QRegularExpression::escape(said) + QLatin1Char('$'));
    QVERIFY2(form.match(summary()->text()).hasMatch(), qPrintable(summary()->text()));
    // The journal keeps the counts, not the entries: the list says so, without a table.
    QTest::mouseClick(summary(), Qt::LeftButton);
    auto* dialog = window->findChild<ScanProblemsDialog*>();
    QVERIFY(dialog);
    // The table stays hidden, not shown empty, since an empty one could be read as a scan without
    // problems.
    QVERIFY(!dialog->table()->isVisible());
    auto* text = dialog->findChild<QLabel*>(QStringLiteral("scanProblemsSummary"));
    // The text begins with the same line as the label and explains on the next line what the
    // journal does not keep.
    QVERIFY(text->text().startsWith(summary()->text() + QLatin1Char('\n')));
    QVERIFY2(text->text().contains(QStringLiteral("not its unreadable and skipped entries")), qPrintable(text->text()));
    delete dialog;
}

VESKA_WINDOW_TEST_MAIN(TestScanDriver)
#include "tst_scandriver.moc"
