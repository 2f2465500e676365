#include "../app/guitestsupport.h"
#include "app/mainwindow.h"
#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "views/detailspanel.h"

#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// The File Details panel on its own: finding a record by its path's bytes, and
// a layout in which every property name can be read whole. Also run with
// QT_SCALE_FACTOR=2 (see extra.cmake).
class TestDetailsPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void findsRecordByPathBytes_data();
    void findsRecordByPathBytes();
    void unknownPathKeepsWhatIsShown();
    void showsTheSha256_data();
    void showsTheSha256();
    void namesReadableInWindow_data();
    void namesReadableInWindow();

private:
    void store(const std::string& path, const std::string& hash);
    QTableWidget* table(QWidget* in, const char* name) const
    {
        return in->findChild<QTableWidget*>(QLatin1String(name));
    }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<DataModel> model;
    QString dbPath;
};

void TestDetailsPanel::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty())
        qInfo("running at scale %s", scale.constData());
}

void TestDetailsPanel::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("panel.db"));
    model = createDataModel(dbPath.toStdString());
    QVERIFY(model && model->isOpen());
}

void TestDetailsPanel::cleanup()
{
    model.reset();
    tree.reset();
}

void TestDetailsPanel::store(const std::string& path, const std::string& hash)
{
    std::unique_ptr<FileInfo> info(createFileInfo(path));
    info->setFileHash(hash);
    info->setStatus("New");
    model->addFile(*info, hash);
}

void TestDetailsPanel::findsRecordByPathBytes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("neighbour"); // stored too, with the same content
    QTest::newRow("plain path") << QByteArray("/data/a.txt") << QByteArray("/other/a.txt");
    // Shown with replacement characters, found by its own bytes.
    QTest::newRow("name that is not UTF-8") << QByteArray("/data/caf\xe9.txt") << QByteArray("/data/caf\xc3\xa9.txt");
    QTest::newRow("tail of another name") << QByteArray("/data/a.exe") << QByteArray("/data/xa.exe");
}

void TestDetailsPanel::findsRecordByPathBytes()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, neighbour);
    store(neighbour.toStdString(), "same");
    store(path.toStdString(), "same");

    DetailsPanel panel(model.get());
    QVERIFY(panel.showPath(path));
    QCOMPARE(panel.shownPath(), path);
    QTableWidget* t = table(&panel, "detailsTable");
    QCOMPARE(t->rowCount(), 14); // 24 properties, the SHA-256, then mode, owner and group
    QCOMPARE(t->item(0, 1)->text(), QString::fromUtf8(path));
    QCOMPARE(t->item(0, 1)->toolTip(), QString::fromUtf8(path));
    QCOMPARE(t->item(0, 3)->text(), QStringLiteral("same"));

    panel.clear();
    QCOMPARE(t->rowCount(), 0);
    QVERIFY(panel.shownPath().isEmpty());
}

void TestDetailsPanel::showsTheSha256_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("stored") << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
                            << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("stored by an older version: none")
        << QByteArray() << QStringLiteral("Not recorded (stored before SHA-256 digests were kept)");
    // Whoever can write the database can put anything there: it cannot break the cell.
    QTest::newRow("a line break written into the database") << QByteArray("ab\ncd") << QStringLiteral("ab\\ncd");
}

void TestDetailsPanel::showsTheSha256()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    std::unique_ptr<FileInfo> info(createFileInfo("/data/a.txt"));
    info->setFileHash("a9993e364706816aba3e25717850c26c9cd0d89d");
    info->setStatus("New");
    info->setSha256(stored.toStdString());
    model->addFile(*info, info->getFileHash());

    DetailsPanel panel(model.get());
    QVERIFY(panel.showPath("/data/a.txt"));
    QTableWidget* t = table(&panel, "detailsTable");
    QStringList values;
    for (int row = 0; row < t->rowCount(); ++row) {
        for (int column = 0; column < 4; column += 2) {
            if (t->item(row, column) && t->item(row, column)->text() == QStringLiteral("SHA-256"))
                values << t->item(row, column + 1)->text();
        }
    }
    QCOMPARE(values, QStringList{shown});
}

void TestDetailsPanel::unknownPathKeepsWhatIsShown()
{
    store("/data/a.txt", "hash-a");
    DetailsPanel panel(model.get());
    QVERIFY(panel.showPath("/data/a.txt"));
    QVERIFY(!panel.showPath("/data/gone.txt"));
    QVERIFY(!panel.showPath(QByteArray()));
    QCOMPARE(panel.shownPath(), QByteArray("/data/a.txt"));
    QCOMPARE(table(&panel, "detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));

    // Without a store nothing is found, and what was shown goes with the store.
    panel.setDataModel(nullptr);
    QCOMPARE(table(&panel, "detailsTable")->rowCount(), 0);
    QVERIFY(!panel.showPath("/data/a.txt"));
}

void TestDetailsPanel::namesReadableInWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("800 x 500") << QSize(800, 500);
    QTest::newRow("the minimum size") << QSize(640, 400);
    QTest::newRow("the default size") << QSize(1200, 600);
}

void TestDetailsPanel::namesReadableInWindow()
{
    QFETCH(QSize, size);
    // Long values, to see that they give way to the names and not the reverse.
    const std::string deep = "/srv/" + std::string(120, 'd') + "/an-uncommonly-long-file-name-for-a-config.ini";
    store(deep, std::string(40, 'f'));
    model.reset();

    MainWindow window(createDataModel(dbPath.toStdString()), dbPath);
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty())
        QCOMPARE(window.devicePixelRatio(), scale.toDouble());
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), size);
    auto* panel = window.findChild<DetailsPanel*>();
    QVERIFY(panel);
    QVERIFY(panel->showPath(QByteArray::fromStdString(deep)));
    QCoreApplication::processEvents();

    QTableWidget* t = table(panel, "detailsTable");
    QVERIFY(t->isVisible());
    // A cell's text is drawn inside a margin on either side.
    const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
    for (int row = 0; row < t->rowCount(); ++row) {
        for (int column : {0, 2}) {
            const QTableWidgetItem* name = t->item(row, column);
            if (!name) // the second pair of the last row, when the count is odd
                continue;
            const int needed = QFontMetrics(name->font()).horizontalAdvance(name->text()) + 2 * margin;
            QVERIFY2(t->columnWidth(column) >= needed, qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                                                                      .arg(name->text())
                                                                      .arg(needed)
                                                                      .arg(t->columnWidth(column))));
        }
    }
    // All four columns are in view, the values with room to show something.
    int total = 0;
    for (int column = 0; column < t->columnCount(); ++column)
        total += t->columnWidth(column);
    QVERIFY2(total <= t->viewport()->width(),
             qPrintable(QStringLiteral("%1 wide in %2").arg(total).arg(t->viewport()->width())));
    for (int column : {1, 3})
        QVERIFY2(t->columnWidth(column) >= 60, qPrintable(QString::number(t->columnWidth(column))));
    // The value too long for its column is cut in the middle, kept whole in its tip.
    QCOMPARE(t->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(t->item(0, 1)->toolTip(), QString::fromStdString(deep));
}

VESKA_WINDOW_TEST_MAIN(TestDetailsPanel)
#include "tst_detailspanel.moc"
