#include "app/mainwindow.h"
#include "guitestsupport.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QAction>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

// The window refuses the databases veska-cli refuses: names that give no file
// of their own, a link as the database, and scans into a place another user
// could change.
class TestWindowDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusedOpen_data();
    void refusedOpen();
    void scanRefusedWhereOthersCanWrite();

private:
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
};

void TestWindowDatabase::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestWindowDatabase::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    const QString start = tree->path(QStringLiteral("start.db"));
    window = std::make_unique<MainWindow>(createDataModel(start.toStdString()), start);
}

void TestWindowDatabase::cleanup()
{
    window.reset();
    tree.reset();
}

void TestWindowDatabase::refusedOpen_data()
{
    QTest::addColumn<QString>("name"); // "link": a link to another database
    QTest::addColumn<QString>("reason");

    QTest::newRow(":memory:") << ":memory:"
                              << "keeps nothing";
    QTest::newRow("file: URI") << "file:x?mode=memory"
                               << "SQLite URIs (file:...) are not accepted";
    QTest::newRow("empty name") << ""
                                << "the database name is empty";
    QTest::newRow("link") << "link"
                          << "is a symbolic link; give its target instead";
}

void TestWindowDatabase::refusedOpen()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    if (name == QStringLiteral("link")) {
        name = tree->path(QStringLiteral("link.db"));
        QVERIFY(QFile::link(tree->path(QStringLiteral("other.db")), name));
    }
    const QStringList before = QDir(tree->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    ModalCatcher catcher;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, name)));
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes[0].text.contains(reason), qPrintable(catcher.boxes[0].text));
    // The window stays on the database it had, and nothing was created.
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
    QCOMPARE(QDir(tree->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
}

void TestWindowDatabase::scanRefusedWhereOthersCanWrite()
{
    const QString data = tree->makeDir(QStringLiteral("data"));
    QVERIFY(!tree->writeFile(QStringLiteral("data/a"), "one").isEmpty());
    const QString open = tree->makeDir(QStringLiteral("open"));
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    QSettings().setValue(QStringLiteral("recentDirList"), QStringList{data});
    const QString db = tree->path(QStringLiteral("open/scan.db"));
    window = std::make_unique<MainWindow>(createDataModel(db.toStdString()), db);

    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    {
        ModalCatcher catcher;
        window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();
        QCOMPARE(processed.size(), 0);
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("not safe to write")) &&
                     catcher.boxes[0].text.contains(QStringLiteral("can be written by every user (mode 0777)")),
                 qPrintable(catcher.boxes[0].text));
    }
    // Once only its owner can write there, the same database takes the scan.
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0700), 0);
    window->findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();
    QCOMPARE(processed.size(), 1);
}

VESKA_WINDOW_TEST_MAIN(TestWindowDatabase)
#include "tst_windowdatabase.moc"
