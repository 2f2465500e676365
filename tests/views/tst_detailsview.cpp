#include "app/mainwindow.h"
#include "../app/guitestsupport.h"
#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"
#include "temptree.h"

#include <QCheckBox>

#include <QHeaderView>
#include <QTableWidget>
#include <QtTest>

#include <array>
#include <memory>

// The File Details table, filled from the row chosen in the File Status table.
class TestDetailsView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tableSetUp();
    void clickFillsTwelveRows();
    void keyboardSelectionFills();
    void firstRecordWithMatchingTailWins();
    void missingRecordIsReported();
    void nothingWithoutDatabase();

private:
    // Adds records (path, digest, status) to the database the window will open.
    void store(const std::vector<std::array<std::string, 3>>& records);
    QTableWidget* table(const char* name) const { return window->findChild<QTableWidget*>(QLatin1String(name)); }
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
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("details.db"));
    window = std::make_unique<MainWindow>(createDataModel(tree->path(QStringLiteral("start.db")).toStdString()));
}

void TestDetailsView::cleanup()
{
    window.reset();
    tree.reset();
}

void TestDetailsView::store(const std::vector<std::array<std::string, 3>>& records)
{
    std::unique_ptr<DataModel> model(createDataModel(dbPath.toStdString()));
    QVERIFY(model && model->isOpen());
    for (const auto& r : records) {
        std::unique_ptr<FileInfo> info(createFileInfo(r[0]));
        info->setFileHash(r[1]);
        info->setStatus(r[2]);
        model->addFile(info.get(), r[1]);
    }
}

void TestDetailsView::showRows()
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, dbPath)));
}

int TestDetailsView::rowOf(const QString& fileName, const QString& hash) const
{
    QTableWidget* t = table("statusTable");
    for (int r = 0; r < t->rowCount(); ++r) {
        if (t->item(r, 0)->text() == fileName && t->item(r, 1)->text() == hash)
            return r;
    }
    return -1;
}

void TestDetailsView::click(int row)
{
    QVERIFY(row >= 0);
    QVERIFY(QMetaObject::invokeMethod(window.get(), "rowClicked",
                                      Q_ARG(QModelIndex, table("statusTable")->model()->index(row, 3))));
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
}

void TestDetailsView::clickFillsTwelveRows()
{
    store({{"/data/a.txt", "hash-a", "New"}});
    showRows();
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));

    QTableWidget* t = table("detailsTable");
    QCOMPARE(t->rowCount(), 12);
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

    // A second fill overwrites in place: still twelve rows.
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(t->rowCount(), 12);
}

void TestDetailsView::keyboardSelectionFills()
{
    store({{"/data/a.txt", "hash-a", "New"}, {"/data/b.txt", "hash-b", "New"}});
    showRows();
    QTableWidget* status = table("statusTable");
    status->selectRow(rowOf(QStringLiteral("b.txt"), QStringLiteral("hash-b")));
    QTableWidget* t = table("detailsTable");
    QCOMPARE(t->rowCount(), 12);
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/b.txt"));
    status->selectRow(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
}

void TestDetailsView::firstRecordWithMatchingTailWins()
{
    // Same content: the first stored record whose path ends with the name is shown.
    store({{"/one/xa.exe", "same", "New"}, {"/two/a.exe", "same", "Match"}});
    showRows();
    click(rowOf(QStringLiteral("a.exe"), QStringLiteral("same")));
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/one/xa.exe"));
}

void TestDetailsView::missingRecordIsReported()
{
    store({{"/data/a.txt", "hash-a", "New"}});
    showRows();
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
    // The row no longer matches what the store holds for its digest.
    table("statusTable")
        ->item(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")), 0)
        ->setText(QStringLiteral("moved.txt"));
    ModalCatcher catcher;
    click(rowOf(QStringLiteral("moved.txt"), QStringLiteral("hash-a")));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Message"));
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("Error locating file"));
    QCOMPARE(table("detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));
}

void TestDetailsView::nothingWithoutDatabase()
{
    // Nothing has been opened in this run: no current database, no details,
    // although the start-up store lists the file.
    store({{"/data/a.txt", "hash-a", "New"}});
    window = std::make_unique<MainWindow>(createDataModel(dbPath.toStdString()));
    window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->toggle();
    window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->toggle();
    QCOMPARE(table("statusTable")->rowCount(), 1);
    QVERIFY(window->windowFilePath().isEmpty());
    click(rowOf(QStringLiteral("a.txt"), QStringLiteral("hash-a")));
    QCOMPARE(table("detailsTable")->rowCount(), 0);
}

QTEST_MAIN(TestDetailsView)
#include "tst_detailsview.moc"
