#include "app/mainwindow.h"
#include "digests.h"
#include "guitestsupport.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "storeengines.h"
#include "temptree.h"
#include "views/findingsdialog.h"
#include "views/findingsmodel.h"
#include "views/statustablemodel.h"

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

#include <memory>

// The window's use of the baseline's stored set: Scan Baseline scans exactly
// the set, the other scans leave it alone, and Check Against Baseline lists
// what differs without writing, for the findings to be accepted one by one.
class TestBaselineWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scanBaselineUsesStoredSet();
    void chosenDirectoryLeavesSetAlone();
    void nothingToUseIsExplained_data();
    void nothingToUseIsExplained();
    void checkListsFindingsAndWritesNothing();
    void acceptSelectedFromTheCheck();
    void checkOnEitherEngine_data();
    void checkOnEitherEngine();
    void readOnlyStoreIsCheckedNotAccepted();
    void findingsGoWithTheirStore();

private:
    void storeSet(const BaselineSet& set);
    std::string bytes(const QString& relative) const { return QFile::encodeName(tree->path(relative)).toStdString(); }
    std::optional<StoredState> stored(const QString& relative) const
    {
        return window->currentDataModel()->findStateByPath(bytes(relative));
    }
    QAction* action(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }
    QLabel* summary() const { return window->findChild<QLabel*>(QStringLiteral("scanSummaryLabel")); }
    // The data tree and its stored set, scanned once as the baseline.
    void makeBaseline();
    FindingsDialog* runCheck();
    QStringList findingRows(const FindingsDialog* dialog) const;

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
    QString dbPath;
};

void TestBaselineWindow::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestBaselineWindow::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    tree->makeDir(QStringLiteral("store"));
    dbPath = tree->path(QStringLiteral("store/baseline.db"));
    window = std::make_unique<MainWindow>(createDataModel(dbPath.toStdString()), dbPath);
    QVERIFY(window->currentDataModel()->isOpen());
}

void TestBaselineWindow::cleanup()
{
    window.reset();
    tree.reset();
}

void TestBaselineWindow::storeSet(const BaselineSet& set)
{
    DataModel* store = window->currentDataModel();
    QVERIFY(store->beginTransaction());
    store->setBaselineSet(set);
    QVERIFY(store->commitTransaction());
    QVERIFY(!store->writeFailed());
}

void TestBaselineWindow::makeBaseline()
{
    tree->writeFile(QStringLiteral("data/keep.txt"), "keep");
    tree->writeFile(QStringLiteral("data/edit.txt"), "before");
    tree->writeFile(QStringLiteral("data/drop.txt"), "drop");
    tree->writeFile(QStringLiteral("data/old-name.txt"), "moves");
    tree->writeFile(QStringLiteral("data/noise.log"), "log");
    BaselineSet set;
    set.roots = {bytes(QStringLiteral("data"))};
    set.excludes = {"*.log"};
    storeSet(set);
    action("scanBaselineAction")->trigger();
    QCOMPARE(summary()->text(), QStringLiteral("New: 4, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, "
                                               "Unreadable: 0, Skipped: 0, Excluded: 1"));
}

FindingsDialog* TestBaselineWindow::runCheck()
{
    action("checkBaselineAction")->trigger();
    auto* dialog = window->findChild<FindingsDialog*>();
    if (dialog)
        QTest::qWait(0);
    return dialog;
}

QStringList TestBaselineWindow::findingRows(const FindingsDialog* dialog) const
{
    QStringList rows;
    const FindingsModel* model = dialog->model();
    const QString prefix = tree->path() + QLatin1Char('/');
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, FindingsModel::StatusColumn).data().toString() + QLatin1Char(' ') +
                    model->index(row, FindingsModel::PathColumn).data().toString().remove(prefix);
    rows.sort();
    return rows;
}

void TestBaselineWindow::scanBaselineUsesStoredSet()
{
    tree->writeFile(QStringLiteral("data/a.txt"), "a");
    tree->writeFile(QStringLiteral("data/x.log"), "log");
    tree->writeFile(QStringLiteral("data/cache/c.txt"), "cached");
    tree->writeFile(QStringLiteral("data/.hidden"), "dot");
    tree->writeFile(QStringLiteral("other/o.txt"), "o");
    tree->writeFile(QStringLiteral("outside/z.txt"), "z");
    BaselineSet set;
    set.roots = {bytes(QStringLiteral("data")), bytes(QStringLiteral("other"))};
    set.excludes = {"*.log", bytes(QStringLiteral("data/cache"))};
    set.includeHidden = true;
    storeSet(set);

    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    action("scanBaselineAction")->trigger();
    QCOMPARE(processed.size(), 3);
    for (const char* name : {"data/a.txt", "data/.hidden", "other/o.txt"})
        QVERIFY2(stored(QLatin1String(name)) && stored(QLatin1String(name))->status == "New", name);
    // What a rule excludes is never read nor stored; nor is what lies outside the roots.
    for (const char* name : {"data/x.log", "data/cache/c.txt", "outside/z.txt"})
        QVERIFY2(!stored(QLatin1String(name)), name);
    QCOMPARE(summary()->text(), QStringLiteral("New: 3, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, "
                                               "Unreadable: 0, Skipped: 0, Excluded: 2"));
    QCOMPARE(window->findChild<QTableView*>(QStringLiteral("statusTable"))->model()->rowCount(), 3);
    // The user's preference against hidden files is not the set's: the set wins.
    QVERIFY(!QSettings().value(QStringLiteral("Preferences/includeHidden")).toBool());
    // The scan keeps the set as it was.
    QCOMPARE(window->currentDataModel()->baselineSet(), std::optional<BaselineSet>(set));
}

void TestBaselineWindow::chosenDirectoryLeavesSetAlone()
{
    tree->writeFile(QStringLiteral("data/a.txt"), "a");
    tree->writeFile(QStringLiteral("data/x.log"), "log");
    const QString other = tree->makeDir(QStringLiteral("other"));
    tree->writeFile(QStringLiteral("other/o.log"), "o");
    BaselineSet set;
    set.roots = {bytes(QStringLiteral("data"))};
    set.excludes = {"*.log"};
    storeSet(set);
    // A one-off scan of a chosen directory uses no rules of the set.
    scanChosenDirectory(window.get(), other);
    QVERIFY(stored(QStringLiteral("other/o.log")));
    QVERIFY(!stored(QStringLiteral("data/a.txt")));
    QCOMPARE(window->currentDataModel()->baselineSet(), std::optional<BaselineSet>(set));
}

void TestBaselineWindow::nothingToUseIsExplained_data()
{
    QTest::addColumn<QString>("actionName");
    QTest::addColumn<int>("setKind"); // 0 none, 1 a root that is no directory, 2 a malformed stored pattern
    QTest::addColumn<QString>("says");
    for (const char* name : {"scanBaselineAction", "checkBaselineAction"}) {
        const QString prefix = QLatin1String(name) + QStringLiteral(": ");
        QTest::newRow(qPrintable(prefix + "no set")) << name << 0 << "No baseline set is stored";
        QTest::newRow(qPrintable(prefix + "root gone")) << name << 1 << "A stored root is not a directory";
        QTest::newRow(qPrintable(prefix + "bad pattern")) << name << 2 << "exclusion pattern";
    }
}

void TestBaselineWindow::nothingToUseIsExplained()
{
    QFETCH(QString, actionName);
    QFETCH(int, setKind);
    QFETCH(QString, says);
    tree->writeFile(QStringLiteral("data/a.txt"), "a");
    if (setKind == 1) {
        BaselineSet set;
        set.roots = {bytes(QStringLiteral("data")), bytes(QStringLiteral("gone"))};
        storeSet(set);
    } else if (setKind == 2) {
        BaselineSet set;
        set.roots = {bytes(QStringLiteral("data"))};
        set.excludes = {"[z-a]"};
        storeSet(set);
    }
    QVERIFY(action(actionName.toLatin1().constData())->isEnabled());
    ModalCatcher catcher;
    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    action(actionName.toLatin1().constData())->trigger();
    QCOMPARE(processed.size(), 0);
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes[0].text.contains(says), qPrintable(catcher.boxes[0].text));
    QVERIFY(!stored(QStringLiteral("data/a.txt")));
    QVERIFY(!window->findChild<FindingsDialog*>());
}

void TestBaselineWindow::checkListsFindingsAndWritesNothing()
{
    makeBaseline();
    const std::vector<JournalEntry> journalBefore = window->currentDataModel()->history(std::string(), nullptr);
    tree->writeFile(QStringLiteral("data/edit.txt"), "after");
    QVERIFY(tree->remove(QStringLiteral("data/drop.txt")));
    QVERIFY(QFile::rename(tree->path(QStringLiteral("data/old-name.txt")),
                          tree->path(QStringLiteral("data/new-name.txt"))));
    tree->writeFile(QStringLiteral("data/fresh.txt"), "fresh");
    tree->writeFile(QStringLiteral("data/more.log"), "excluded by the set");

    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    FindingsDialog* dialog = runCheck();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    // The same scan loop as the window's scans.
    QCOMPARE(processed.size(), 4);
    QCOMPARE(findingRows(dialog), (QStringList{"Changed data/edit.txt", "Deleted data/drop.txt", "New data/fresh.txt",
                                               "Renamed data/new-name.txt"}));
    const QString said = dialog->findChild<QLabel*>(QStringLiteral("checkSummaryLabel"))->text();
    QVERIFY2(said.contains(QStringLiteral("nothing was written")) && said.contains(QStringLiteral("Excluded: 2")),
             qPrintable(said));
    QVERIFY2(window->statusBar()->currentMessage().startsWith(QStringLiteral("Check finished: 4")),
             qPrintable(window->statusBar()->currentMessage()));

    // The store is as the baseline scan left it: no status, no journal entry.
    DataModel* store = window->currentDataModel();
    QCOMPARE(store->history(std::string(), nullptr).size(), journalBefore.size());
    for (const char* name : {"data/edit.txt", "data/drop.txt", "data/old-name.txt", "data/keep.txt"})
        QVERIFY2(stored(QLatin1String(name)) && stored(QLatin1String(name))->status == "New", name);
    QVERIFY(!stored(QStringLiteral("data/fresh.txt")));
    QCOMPARE(stored(QStringLiteral("data/edit.txt"))->hash, sha1Of("before"));
    QCOMPARE(store->unreportedChanges().scans, std::size_t(0));
    dialog->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(!window->findChild<FindingsDialog*>());
}

void TestBaselineWindow::acceptSelectedFromTheCheck()
{
    makeBaseline();
    tree->writeFile(QStringLiteral("data/edit.txt"), "after");
    QVERIFY(tree->remove(QStringLiteral("data/drop.txt")));
    tree->writeFile(QStringLiteral("data/fresh.txt"), "fresh");
    FindingsDialog* dialog = runCheck();
    QVERIFY(dialog);
    QCOMPARE(findingRows(dialog),
             (QStringList{"Changed data/edit.txt", "Deleted data/drop.txt", "New data/fresh.txt"}));

    const FindingsModel* model = dialog->model();
    QItemSelectionModel* selection = dialog->tableView()->selectionModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->findingAt(row).status != FileStatus::New)
            selection->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    dialog->findChild<QPushButton*>(QStringLiteral("acceptSelectedButton"))->click();
    QCOMPARE(findingRows(dialog), QStringList{"New data/fresh.txt"});
    QVERIFY2(dialog->resultText().startsWith(QStringLiteral("2 accepted")), qPrintable(dialog->resultText()));

    // Only the two accepted reached the store, and the File Status table and
    // its counts show them at once.
    QCOMPARE(stored(QStringLiteral("data/edit.txt"))->status, std::string("Changed"));
    QCOMPARE(stored(QStringLiteral("data/edit.txt"))->hash, sha1Of("after"));
    QCOMPARE(stored(QStringLiteral("data/drop.txt"))->status, std::string("Deleted"));
    QVERIFY(!stored(QStringLiteral("data/fresh.txt")));
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("changedCheckBox"))->text(), QStringLiteral("Changed (1)"));
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("deletedCheckBox"))->text(), QStringLiteral("Deleted (1)"));
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->text(), QStringLiteral("New (2)"));

    // A finding whose file changed again after the check is refused, and stays.
    tree->writeFile(QStringLiteral("data/fresh.txt"), "fresh, then edited");
    dialog->findChild<QPushButton*>(QStringLiteral("acceptAllButton"))->click();
    QCOMPARE(findingRows(dialog), QStringList{"New data/fresh.txt"});
    QVERIFY2(model->noteAt(0).contains(QStringLiteral("content changed since the check")),
             qPrintable(model->noteAt(0)));
    QVERIFY2(dialog->resultText().contains(QStringLiteral("1 refused")), qPrintable(dialog->resultText()));
    QVERIFY(!stored(QStringLiteral("data/fresh.txt")));
}

void TestBaselineWindow::checkOnEitherEngine_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestBaselineWindow::checkOnEitherEngine()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    window.reset();
    window = std::make_unique<MainWindow>(stores.open(),
                                          QString::fromStdString(stores.isSqlite() ? stores.file() : stores.host()));
    QVERIFY2(window->currentDataModel()->isOpen(), window->currentDataModel()->errorMessage().c_str());
    makeBaseline();
    tree->writeFile(QStringLiteral("data/edit.txt"), "after");
    tree->writeFile(QStringLiteral("data/fresh.txt"), "fresh");
    FindingsDialog* dialog = runCheck();
    QVERIFY(dialog);
    QCOMPARE(findingRows(dialog), (QStringList{"Changed data/edit.txt", "New data/fresh.txt"}));
    // Nothing of the check reached the store.
    QCOMPARE(stored(QStringLiteral("data/edit.txt"))->hash, sha1Of("before"));
    QVERIFY(!stored(QStringLiteral("data/fresh.txt")));

    const FindingsModel* model = dialog->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->findingAt(row).status == FileStatus::New)
            dialog->tableView()->selectRow(row);
    }
    dialog->findChild<QPushButton*>(QStringLiteral("acceptSelectedButton"))->click();
    QCOMPARE(findingRows(dialog), QStringList{"Changed data/edit.txt"});
    QCOMPARE(stored(QStringLiteral("data/fresh.txt"))->hash, sha1Of("fresh"));
    QCOMPARE(stored(QStringLiteral("data/edit.txt"))->hash, sha1Of("before"));
    window.reset();
}

void TestBaselineWindow::readOnlyStoreIsCheckedNotAccepted()
{
    makeBaseline();
    tree->writeFile(QStringLiteral("data/edit.txt"), "after");
    window.reset();
    std::unique_ptr<DataModel> readOnly = createDataModel(dbPath.toStdString(), StoreMode::ReadOnly);
    QVERIFY(readOnly->isOpen() && !readOnly->canWrite());
    window = std::make_unique<MainWindow>(std::move(readOnly), dbPath);
    {
        // A scan of the baseline would write: refused, saying why.
        ModalCatcher catcher;
        action("scanBaselineAction")->trigger();
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("cannot be written")),
                 qPrintable(catcher.boxes[0].text));
    }
    // A check only reads.
    QVERIFY(action("checkBaselineAction")->isEnabled());
    FindingsDialog* dialog = runCheck();
    QVERIFY(dialog);
    QCOMPARE(findingRows(dialog), QStringList{"Changed data/edit.txt"});
    QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("acceptAllButton"))->isEnabled());
    dialog->tableView()->selectRow(0);
    QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("acceptSelectedButton"))->isEnabled());
    QVERIFY2(dialog->resultText().contains(QStringLiteral("cannot be accepted")) &&
                 dialog->resultText().contains(QStringLiteral("cannot be written")),
             qPrintable(dialog->resultText()));
}

void TestBaselineWindow::findingsGoWithTheirStore()
{
    makeBaseline();
    tree->writeFile(QStringLiteral("data/edit.txt"), "after");
    QPointer<FindingsDialog> dialog = runCheck();
    QVERIFY(dialog);
    // Another database: the findings were not found against it.
    QVERIFY(makeDatabase(tree->path(QStringLiteral("store/other.db"))));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase",
                                      Q_ARG(QString, tree->path(QStringLiteral("store/other.db")))));
    QVERIFY(!dialog);
}

VESKA_WINDOW_TEST_MAIN(TestBaselineWindow)
#include "tst_baselinewindow.moc"
