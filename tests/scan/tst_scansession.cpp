#include "scan/scansession.h"
#include "store/datamodel.h"
#include "temptree.h"

#include <QtTest>

#include <sqlite3.h>

#include <memory>

// Whole scans through the session both front ends use, on real trees.
class TestScanSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstScanNewThenRescanMatch();
    void changedMovedAndDeleted();
    void vanishedFileMarkedByUnrelatedRoot();
    void cancelAfterKFiles();
    void cancelledManifestHoldsOnlyProcessedFiles();
    void failingWritesAreReported();

private:
    ScanCounts scan(const QString& root, ScanOptions options = {}, std::size_t stopAfter = SIZE_MAX);
    QString statusOf(const QString& path) const;
    int rowCount() const;

    std::unique_ptr<TempTree> tree;
    std::unique_ptr<DataModel> store;
    QString dbPath;
    std::size_t processed = 0;
};

void TestScanSession::init()
{
    setDiagnosticStream(nullptr);
    tree = std::make_unique<TempTree>();
    dbPath = tree->path(QStringLiteral("scan.db"));
    store.reset(createDataModel(dbPath.toStdString()));
    QVERIFY(store && store->canWrite());
    tree->writeFile(QStringLiteral("root/a.txt"), "alpha");
    tree->writeFile(QStringLiteral("root/sub/b.txt"), "beta");
    tree->writeFile(QStringLiteral("root/sub/c.txt"), "gamma");
}

void TestScanSession::cleanup()
{
    store.reset();
    tree.reset();
    setDiagnosticStream(stdout);
}

ScanCounts TestScanSession::scan(const QString& root, ScanOptions options, std::size_t stopAfter)
{
    ScanSession session(store.get(), {root.toStdString()}, options);
    session.startWalk();
    session.waitForWalk();
    session.markDeletedFiles();
    session.run([stopAfter](const ScanProgress& progress) { return progress.done < stopAfter; });
    session.finish();
    processed = session.progress().done;
    return session.counts();
}

QString TestScanSession::statusOf(const QString& path) const
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT group_concat(Status) FROM files WHERE FilePath = ?", -1, &st, nullptr);
    const QByteArray utf8 = path.toUtf8();
    sqlite3_bind_text(st, 1, utf8.constData(), -1, SQLITE_TRANSIENT);
    QString status;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        status = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return status;
}

int TestScanSession::rowCount() const
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM files", -1, &st, nullptr);
    const int count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
}

void TestScanSession::firstScanNewThenRescanMatch()
{
    const ScanCounts first = scan(tree->path(QStringLiteral("root")));
    QCOMPARE(first.count(FileStatus::New), std::size_t(3));
    QCOMPARE(rowCount(), 3);
    const ScanCounts second = scan(tree->path(QStringLiteral("root")));
    QCOMPARE(second.count(FileStatus::Match), std::size_t(3));
    QCOMPARE(second.count(FileStatus::New), std::size_t(0));
    QCOMPARE(second.newlyDeleted, std::size_t(0));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/sub/b.txt"))), QStringLiteral("Match"));
    QVERIFY(!store->writeFailed());
}

void TestScanSession::changedMovedAndDeleted()
{
    scan(tree->path(QStringLiteral("root")));
    tree->writeFile(QStringLiteral("root/a.txt"), "alpha, edited");
    QVERIFY(
        QFile::rename(tree->path(QStringLiteral("root/sub/b.txt")), tree->path(QStringLiteral("root/b-moved.txt"))));
    QVERIFY(tree->remove(QStringLiteral("root/sub/c.txt")));

    const ScanCounts counts = scan(tree->path(QStringLiteral("root")));
    QCOMPARE(counts.count(FileStatus::Changed), std::size_t(1));
    QCOMPARE(counts.count(FileStatus::Renamed), std::size_t(1));
    QCOMPARE(counts.newlyDeleted, std::size_t(2)); // b's old path, then c
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/a.txt"))), QStringLiteral("Changed"));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/b-moved.txt"))), QStringLiteral("Renamed"));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/sub/b.txt"))), QString()); // the row moved
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/sub/c.txt"))), QStringLiteral("Deleted"));
}

void TestScanSession::vanishedFileMarkedByUnrelatedRoot()
{
    scan(tree->path(QStringLiteral("root")));
    tree->writeFile(QStringLiteral("elsewhere/x.txt"), "unrelated");
    QVERIFY(tree->remove(QStringLiteral("root/a.txt")));

    ScanCounts counts = scan(tree->path(QStringLiteral("elsewhere")));
    QCOMPARE(counts.newlyDeleted, std::size_t(1));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/a.txt"))), QStringLiteral("Deleted"));
    // Files outside the scanned root keep their status.
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/sub/b.txt"))), QStringLiteral("New"));

    // Already "Deleted" is not news a second time.
    counts = scan(tree->path(QStringLiteral("elsewhere")));
    QCOMPARE(counts.newlyDeleted, std::size_t(0));
}

void TestScanSession::cancelAfterKFiles()
{
    for (int i = 0; i < 10; ++i)
        tree->writeFile(QStringLiteral("many/f%1").arg(i), QByteArray::number(i));
    const ScanCounts counts = scan(tree->path(QStringLiteral("many")), {}, 4);
    QCOMPARE(processed, std::size_t(4));
    QCOMPARE(counts.count(FileStatus::New), std::size_t(4));
    QCOMPARE(rowCount(), 4);
}

void TestScanSession::cancelledManifestHoldsOnlyProcessedFiles()
{
    for (int i = 0; i < 6; ++i)
        tree->writeFile(QStringLiteral("m/f%1").arg(i), QByteArray::number(i));
    ScanOptions options;
    options.writeHashFiles = true;
    scan(tree->path(QStringLiteral("m")), options, 3);
    QFile manifest(tree->path(QStringLiteral("m/voscan.txt")));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    // First line, three file lines, and the empty text after the last line end.
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.front().startsWith("#vOSScan master for: "));
}

void TestScanSession::failingWritesAreReported()
{
    // Another program renames the table under the store's feet: every write fails.
    store.reset();
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    store.reset(createDataModel(dbPath.toStdString()));

    ScanSession session(store.get(), {tree->path(QStringLiteral("root")).toStdString()}, {});
    session.startWalk();
    session.waitForWalk();
    session.markDeletedFiles();
    session.run({});
    session.finish();
    QVERIFY(session.storeFailed());
    QVERIFY(QString::fromStdString(session.errorMessage()).contains(QStringLiteral("refused")));

    // Once the cause is gone, the next scan starts without the old failure.
    sqlite3* fixer = nullptr;
    QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &fixer), SQLITE_OK);
    QCOMPARE(sqlite3_exec(fixer, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(fixer);
    ScanSession next(store.get(), {tree->path(QStringLiteral("root")).toStdString()}, {});
    next.startWalk();
    next.waitForWalk();
    next.markDeletedFiles();
    next.run({});
    next.finish();
    QVERIFY2(!next.storeFailed(), next.errorMessage().c_str());
    QCOMPARE(next.counts().count(FileStatus::New), std::size_t(3));
}

QTEST_GUILESS_MAIN(TestScanSession)
#include "tst_scansession.moc"
