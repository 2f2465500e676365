#include "journalentries.h"
#include "rawdatabase.h"
#include "statusrowsfixture.h"

#include "../app/guitestsupport.h"
#include "app/mainwindow.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using Paths = std::vector<std::string>;
Q_DECLARE_METATYPE(Paths)

namespace {

std::string digest(char c)
{
    return std::string(40, c);
}

} // namespace

// The File Status view inside the window: which store it reads as databases
// come and go, the window's slots that refill it, the details and history it
// hands to the File Details panel, and what the window says when it cannot be read.
class TestStatusView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void followsOpenedDatabase_data();
    void followsOpenedDatabase();
    void checkBoxChangedReadsStoreAgain();
    void currentRowFillsDetails();
    void historyActionShowsHistory();
    void failedQueryIsReported();
    void findShortcutWorksAcrossWindow();

private:
    StatusTableView* view() const { return window->findChild<StatusTableView*>(QStringLiteral("statusTableView")); }
    QTableWidget* details(const char* name) const { return window->findChild<QTableWidget*>(QLatin1String(name)); }
    Paths shownPaths() const
    {
        Paths paths;
        const StatusTableModel* model = view()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            paths.push_back(model->pathAt(row).toStdString());
        return paths;
    }
    void selectRow(int row)
    {
        view()->tableView()->selectionModel()->setCurrentIndex(
            view()->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString dbName(const std::unique_ptr<StatusRowsFixture>& f) const
    {
        return QFile::decodeName(QByteArray::fromStdString(f->fileName()));
    }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<StatusRowsFixture> first;
    std::unique_ptr<StatusRowsFixture> second;
    std::unique_ptr<MainWindow> window;
};

void TestStatusView::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestStatusView::init()
{
    TestSettings::clear();
    first = std::make_unique<StatusRowsFixture>();
    second = std::make_unique<StatusRowsFixture>();
    QVERIFY(first->isValid() && second->isValid());
    QVERIFY(first->write({{"/data/a/config.ini", digest('a'), "New", "", "", ""},
                          {"/data/b/config.ini", digest('a'), "Changed", "", digest('0'), ""}}));
    QVERIFY(second->write({{"/srv/old.log", digest('c'), "Deleted", "", "", ""}}));
    window = std::make_unique<MainWindow>(first->open(), dbName(first));
}

void TestStatusView::cleanup()
{
    window.reset();
    first.reset();
    second.reset();
}

void TestStatusView::followsOpenedDatabase_data()
{
    QTest::addColumn<QString>("opened"); // "second", "None", or "broken" (a file that is no database)
    QTest::addColumn<Paths>("expected");
    QTest::addColumn<QString>("newBox");

    QTest::newRow("another database replaces the rows") << "second" << Paths{"/srv/old.log"} << "New (0)";
    QTest::newRow("no store empties the table") << "None" << Paths{} << "New (0)";
    // The window stays on the database it had, rows and counts included.
    QTest::newRow("a database that cannot be opened keeps the rows")
        << "broken" << Paths{"/data/a/config.ini", "/data/b/config.ini"} << "New (1)";
}

void TestStatusView::followsOpenedDatabase()
{
    QFETCH(QString, opened);
    QFETCH(Paths, expected);
    QFETCH(QString, newBox);

    // The store handed over at start is listed without being opened again.
    QCOMPARE(shownPaths(), (Paths{"/data/a/config.ini", "/data/b/config.ini"}));
    selectRow(1);
    QCOMPARE(details("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/b/config.ini"));

    QString name = opened;
    if (opened == QLatin1String("second")) {
        name = dbName(second);
    } else if (opened == QLatin1String("broken")) {
        QTemporaryFile garbage;
        QVERIFY(garbage.open());
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
        name = garbage.fileName();
        garbage.setAutoRemove(false);
    }
    ModalCatcher catcher;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, name)));
    if (opened == QLatin1String("broken"))
        QFile::remove(name);
    QCOMPARE(shownPaths(), expected);
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->text(), newBox);
    // Whatever came of it, the details no longer show a row of a store that went.
    // (10 rows: the file's 20 facts.)
    QCOMPARE(details("detailsTable")->rowCount(), opened == QLatin1String("broken") ? 10 : 0);
    QCOMPARE(view()->model()->store(), window->currentDataModel());
}

void TestStatusView::checkBoxChangedReadsStoreAgain()
{
    // Another program (veska-cli scan) changed the store behind the window.
    RawDatabase(dbName(first)).exec("UPDATE files SET Status = 'Match' WHERE FilePath = '/data/a/config.ini';");
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("matchCheckBox"))->text(), QStringLiteral("Match (0)"));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "checkBoxChanged", Q_ARG(bool, true)));
    QCOMPARE(window->findChild<QCheckBox*>(QStringLiteral("matchCheckBox"))->text(), QStringLiteral("Match (1)"));
    QCOMPARE(view()->model()->index(0, StatusTableModel::StatusColumn).data().toString(), QStringLiteral("Match"));
}

void TestStatusView::currentRowFillsDetails()
{
    // Same name and digest in two directories: each row shows its own record.
    selectRow(0);
    QCOMPARE(details("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a/config.ini"));
    QCOMPARE(details("detailsTable")->item(1, 1)->text(), QStringLiteral("New"));
    selectRow(1);
    QCOMPARE(details("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/b/config.ini"));
    QCOMPARE(details("detailsTable")->item(1, 1)->text(), QStringLiteral("Changed"));
    // A filter that gives new rows leaves no row current: the panel empties.
    window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->click();
    QCOMPARE(details("detailsTable")->rowCount(), 0);
    QCOMPARE(shownPaths(), (Paths{"/data/b/config.ini"}));
}

void TestStatusView::historyActionShowsHistory()
{
    {
        // Two changes of the second file, journaled by a scan through the store.
        const std::unique_ptr<DataModel> store = first->open();
        const std::int64_t scan = store->beginScan("/data", "");
        store->recordChange(scan, {"2024-05-01T10:00:00Z", "New", "/data/b/config.ini", "", digest('0'), "", "", scan});
        store->recordChange(
            scan, {"2024-05-02T10:00:00Z", "Changed", "/data/b/config.ini", "", digest('a'), digest('0'), "", scan});
        store->endScan(scan, scanEnded(ScanState::Completed));
    }
    selectRow(1);
    auto* history = details("historyTable");
    QCOMPARE(history->rowCount(), 2);
    history->setCurrentCell(-1, -1);
    view()->tableView()->setFocus();
    view()->findChild<QAction*>(QStringLiteral("historyAction"))->trigger();
    QCOMPARE(details("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/b/config.ini"));
    // The newest entry is current, ready to be read.
    QCOMPARE(history->currentRow(), 0);
    QCOMPARE(history->item(0, 1)->text(), QStringLiteral("Changed"));
}

void TestStatusView::failedQueryIsReported()
{
    ModalCatcher catcher;
    // The table's rows vanish under the store (a damaged or foreign file).
    RawDatabase(dbName(first)).exec("ALTER TABLE files RENAME TO gone;");
    window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->click();
    QCOMPARE(view()->model()->rowCount(), 0);
    const QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.startsWith(QStringLiteral("The File Status table could not be read: ")) &&
                 message.contains(QStringLiteral("files")),
             qPrintable(message));
    // Said in the status bar, not in a box that would stop every keystroke of a search.
    QVERIFY(catcher.boxes.isEmpty());
}

void TestStatusView::findShortcutWorksAcrossWindow()
{
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    search->setText(QStringLiteral("config"));
    // From the File Details panel, outside the view that owns the shortcut.
    QWidget* elsewhere = details("detailsTable");
    elsewhere->setFocus();
    QTRY_VERIFY(elsewhere->hasFocus());
    QTest::keyClick(elsewhere, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(search->hasFocus());
    QCOMPARE(search->selectedText(), QStringLiteral("config"));
    // Escape there empties the search, whatever the window binds around it.
    QTest::keyClick(search, Qt::Key_Escape);
    QVERIFY(search->text().isEmpty());
}

VESKA_WINDOW_TEST_MAIN(TestStatusView)
#include "tst_statusview.moc"
