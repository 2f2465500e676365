#include "app/mainwindow.h"
#include "guitestsupport.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "views/statustablemodel.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <memory>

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

private:
    void scanChosen(const QString& dirPath) { scanChosenDirectory(window.get(), dirPath); }
    QMap<QString, QString> statusByName() const;
    QTableWidget* table(const char* name) const { return window->findChild<QTableWidget*>(QLatin1String(name)); }
    QAbstractItemModel* statusRows() const
    {
        return window->findChild<QTableView*>(QStringLiteral("statusTable"))->model();
    }
    QLabel* summary() const { return window->findChild<QLabel*>(QStringLiteral("scanSummaryLabel")); }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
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
    window = std::make_unique<MainWindow>(createDataModel(tree->path(QStringLiteral("store/start.db")).toStdString()),
                                          tree->path(QStringLiteral("store/start.db")));
    QVERIFY(makeDatabase(dbPath));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, dbPath)));
}

void TestScanDriver::cleanup()
{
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

    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    scanChosen(root);
    QCOMPARE(processed.size(), 3);
    QCOMPARE(statusByName(), (QMap<QString, QString>{{"a.txt", "New"}, {"b.txt", "New"}, {"c.txt", "New"}}));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Processed 3 files in: ") + root);
    QCOMPARE(summary()->text(), QStringLiteral("New: 3, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, "
                                               "Unreadable: 0, Skipped: 0, Excluded: 0"));
    QCOMPARE(QSettings().value(QStringLiteral("recentDirList")).toStringList(), QStringList{root});
    QCOMPARE(window->windowFilePath(), root);
    // The title still names the database, not the directory.
    QCOMPARE(window->windowTitle(), QStringLiteral("scan.db \u2014 VESKA Dozu"));
    QCOMPARE(table("detailsTable")->rowCount(), 0);
    QVERIFY(!window->isScanning());
    QVERIFY(window->findChild<QAction*>(QStringLiteral("chooseDirectoryAction"))->isEnabled());
    QVERIFY(window->findChild<QAction*>(QStringLiteral("openDatabaseAction"))->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(!window->findChild<QWidget*>(QStringLiteral("scanBusyIndicator")));
}

void TestScanDriver::cancelledDirectoryDialogStartsNothing()
{
    ModalCatcher catcher;
    catcher.onDialog = [](QDialog* dialog) { dialog->reject(); };
    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    window->findChild<QAction*>(QStringLiteral("chooseDirectoryAction"))->trigger();
    QCOMPARE(processed.size(), 0);
    QVERIFY(QSettings().value(QStringLiteral("recentDirList")).toStringList().isEmpty());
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
    scanChosen(other);
    scanChosen(root);
    QCOMPARE(QSettings().value(QStringLiteral("recentDirList")).toStringList(), (QStringList{root, other}));

    // A file gone anywhere is marked by any scan, even one of another directory.
    QVERIFY(tree->remove(QStringLiteral("data/a.txt")));
    tree->writeFile(QStringLiteral("data/b.txt"), "beta, changed");
    auto* second = window->findChild<QAction*>(QStringLiteral("recentDirectoryAction2"));
    QCOMPARE(second->data().toString(), other);
    second->trigger();
    QCOMPARE(statusByName().value(QStringLiteral("a.txt")), QStringLiteral("Deleted"));
    QCOMPARE(statusByName().value(QStringLiteral("o.txt")), QStringLiteral("Match"));
    // A rescan records nothing: the list keeps its order.
    QCOMPARE(QSettings().value(QStringLiteral("recentDirList")).toStringList(), (QStringList{root, other}));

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
    connect(window.get(), &MainWindow::scanFileProcessed, this, [&](int index, int total) {
        seen = index;
        QCOMPARE(total, 10);
        if (index == cancelAfter) {
            auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("scanProgressDialog"));
            QVERIFY(progress);
            QCOMPARE(progress->windowTitle(), QStringLiteral("Processing Files"));
            QCOMPARE(progress->labelText(), QStringLiteral("Computing 10 hashes..."));
            QCOMPARE(progress->windowModality(), Qt::WindowModal);
            progress->cancel();
        }
    });
    scanChosen(root);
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
    QCOMPARE(unreported.scans, std::size_t(completes ? 0 : 1));
    QCOMPARE(unreported.newFiles, std::size_t(completes ? 0 : classified));
    QVERIFY(!window->findChild<QProgressDialog*>(QStringLiteral("scanProgressDialog")));
    QVERIFY(!window->isScanning());

    // The next scan reports what the stopped one recorded, as veska-cli does.
    disconnect(window.get(), &MainWindow::scanFileProcessed, this, nullptr);
    window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();
    QString expected = QStringLiteral("New: %1, Match: %2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: "
                                      "0, Skipped: 0, Excluded: 0")
                           .arg(10 - classified)
                           .arg(classified);
    if (!completes)
        expected +=
            QStringLiteral(". Also reported: %1 changes recorded by 1 interrupted scan since the last completed "
                           "scan (New: %1, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0)")
                .arg(classified);
    QCOMPARE(summary()->text(), expected);
    // Opening a database is the next action: the old counts go.
    QVERIFY(makeDatabase(tree->path(QStringLiteral("store/other.db"))));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase",
                                      Q_ARG(QString, tree->path(QStringLiteral("store/other.db")))));
    QVERIFY(summary()->text().isEmpty());
}

void TestScanDriver::emptyDirectoryFindsNothing()
{
    const QString root = tree->makeDir(QStringLiteral("data"));
    tree->writeFile(QStringLiteral("data/a.txt"), "alpha");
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
    scanChosen(empty);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("No Files Found"));
    QCOMPARE(summary()->text(), QStringLiteral("New: 0, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 1, "
                                               "Unreadable: 0, Skipped: 0, Excluded: 0"));
    // The deletion pass marked the file: the table and the counts say so at
    // once, in agreement with the summary.
    QCOMPARE(statusByName(), (QMap<QString, QString>{{"a.txt", "Deleted"}}));
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("deletedCheckBox"))->text(), QStringLiteral("Deleted (1)"));
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->text(), QStringLiteral("New (0)"));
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
    scanChosen(other);
    tree->writeFile(QStringLiteral("other/x.txt"), "x changed");

    int nestedTotals = 0;
    bool checked = false;
    connect(window.get(), &MainWindow::scanFileProcessed, this, [&](int index, int total) {
        if (total != 4)
            ++nestedTotals;
        if (index != 1 || checked)
            return;
        checked = true;
        QVERIFY(window->isScanning());
        for (const char* name : {"chooseDirectoryAction", "scanSystemDirectoriesAction", "recentDirectoryAction1",
                                 "openDatabaseAction", "newDatabaseAction", "recentDatabaseAction1"})
            QVERIFY2(!window->findChild<QAction*>(QLatin1String(name))->isEnabled(), name);
        // Direct calls are refused as well.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "scanSystemDirectories"));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase",
                                          Q_ARG(QString, tree->path(QStringLiteral("store/other.db")))));
        QCOMPARE(window->windowFilePath(), root);
    });
    scanChosen(root);
    QVERIFY(checked);
    QCOMPARE(nestedTotals, 0);
    QVERIFY(!QFile::exists(tree->path(QStringLiteral("store/other.db"))));
    // The refused system scan did not run nested inside this one.
    QCOMPARE(statusByName().value(QStringLiteral("x.txt")), QStringLiteral("New"));
    QCOMPARE(statusRows()->rowCount(), 5);
    QVERIFY(window->findChild<QAction*>(QStringLiteral("scanSystemDirectoriesAction"))->isEnabled());
}

void TestScanDriver::unwritableStoreIsRefused()
{
    QSettings().setValue(QStringLiteral("recentDirList"), QStringList{tree->path()});
    const std::string readOnly = tree->path(QStringLiteral("store/read-only.db")).toStdString();
    QVERIFY(createDataModel(readOnly)->isOpen());
    std::unique_ptr<DataModel> store = createDataModel(readOnly, StoreMode::ReadOnly);
    QVERIFY(store->isOpen() && !store->canWrite());
    window = std::make_unique<MainWindow>(std::move(store));
    ModalCatcher catcher;
    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();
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
    window->findChild<QAction*>(QStringLiteral("optionsAction"))->trigger();
    window->findChild<QCheckBox*>(QStringLiteral("writeHashFileCheckBox"))->setChecked(true);
    window->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    scanChosen(root);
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
    QVERIFY(!statusByName().contains(QStringLiteral("scan.db")));
    scanChosen(root);
    QVERIFY2(summary()->text().startsWith(QStringLiteral("New: 0, Match: ")) &&
                 summary()->text().contains(QStringLiteral("Changed: 0,")),
             qPrintable(summary()->text()));
    QCOMPARE(statusByName().value(QStringLiteral("notes.txt")), QStringLiteral("Match"));
    QVERIFY(!statusByName().contains(QStringLiteral("scan.db")));
}

VESKA_WINDOW_TEST_MAIN(TestScanDriver)
#include "tst_scandriver.moc"
