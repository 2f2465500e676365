#include "app/mainwindow.h"
#include "guitestsupport.h"
#include "rawdatabase.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "writeprotection.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

// The window refuses the databases veska-cli refuses: names that give no file
// of their own, a link as the database, another program's SQLite file, and
// scans into a place another user could change. A database that is gone is
// never made again in its place, and one that cannot be written says so
// when it is opened.
class TestWindowDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusedOpen_data();
    void refusedOpen();
    void missingDatabase_data();
    void missingDatabase();
    void writeProtectedIsMarked();
    void scanRefusedWhereOthersCanWrite();

private:
    // Every entry of the temporary directory with its bytes.
    QMap<QString, QByteArray> contents() const;
    QStringList recentDatabases() const { return QSettings().value(QStringLiteral("recentDBList")).toStringList(); }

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

QMap<QString, QByteArray> TestWindowDatabase::contents() const
{
    QMap<QString, QByteArray> map;
    const QDir dir(tree->path());
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        QFile file(dir.filePath(name));
        map.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return map;
}

void TestWindowDatabase::refusedOpen_data()
{
    // "link": a link to another database; "foreign": another program's SQLite
    // database; "empty": a file of no bytes; "text": a file that is no
    // database; "missing": a database that is gone
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    QTest::newRow(":memory:") << ":memory:"
                              << "keeps nothing";
    QTest::newRow("file: URI") << "file:x?mode=memory"
                               << "SQLite URIs (file:...) are not accepted";
    QTest::newRow("empty name") << ""
                                << "the database name is empty";
    QTest::newRow("link") << "link"
                          << "is a symbolic link; give its target instead";
    // Opened for writing, it would get indexes before its tables were looked at.
    QTest::newRow("another program's SQLite file") << "foreign"
                                                   << "not a VESKA Dozu database (it has no files table)";
    // Given a schema, it would pass for a new, empty baseline.
    QTest::newRow("an empty file") << "empty"
                                   << "not a VESKA Dozu database (it has no files table)";
    QTest::newRow("no database at all") << "text"
                                        << "file is not a database";
    QTest::newRow("a database that is gone") << "missing"
                                             << "does not exist: it was moved, renamed or deleted";
}

void TestWindowDatabase::refusedOpen()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    if (name == QLatin1String("link")) {
        name = tree->path(QStringLiteral("link.db"));
        QVERIFY(QFile::link(tree->path(QStringLiteral("other.db")), name));
    } else if (name == QLatin1String("foreign")) {
        name = tree->path(QStringLiteral("notes.db"));
        RawDatabase raw(name, true);
        QVERIFY(raw.db);
        QCOMPARE(raw.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('kept as it is');"), SQLITE_OK);
    } else if (name == QLatin1String("empty")) {
        name = tree->writeFile(QStringLiteral("empty.db"), QByteArray());
    } else if (name == QLatin1String("text")) {
        name = tree->writeFile(QStringLiteral("notes.txt"), "notes, not a database\n");
    } else if (name == QLatin1String("missing")) {
        name = tree->path(QStringLiteral("gone.db"));
    }
    const QMap<QString, QByteArray> before = contents();
    ModalCatcher catcher;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, name)));
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes[0].text.contains(reason), qPrintable(catcher.boxes[0].text));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    // The window stays on the database it had; nothing was created, and every
    // file is left byte for byte as it was.
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
    QCOMPARE(window->currentDataModel()->localFile(), tree->path(QStringLiteral("start.db")).toStdString());
    QCOMPARE(contents(), before);
    QVERIFY(recentDatabases().isEmpty());
}

void TestWindowDatabase::missingDatabase_data()
{
    QTest::addColumn<bool>("atStart"); // saved as the current database, rather than picked from the list
    QTest::addColumn<bool>("remove");  // whether the box's "Remove from Recent List" is chosen

    QTest::newRow("picked from the list, kept there") << false << false;
    QTest::newRow("picked from the list, removed from it") << false << true;
    QTest::newRow("saved as current at start, kept in the list") << true << false;
    QTest::newRow("saved as current at start, removed from the list") << true << true;
}

void TestWindowDatabase::missingDatabase()
{
    QFETCH(bool, atStart);
    QFETCH(bool, remove);

    const QString gone = tree->path(QStringLiteral("gone.db"));
    const QString other = tree->path(QStringLiteral("other.db"));
    QVERIFY(makeDatabase(other));
    QSettings().setValue(QStringLiteral("recentDBList"), QStringList{gone, other});
    const QMap<QString, QByteArray> before = contents();

    ModalCatcher catcher;
    if (remove)
        catcher.answerText = QStringLiteral("Remove from Recent List");
    const QString start = tree->path(QStringLiteral("start.db"));
    if (atStart) {
        QSettings().setValue(QStringLiteral("MainWindow/currentDatabase"), gone);
        window = std::make_unique<MainWindow>(createDataModel(start.toStdString()), start);
    } else {
        window = std::make_unique<MainWindow>(createDataModel(start.toStdString()), start);
        QAction* first = window->findChild<QAction*>(QStringLiteral("recentDatabaseAction1"));
        QCOMPARE(first->data().toString(), gone);
        first->trigger();
    }

    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Database Not Found"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(catcher.boxes[0].text.startsWith(QStringLiteral("The database %1 does not exist").arg(gone)),
             qPrintable(catcher.boxes[0].text));
    QVERIFY(catcher.boxes[0].buttons.contains(QStringLiteral("Remove from Recent List")));
    // Not made again, nor anything else written; the window stays on its store.
    QVERIFY(!QFile::exists(gone));
    QCOMPARE(contents(), before);
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
    QCOMPARE(window->currentDataModel()->localFile(), start.toStdString());
    const QStringList expected = remove ? QStringList{other} : QStringList{gone, other};
    QCOMPARE(recentDatabases(), expected);
    QStringList shown;
    for (int i = 1; i <= 5; ++i) {
        QAction* action = window->findChild<QAction*>(QStringLiteral("recentDatabaseAction%1").arg(i));
        if (action->isVisible())
            shown << action->data().toString();
    }
    QCOMPARE(shown, expected);

    // The entry that is left still opens its database.
    if (remove) {
        window->findChild<QAction*>(QStringLiteral("recentDatabaseAction1"))->trigger();
        QCOMPARE(window->windowTitle(), QStringLiteral("other.db \u2014 VESKA Dozu"));
        QCOMPARE(catcher.boxes.size(), 1);
    }
}

void TestWindowDatabase::writeProtectedIsMarked()
{
    const QString db = tree->path(QStringLiteral("kept.db"));
    QVERIFY(makeDatabase(db));
    const WriteProtection protection(db);
    if (!protection.isActive())
        QSKIP("the file cannot be made to refuse writes here (root without chattr)");
    ModalCatcher catcher;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, db)));
    // Said at once, without a box: reading it is what it is opened for.
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(window->windowTitle(), QStringLiteral("kept.db (read-only) \u2014 VESKA Dozu"));
    auto* mark = window->findChild<QLabel*>(QStringLiteral("readOnlyMark"));
    QVERIFY(mark && mark->isVisible());
    const QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.contains(QStringLiteral("read-only")) && message.contains(db), qPrintable(message));
    // A writable database takes the mark away.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase",
                                      Q_ARG(QString, tree->path(QStringLiteral("start.db")))));
    QVERIFY(!mark->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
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
