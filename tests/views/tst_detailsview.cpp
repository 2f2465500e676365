#include "app/mainwindow.h"
#include "../app/guitestsupport.h"
#include "fileinfo/fileinfo.h"
#include "scan/scansession.h"
#include "digests.h"
#include "scanrun.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "views/statustablemodel.h"

#include <rawdatabase.h>

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <array>
#include <memory>

// The File Details panel, filled from the row chosen in the File Status table:
// the record's properties, then its history from the scan journal.
class TestDetailsView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tableSetUp();
    void clickFillsFourteenRows();
    void keyboardSelectionFills();
    void eachRowShowsItsOwnRecord();
    void missingRecordIsReported();
    void startDatabaseShowsDetails();
    void nothingWithoutStore();
    void historyFollowsProperties_data();
    void historyFollowsProperties();
    void historyRowsGoWithTheNextFile();

private:
    // Adds records (path, digest, status) to the database the window will open.
    void store(const std::vector<std::array<std::string, 3>>& records);
    // Applies file operations under data/ ("write NAME CONTENT", "move FROM TO",
    // "remove NAME"), then scans data/ to the end into the database.
    void scanAfter(const QStringList& operations);
    // A history detail written with "#CONTENT" for that content's digest and
    // "@NAME" for the full path of data/NAME.
    QString expand(const QString& detail) const;
    QTableWidget* table(const char* name) const { return window->findChild<QTableWidget*>(QLatin1String(name)); }
    QTableView* statusTable() const { return window->findChild<QTableView*>(QStringLiteral("statusTable")); }
    QString cell(int row, int column) const { return statusTable()->model()->index(row, column).data().toString(); }
    void showRows();
    int rowOf(const QString& fileName, const QString& hash) const;
    void click(int row);

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
    QString dbPath;
};

void TestDetailsView::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestDetailsView::init()
{
    TestSettings::clear();
    // The scans' line per file would only bury the test's own output.
    setDiagnosticStream(nullptr);
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("details.db"));
    window = std::make_unique<MainWindow>(createDataModel(tree->path(QStringLiteral("start.db")).toStdString()));
}

void TestDetailsView::cleanup()
{
    window.reset();
    tree.reset();
    setDiagnosticStream(stdout);
}

void TestDetailsView::scanAfter(const QStringList& operations)
{
    for (const QString& operation : operations) {
        const QStringList words = operation.split(QLatin1Char(' '));
        const QString name = QStringLiteral("data/") + words.value(1);
        if (words[0] == QLatin1String("write"))
            tree->writeFile(name, words.value(2).toUtf8());
        else if (words[0] == QLatin1String("move"))
            QVERIFY(QFile::rename(tree->path(name), tree->path(QStringLiteral("data/") + words.value(2))));
        else if (words[0] == QLatin1String("remove"))
            QVERIFY(tree->remove(name));
        else
            QFAIL(qPrintable(QStringLiteral("unknown operation: ") + operation));
    }
    std::unique_ptr<DataModel> model(createDataModel(dbPath.toStdString()));
    QVERIFY(model && model->isOpen());
    ScanSession session(model.get(), {tree->path(QStringLiteral("data")).toStdString()}, ScanOptions());
    driveScan(session);
    QVERIFY(session.completed());
}

QString TestDetailsView::expand(const QString& detail) const
{
    QStringList words = detail.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (word.startsWith(QLatin1Char('#')))
            word = sha1Text(word.mid(1).toUtf8());
        else if (word.startsWith(QLatin1Char('@')))
            word = tree->path(QStringLiteral("data/") + word.mid(1));
    }
    return words.join(QLatin1Char(' '));
}

void TestDetailsView::store(const std::vector<std::array<std::string, 3>>& records)
{
    std::unique_ptr<DataModel> model(createDataModel(dbPath.toStdString()));
    QVERIFY(model && model->isOpen());
    for (const auto& r : records) {
        std::unique_ptr<FileInfo> info(createFileInfo(r[0]));
        info->setFileHash(r[1]);
        info->setStatus(r[2]);
        model->addFile(*info, r[1]);
    }
}

void TestDetailsView::showRows()
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, dbPath)));
}

int TestDetailsView::rowOf(const QString& fileName, const QString& hash) const
{
    for (int r = 0; r < statusTable()->model()->rowCount(); ++r) {
        if (cell(r, StatusTableModel::FileColumn) == fileName && cell(r, StatusTableModel::HashColumn) == hash)
            return r;
    }
    return -1;
}

void TestDetailsView::click(int row)
{
    QVERIFY(row >= 0);
    QVERIFY(QMetaObject::invokeMethod(window.get(), "rowClicked",
                                      Q_ARG(QModelIndex, statusTable()->model()->index(row, 3))));
}

void TestDetailsView::tableSetUp()
{
    QTableWidget* t = table("detailsTable");
    QCOMPARE(t->columnCount(), 4);
    QCOMPARE(t->rowCount(), 0);
    QStringList headers;
    for (int i = 0; i < 4; ++i)
        headers << t->horizontalHeaderItem(i)->text();
    QCOMPARE(headers, (QStringList{"Name", "Value", "Name", "Value"}));
    QVERIFY(!t->isSortingEnabled());
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(t->verticalHeader()->isHidden());
    // Names are read whole, values share the rest.
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(2), QHeaderView::ResizeToContents);
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(3), QHeaderView::Stretch);

    QTableWidget* h = table("historyTable");
    QStringList historyHeaders;
    for (int i = 0; i < h->columnCount(); ++i)
        historyHeaders << h->horizontalHeaderItem(i)->text();
    QCOMPARE(historyHeaders, (QStringList{"Time", "Action", "Details"}));
    QCOMPARE(h->rowCount(), 0);
    QCOMPARE(h->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TestDetailsView::clickFillsFourteenRows()
{
    store({{"/data/a.txt", "hash-a", "New"}});
    showRows();
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));

    // The 24 properties in 12 rows, then mode, owner and group in two more.
    QTableWidget* t = table("detailsTable");
    QCOMPARE(t->rowCount(), 14);
    const std::vector<std::string>& keys = propertyKeys();
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        QTableWidgetItem* name = t->item(k / 2, 2 * (k % 2));
        QTableWidgetItem* value = t->item(k / 2, 2 * (k % 2) + 1);
        QCOMPARE(name->text(), QString::fromStdString(keys[k]));
        QVERIFY(name->font().bold());
        QCOMPARE(name->background().color(), QColor(Qt::lightGray));
        QCOMPARE(value->background().style(), Qt::NoBrush);
        QVERIFY(!value->font().bold());
    }
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("FilePath"));
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
    QCOMPARE(t->item(0, 3)->text(), QStringLiteral("hash-a"));
    QCOMPARE(t->item(1, 0)->text(), QStringLiteral("Status"));
    QCOMPARE(t->item(1, 1)->text(), QStringLiteral("New"));
    // The file does not exist here: no permission is granted.
    QCOMPARE(t->item(1, 3)->text(), QStringLiteral("---"));
    // Version fields the record leaves empty.
    QCOMPARE(t->item(2, 1)->text(), QStringLiteral("Not Defined"));
    QCOMPARE(t->item(5, 1)->text(), QStringLiteral("Not Defined"));
    // The store has a journal, but nothing was scanned: no history rows.
    QVERIFY(window->currentDataModel()->hasJournal());

    // A second fill overwrites in place: still fourteen rows.
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(t->rowCount(), 14);
}

void TestDetailsView::keyboardSelectionFills()
{
    store({{"/data/a.txt", "hash-a", "New"}, {"/data/b.txt", "hash-b", "New"}});
    showRows();
    QTableView* status = statusTable();
    status->selectRow(rowOf(QStringLiteral("b.txt"), QStringLiteral("hash-b")));
    QTableWidget* t = table("detailsTable");
    QCOMPARE(t->rowCount(), 14);
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/b.txt"));
    status->selectRow(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
}

void TestDetailsView::eachRowShowsItsOwnRecord()
{
    // Same name and content in two directories: two records, each row its own.
    store({{"/one/a.exe", "same", "New"}, {"/two/a.exe", "same", "Match"}, {"/one/xa.exe", "same", "New"}});
    showRows();
    QAbstractItemModel* status = statusTable()->model();
    QCOMPARE(status->rowCount(), 3);
    QStringList shown;
    for (int row = 0; row < status->rowCount(); ++row) {
        click(row);
        const QString path = table("detailsTable")->item(0, 1)->text();
        QCOMPARE(status->index(row, 0).data(MainWindow::PathRole).toByteArray(), path.toUtf8());
        QVERIFY2(path.endsWith(status->index(row, 0).data().toString()), qPrintable(path));
        shown.append(path);
    }
    shown.sort();
    QCOMPARE(shown,
             (QStringList{QStringLiteral("/one/a.exe"), QStringLiteral("/one/xa.exe"), QStringLiteral("/two/a.exe")}));
}

void TestDetailsView::missingRecordIsReported()
{
    store({{"/data/a.txt", "hash-a", "New"}});
    showRows();
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
    // The row, still shown, names a path the store no longer holds.
    QCOMPARE(RawDatabase(dbPath).exec("DELETE FROM files WHERE FilePath = '/data/a.txt';"), 0);
    ModalCatcher catcher;
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("File Details"));
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("Error locating file"));
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
}

void TestDetailsView::startDatabaseShowsDetails()
{
    // The store the window starts on is in use at once: its rows show their
    // details without the database being opened again.
    store({{"/data/a.txt", "hash-a", "New"}});
    window = std::make_unique<MainWindow>(createDataModel(dbPath.toStdString()), dbPath);
    QCOMPARE(statusTable()->model()->rowCount(), 1);
    QVERIFY(window->windowFilePath().isEmpty());
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(table("detailsTable")->rowCount(), 14);
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
}

void TestDetailsView::nothingWithoutStore()
{
    store({{"/data/a.txt", "hash-a", "New"}});
    showRows();
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(table("detailsTable")->rowCount(), 14);
    // "None" leaves no store: the panel is emptied and a stale row finds nothing.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, QStringLiteral("None"))));
    QCOMPARE(table("detailsTable")->rowCount(), 0);
    ModalCatcher catcher;
    QCOMPARE(statusTable()->model()->rowCount(), 0);
    QVERIFY(
        QMetaObject::invokeMethod(window.get(), "rowClicked", Q_ARG(QModelIndex, statusTable()->model()->index(0, 0))));
    QCOMPARE(table("detailsTable")->rowCount(), 0);
    QVERIFY(catcher.boxes.isEmpty());
}

void TestDetailsView::historyFollowsProperties_data()
{
    QTest::addColumn<QList<QStringList>>("scans"); // the operations before each scan
    QTest::addColumn<QString>("selected");         // the file under data/ whose row is chosen
    QTest::addColumn<QString>("content");          // its content now
    QTest::addColumn<QStringList>("expected");     // "ACTION|DETAIL", newest first

    QTest::newRow("new, then changed") << QList<QStringList>{{"write a.txt alpha"}, {"write a.txt beta"}} << "a.txt"
                                       << "beta" << QStringList{"Changed|#alpha -> #beta", "New|#alpha"};
    // The rename moves the record; what happened at the old path stays with that path.
    // A move counts once: its entry supersedes the Deleted entry its scan wrote first.
    QTest::newRow("new, changed, then renamed")
        << QList<QStringList>{{"write a.txt alpha"}, {"write a.txt beta"}, {"move a.txt b.txt"}} << "b.txt"
        << "beta" << QStringList{"Renamed|from @a.txt; supersedes the Deleted entry of this scan"};
    QTest::newRow("renamed, then changed")
        << QList<QStringList>{{"write a.txt alpha"}, {"move a.txt b.txt"}, {"write b.txt beta"}} << "b.txt"
        << "beta"
        << QStringList{"Changed|#alpha -> #beta", "Renamed|from @a.txt; supersedes the Deleted entry of this scan"};
    QTest::newRow("deleted") << QList<QStringList>{{"write a.txt alpha", "write keep.txt keep"}, {"remove a.txt"}}
                             << "a.txt"
                             << "alpha" << QStringList{"Deleted|#alpha", "New|#alpha"};
    // Every change ever made at the path, the move away and back included.
    QTest::newRow("renamed away and back")
        << QList<QStringList>{{"write a.txt alpha"}, {"write a.txt beta"}, {"move a.txt b.txt"}, {"move b.txt a.txt"}}
        << "a.txt"
        << "beta"
        << QStringList{"Renamed|from @b.txt; supersedes the Deleted entry of this scan",
                       "Renamed|to @b.txt; supersedes the Deleted entry of this scan", "Deleted|#beta",
                       "Changed|#alpha -> #beta", "New|#alpha"};
    // Another file's changes are not listed, even with the same content.
    QTest::newRow("a neighbour's changes")
        << QList<QStringList>{{"write a.txt alpha", "write b.txt alpha"}, {"write b.txt beta"}, {"remove b.txt"}}
        << "a.txt"
        << "alpha" << QStringList{"New|#alpha"};
}

void TestDetailsView::historyFollowsProperties()
{
    QFETCH(QList<QStringList>, scans);
    QFETCH(QString, selected);
    QFETCH(QString, content);
    QFETCH(QStringList, expected);

    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-1);
    tree->makeDir(QStringLiteral("data"));
    for (const QStringList& operations : scans) {
        scanAfter(operations);
        if (QTest::currentTestFailed())
            return;
    }
    showRows();
    click(rowOf(selected, sha1Text(content.toUtf8())));

    QTableWidget* t = table("detailsTable");
    const int propertyRows = static_cast<int>(propertyKeys().size() + 1) / 2;
    // Then the file's mode, owner and group.
    QCOMPARE(t->rowCount(), propertyRows + 2);
    // The properties come first, unchanged.
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("FilePath"));
    QCOMPARE(t->item(0, 1)->text(), tree->path(QStringLiteral("data/") + selected));
    QCOMPARE(t->item(0, 3)->text(), sha1Text(content.toUtf8()));
    QCOMPARE(t->item(propertyRows - 1, 2)->text(), QString::fromStdString(propertyKeys().back()));

    QTableWidget* h = table("historyTable");
    QCOMPARE(h->rowCount(), expected.size());
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    const QDateTime finished = QDateTime::currentDateTimeUtc().addSecs(1);
    QString later;
    for (int r = 0; r < expected.size(); ++r) {
        const QStringList parts = expected[r].split(QLatin1Char('|'));
        QTableWidgetItem* time = h->item(r, 0);
        QTableWidgetItem* action = h->item(r, 1);
        QTableWidgetItem* detail = h->item(r, 2);
        QVERIFY(time && action && detail);
        QCOMPARE(action->text(), parts[0]);
        QCOMPARE(detail->text(), expand(parts[1]));
        // Cut to the column when it must be, the whole of it is kept at hand.
        QCOMPARE(detail->toolTip(), detail->text());
        QVERIFY2(utc.match(time->text()).hasMatch(), qPrintable(time->text()));
        const QDateTime when = QDateTime::fromString(time->text(), Qt::ISODate);
        QVERIFY2(when >= started && when <= finished, qPrintable(time->text()));
        // Newest first: times never grow down the list.
        if (!later.isEmpty())
            QVERIFY2(time->text() <= later, qPrintable(time->text() + QStringLiteral(" after ") + later));
        later = time->text();
    }
}

void TestDetailsView::historyRowsGoWithTheNextFile()
{
    tree->makeDir(QStringLiteral("data"));
    for (const char* content : {"alpha", "beta"}) {
        scanAfter({QStringLiteral("write a.txt ") + QLatin1String(content)});
        if (QTest::currentTestFailed())
            return;
    }
    // Stored without a scan: no journal entry of its own.
    store({{"/elsewhere/z.txt", "hash-z", "New"}});
    showRows();

    QTableWidget* t = table("detailsTable");
    QTableWidget* h = table("historyTable");
    click(rowOf(QStringLiteral("a.txt"), sha1Text("beta")));
    QCOMPARE(h->rowCount(), 2);
    QCOMPARE(h->item(0, 1)->text(), QStringLiteral("Changed"));

    click(rowOf(QStringLiteral("z.txt"), QStringLiteral("hash-z")));
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/elsewhere/z.txt"));
    QCOMPARE(h->rowCount(), 0);

    click(rowOf(QStringLiteral("a.txt"), sha1Text("beta")));
    QCOMPARE(h->rowCount(), 2);
    QCOMPARE(h->item(1, 1)->text(), QStringLiteral("New"));
    QCOMPARE(t->item(0, 1)->text(), tree->path(QStringLiteral("data/a.txt")));
}

VESKA_WINDOW_TEST_MAIN(TestDetailsView)
#include "tst_detailsview.moc"
