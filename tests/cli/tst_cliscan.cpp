#include "processrun.h"
#include "temptree.h"

#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// veska-cli scan as a scheduled check runs it: exit codes, messages, failures.
class TestCliScan : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void summaryLines();
    void badUsage_data();
    void badUsage();
    void unopenableDatabase();
    void notADatabaseStaysUnchanged();
    void failingWritesExit17();
    void interruptKeepsClassifiedFiles();
    void killLeavesConsistentDatabase();

private:
    static bool makeSparseFile(const QString& path, qint64 size);
    static QString integrityCheck(const QString& dbPath, int* rows);
};

bool TestCliScan::makeSparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

QString TestCliScan::integrityCheck(const QString& dbPath, int* rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return QStringLiteral("cannot open");
    QString verdict;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM files", -1, &st, nullptr);
    *rows = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return verdict;
}

void TestCliScan::exitCodes_data()
{
    // What happens to the tree between the baseline scan and the checked scan.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing changed") << "none" << 0;
    QTest::newRow("a file added") << "add" << 1;
    QTest::newRow("a file deleted") << "delete" << 2;
    QTest::newRow("a file changed") << "edit" << 4;
    QTest::newRow("a file moved: old path deleted, file renamed") << "move" << (2 + 8);
    QTest::newRow("added and changed") << "add+edit" << (1 + 4);
}

void TestCliScan::exitCodes()
{
    QFETCH(QString, change);
    QFETCH(int, expected);
    TempTree tree;
    tree.writeFile(QStringLiteral("root/a.txt"), "alpha");
    tree.writeFile(QStringLiteral("root/sub/b.txt"), "beta");
    const QString db = tree.path(QStringLiteral("check.db"));
    const QString root = tree.path(QStringLiteral("root"));

    QCOMPARE(runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, root}).exitCode, 1); // baseline: all New
    if (change.contains(QStringLiteral("add")))
        tree.writeFile(QStringLiteral("root/new.txt"), "new");
    if (change.contains(QStringLiteral("edit")))
        tree.writeFile(QStringLiteral("root/a.txt"), "alpha, edited");
    if (change == QStringLiteral("delete"))
        QVERIFY(tree.remove(QStringLiteral("root/sub/b.txt")));
    if (change == QStringLiteral("move"))
        QVERIFY(QFile::rename(tree.path(QStringLiteral("root/sub/b.txt")), tree.path(QStringLiteral("root/b.txt"))));

    const ProcessRun result = runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, root});
    QCOMPARE(result.exitCode, expected);
    // A second check of the same state reports nothing new.
    QCOMPARE(runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, root}).exitCode, 0);
}

void TestCliScan::summaryLines()
{
    TempTree tree;
    tree.writeFile(QStringLiteral("r1/a"), "a");
    tree.writeFile(QStringLiteral("r2/b"), "b");
    tree.makeDir(QStringLiteral("empty"));
    const QString db = tree.path(QStringLiteral("s.db"));
    ProcessRun result = runCli(
        {QStringLiteral("scan"), QStringLiteral("--db"), db, QStringLiteral("r1"), QStringLiteral("r2")}, tree.path());
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out,
             QByteArray("Processed 2 files in: r1,r2\nNew: 2, Match: 0, Changed: 0, Renamed: 0, Deleted: 0\n"));

    result = runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("empty"))});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray("No Files Found\nNew: 0, Match: 0, Changed: 0, Renamed: 0, Deleted: 0\n"));
}

void TestCliScan::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no directory") << QStringList{QStringLiteral("scan")};
    QTest::newRow("root is a file") << QStringList{QStringLiteral("scan"), QStringLiteral(VESKA_CLI_PATH)};
    QTest::newRow("root does not exist") << QStringList{QStringLiteral("scan"), QStringLiteral("/no/such/dir")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("scan"), QStringLiteral("--fast"),
                                                   QStringLiteral("/")};
    QTest::newRow("unknown command") << QStringList{QStringLiteral("rescan")};
}

void TestCliScan::badUsage()
{
    QFETCH(QStringList, arguments);
    TempTree tree;
    const ProcessRun result = runCli(arguments, tree.path());
    QCOMPARE(result.exitCode, 16);
    QVERIFY(!result.err.isEmpty());
    QVERIFY(!QFile::exists(tree.path(QStringLiteral("veska.db")))); // refused before anything was created
}

void TestCliScan::unopenableDatabase()
{
    TempTree tree;
    tree.writeFile(QStringLiteral("root/a"), "a");
    const QString db = tree.path(QStringLiteral("missing-dir/x.db"));
    const ProcessRun result =
        runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("root"))});
    QCOMPARE(result.exitCode, 17);
    QVERIFY(result.err.contains("missing-dir/x.db"));
    QVERIFY(!QFile::exists(db));
}

void TestCliScan::notADatabaseStaysUnchanged()
{
    TempTree tree;
    tree.writeFile(QStringLiteral("root/a"), "a");
    const QByteArray text("these are notes, not a database\n");
    const QString db = tree.writeFile(QStringLiteral("notes.txt"), text);
    const ProcessRun result =
        runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("root"))});
    QCOMPARE(result.exitCode, 17);
    QVERIFY(result.err.contains("notes.txt"));
    QFile file(db);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
}

void TestCliScan::failingWritesExit17()
{
    TempTree tree;
    tree.writeFile(QStringLiteral("root/a"), "a");
    const QString db = tree.path(QStringLiteral("w.db"));
    QCOMPARE(runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("root"))}).exitCode,
             1);
    sqlite3* handle = nullptr;
    QCOMPARE(sqlite3_open(db.toUtf8().constData(), &handle), SQLITE_OK);
    QCOMPARE(sqlite3_exec(
                 handle, "CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
                 nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(handle);

    const ProcessRun result =
        runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("root"))});
    QCOMPARE(result.exitCode, 17);
    QVERIFY(result.err.contains("disk says no"));
    QVERIFY(!result.out.contains("Processed")); // no success summary after a failed write
}

void TestCliScan::interruptKeepsClassifiedFiles()
{
    TempTree tree;
    // A large sparse file keeps the scan busy long enough to be interrupted;
    // it costs no disk space.
    for (int i = 0; i < 20; ++i)
        tree.writeFile(QStringLiteral("root/small%1").arg(i), QByteArray::number(i));
    QVERIFY(makeSparseFile(tree.path(QStringLiteral("root/big.bin")), qint64(2) << 30));
    const QString db = tree.path(QStringLiteral("i.db"));

    QProcess process;
    process.start(QStringLiteral(VESKA_CLI_PATH),
                  {QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("root"))});
    QVERIFY(process.waitForStarted());
    QTest::qWait(700);
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);

    int rows = 0;
    QCOMPARE(integrityCheck(db, &rows), QStringLiteral("ok"));
    QVERIFY(rows >= 1); // what was classified before the interrupt is kept
}

void TestCliScan::killLeavesConsistentDatabase()
{
    TempTree tree;
    for (int i = 0; i < 2000; ++i)
        tree.writeFile(QStringLiteral("root/d%1/f%2").arg(i % 20).arg(i), QByteArray::number(i));
    QVERIFY(makeSparseFile(tree.path(QStringLiteral("root/big.bin")), qint64(2) << 30));
    const QString db = tree.path(QStringLiteral("k.db"));

    QProcess process;
    process.start(QStringLiteral(VESKA_CLI_PATH),
                  {QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("root"))});
    QVERIFY(process.waitForStarted());
    QTest::qWait(1000);
    process.kill(); // SIGKILL: no chance to commit or clean up
    QVERIFY(process.waitForFinished(30000));

    int rows = 0;
    QCOMPARE(integrityCheck(db, &rows), QStringLiteral("ok"));
    QVERIFY(tree.remove(QStringLiteral("root/big.bin")));
    const ProcessRun again =
        runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("root"))});
    QVERIFY2(again.exitCode >= 0 && again.exitCode < 16, again.err.constData());
    QVERIFY(again.out.startsWith("Processed 2000 files in: "));
    QCOMPARE(integrityCheck(db, &rows), QStringLiteral("ok"));
    QCOMPARE(rows, 2000);
}

QTEST_GUILESS_MAIN(TestCliScan)
#include "tst_cliscan.moc"
