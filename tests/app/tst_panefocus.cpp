#include "app/mainwindow.h"
#include "fileinfo/fileinfo.h"
#include "guitestsupport.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QApplication>
#include <QTableView>
#include <QtTest>

#include <memory>

// F6 and Shift+F6 move the focus between the window's panes, as in most
// programs with panes: the status filters and search, the File Status table,
// the File Details panel; a pane that is not shown is passed over.
class TestPaneFocus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void panesInTurn_data();
    void panesInTurn();

private:
    // Selects the one row (File Details then show) or no row (they fold away).
    void showDetails(bool shown);
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
};

void TestPaneFocus::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    const QString db = tree->path(QStringLiteral("panes.db"));
    {
        // One row, so that File Details can show: they fold away while no row is selected.
        std::unique_ptr<DataModel> model(createDataModel(db.toStdString()));
        std::unique_ptr<FileInfo> info(createFileInfo("/data/a.txt"));
        info->setFileHash("hash-a");
        info->setStatus("New");
        model->addFile(*info, "hash-a");
    }
    window = std::make_unique<MainWindow>(createDataModel(db.toStdString()), db);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestPaneFocus::cleanupTestCase()
{
    window.reset();
    tree.reset();
}

void TestPaneFocus::init()
{
    showDetails(true);
}

void TestPaneFocus::showDetails(bool shown)
{
    auto* status = window->findChild<QTableView*>(QStringLiteral("statusTable"));
    QCOMPARE(status->model()->rowCount(), 1);
    if (shown)
        status->selectRow(0);
    else
        status->clearSelection();
    auto* details = window->findChild<QWidget*>(QStringLiteral("fileDetailsGroup"));
    QTRY_VERIFY(details->isVisible() == shown && (!shown || !details->size().isEmpty()));
}

void TestPaneFocus::panesInTurn_data()
{
    // from: the object that has the focus; detailsShown: whether the File
    // Details panel is shown; to: the object that has it after the key.
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<bool>("detailsShown");
    QTest::addColumn<QString>("to");
    QTest::newRow("search to table") << "searchField" << false << true << "statusTable";
    QTest::newRow("a filter to table") << "matchCheckBox" << false << true << "statusTable";
    QTest::newRow("table to details") << "statusTable" << false << true << "detailsTable";
    QTest::newRow("details history round to search") << "historyTable" << false << true << "searchField";
    QTest::newRow("backwards: table to search") << "statusTable" << true << true << "searchField";
    QTest::newRow("backwards: search round to details") << "searchField" << true << true << "detailsTable";
    QTest::newRow("backwards: details to table") << "detailsTable" << true << true << "statusTable";
    QTest::newRow("details hidden: table round to search") << "statusTable" << false << false << "searchField";
    QTest::newRow("details hidden, backwards: search round to table")
        << "searchField" << true << false << "statusTable";
    QTest::newRow("from the status bar: the first pane") << "scanSummaryLabel" << false << true << "searchField";
    QTest::newRow("from the status bar, backwards: the last pane")
        << "scanSummaryLabel" << true << true << "detailsTable";
}

void TestPaneFocus::panesInTurn()
{
    QFETCH(QString, from);
    QFETCH(bool, backwards);
    QFETCH(bool, detailsShown);
    QFETCH(QString, to);
    showDetails(detailsShown);
    auto* start = window->findChild<QWidget*>(from);
    QVERIFY(start);
    start->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), start);
    // Pressed where the focus is, as the user presses it.
    QTest::keyClick(start, Qt::Key_F6, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused);
    QCOMPARE(focused->objectName(), to);
}

VESKA_WINDOW_TEST_MAIN(TestPaneFocus)
#include "tst_panefocus.moc"
