// veska-cli and each file's SHA-256 beside its SHA-1: shown by details and
// status --json, deciding a rescan where the stored SHA-1 agrees and the
// stored SHA-256 does not (a SHA-1 collision, simulated in the database),
// refusing to pair a move of another SHA-256, and taken silently by the
// records of a version-7 database on its first scan after the upgrade.

#include "digests.h"
#include "processrun.h"
#include "rawdatabase.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

constexpr int NewBit = 1;
constexpr int DeletedBit = 2;
constexpr int ChangedBit = 4;
constexpr int RenamedBit = 8;

// Another content's SHA-256, written into the database where a collision
// would have left the SHA-1 as it is.
const std::string forged = std::string(63, '0') + "1";

QStringList scanArguments(const QString& db, const QString& root)
{
    return {QStringLiteral("scan"), QStringLiteral("--db"), db, root};
}

// The stored SHA-256 of path, as the database holds it; "NULL" for none.
std::string storedSha256(const QString& db, const QString& path)
{
    RawDatabase raw(db);
    const RawDatabase::Rows rows =
        raw.rows("SELECT coalesce(Sha256, 'NULL') FROM files WHERE FilePath = '" + path.toStdString() + "';");
    return rows.empty() ? std::string("no row") : rows.front().front();
}

// The newest journal line of the database: action and detail.
QByteArray newestEntry(const QString& db)
{
    const ProcessRun history = runCli({QStringLiteral("history"), QStringLiteral("--db"), db});
    const QList<QByteArray> fields = history.out.split('\n').value(0).split('\t');
    return fields.value(1) + " | " + fields.value(6);
}

} // namespace

class TestCliSha256 : public QObject
{
    Q_OBJECT

private slots:
    void shownByDetailsAndStatus();
    void storedSha256Decides_data();
    void storedSha256Decides();
    void moveOfAnotherSha256IsNoMove_data();
    void moveOfAnotherSha256IsNoMove();
    void upgradeFromVersion7();
};

void TestCliSha256::shownByDetailsAndStatus()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString file = tree.writeFile(QStringLiteral("root/a"), "abc");
    const QString db = tree.path(QStringLiteral("s.db"));
    QCOMPARE(runCli(scanArguments(db, tree.path(QStringLiteral("root")))).exitCode, NewBit);
    const QByteArray sha256 = sha256Hex("abc");

    const ProcessRun details = runCli({QStringLiteral("details"), QStringLiteral("--db"), db, file});
    QCOMPARE(details.exitCode, 0);
    QVERIFY2(details.out.contains("\nSHA-256: " + sha256 + "\n"), details.out.constData());

    const ProcessRun json = runCli({QStringLiteral("status"), QStringLiteral("--db"), db, QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject row = QJsonDocument::fromJson(json.out).array().at(0).toObject();
    QCOMPARE(row.value(QStringLiteral("Sha256")).toString(), QString::fromLatin1(sha256));
    QCOMPARE(row.value(QStringLiteral("FileHash")).toString(), QString::fromLatin1(sha1Hex("abc")));
    // The text lines keep their four columns: status, SHA-1, previous SHA-1, path.
    bool ok = false;
    const QList<StatusRow> rows = statusRows(db, &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.front().digest, sha1Hex("abc"));
    QCOMPARE(rows.front().path, file);
    QCOMPARE(storedSha256(db, file), sha256.toStdString());
}

void TestCliSha256::storedSha256Decides_data()
{
    QTest::addColumn<bool>("forge");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("journal");
    QTest::newRow("untouched: Match, nothing journaled")
        << false << 0 << QStringLiteral("Match") << QByteArray("New | ");
    QTest::newRow("another SHA-256, the SHA-1 kept: Changed")
        << true << ChangedBit << QStringLiteral("Changed")
        << QByteArray("Changed | SHA-256 differs though SHA-1 is equal");
}

void TestCliSha256::storedSha256Decides()
{
    QFETCH(bool, forge);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QByteArray, journal);
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString file = tree.writeFile(QStringLiteral("root/a"), "abc");
    const QString db = tree.path(QStringLiteral("s.db"));
    const QStringList scan = scanArguments(db, tree.path(QStringLiteral("root")));
    QCOMPARE(runCli(scan).exitCode, NewBit);
    if (forge) {
        RawDatabase raw(db);
        QCOMPARE(raw.exec("UPDATE files SET Sha256 = '" + forged + "';"), SQLITE_OK);
    }
    const ProcessRun again = runCli(scan);
    QCOMPARE(again.exitCode, exitCode);
    QCOMPARE(summaryCounts(again.out).value(status, -1), 1);
    QCOMPARE(newestEntry(db), journal);
    // The record holds what the file holds now, whatever the database said.
    QCOMPARE(storedSha256(db, file), sha256Of("abc"));
    // And the next scan finds it as it is.
    QCOMPARE(runCli(scan).exitCode, 0);
}

void TestCliSha256::moveOfAnotherSha256IsNoMove_data()
{
    QTest::addColumn<bool>("forge");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status"); // the moved file's
    QTest::newRow("the same SHA-256: Renamed") << false << RenamedBit << QStringLiteral("Renamed");
    QTest::newRow("another SHA-256 stored: a new file and a deletion")
        << true << NewBit + DeletedBit << QStringLiteral("New");
}

void TestCliSha256::moveOfAnotherSha256IsNoMove()
{
    QFETCH(bool, forge);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString from = tree.writeFile(QStringLiteral("root/a"), "moved content");
    const QString db = tree.path(QStringLiteral("s.db"));
    const QStringList scan = scanArguments(db, tree.path(QStringLiteral("root")));
    QCOMPARE(runCli(scan).exitCode, NewBit);
    if (forge) {
        RawDatabase raw(db);
        QCOMPARE(raw.exec("UPDATE files SET Sha256 = '" + forged + "';"), SQLITE_OK);
    }
    const QString to = tree.path(QStringLiteral("root/sub/a"));
    QVERIFY(QDir().mkpath(tree.path(QStringLiteral("root/sub"))));
    QVERIFY(QFile::rename(from, to));
    const ProcessRun moved = runCli(scan);
    QCOMPARE(moved.exitCode, exitCode);
    const QMap<QString, int> counts = summaryCounts(moved.out);
    QCOMPARE(counts.value(status, -1), 1);
    QCOMPARE(counts.value(QStringLiteral("Deleted"), -1), forge ? 1 : 0);
    bool ok = false;
    QStringList seen;
    for (const StatusRow& row : statusRows(db, &ok))
        seen << row.status + QLatin1Char(' ') + row.path.mid(tree.path(QString()).size());
    QVERIFY(ok);
    seen.sort();
    const QStringList expected = forge
                                     ? QStringList{QStringLiteral("Deleted /root/a"), QStringLiteral("New /root/sub/a")}
                                     : QStringList{QStringLiteral("Renamed /root/sub/a")};
    QCOMPARE(seen, expected);
    QCOMPARE(storedSha256(db, to), sha256Of("moved content"));
}

void TestCliSha256::upgradeFromVersion7()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString a = tree.writeFile(QStringLiteral("root/a"), "first");
    const QString b = tree.writeFile(QStringLiteral("root/b"), "second");
    const QString db = tree.path(QStringLiteral("old.db"));
    const QStringList scan = scanArguments(db, tree.path(QStringLiteral("root")));
    QCOMPARE(runCli(scan).exitCode, NewBit);
    // The baseline as version 7 stored it: the same, without the SHA-256 column.
    {
        RawDatabase raw(db);
        // Version 8 also brought the journal's chain and the signatures.
        QCOMPARE(raw.exec("ALTER TABLE files DROP COLUMN Sha256; ALTER TABLE historys DROP COLUMN chain_prev;"
                          " ALTER TABLE historys DROP COLUMN chain; DROP TABLE signatures;"
                          " ALTER TABLE files DROP COLUMN ReadStartNs; UPDATE version SET version = '7';"),
                 SQLITE_OK);
    }
    const auto journalRows = [&db] {
        RawDatabase raw(db);
        return raw.count("SELECT count(*) FROM historys;");
    };
    const int journaled = journalRows();
    QCOMPARE(journaled, 2);

    // Readers take it as it is and leave it at 7.
    const ProcessRun details = runCli({QStringLiteral("details"), QStringLiteral("--db"), db, a});
    QCOMPARE(details.exitCode, 0);
    QVERIFY2(details.out.contains("\nSHA-256: Not Defined\n"), details.out.constData());
    const ProcessRun json = runCli({QStringLiteral("status"), QStringLiteral("--db"), db, QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(json.out).array().at(0).toObject().value(QStringLiteral("Sha256")).toString(),
             QString());
    {
        RawDatabase raw(db);
        QCOMPARE(raw.count("SELECT count(*) FROM version WHERE version = '7';"), 1);
    }

    // The first scan upgrades it; the records take their SHA-256, reporting nothing.
    const ProcessRun first = runCli(scan);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(summaryCounts(first.out).value(QStringLiteral("Match"), -1), 2);
    QCOMPARE(journalRows(), journaled);
    QCOMPARE(storedSha256(db, a), sha256Of("first"));
    QCOMPARE(storedSha256(db, b), sha256Of("second"));
    {
        RawDatabase raw(db);
        QCOMPARE(raw.count("SELECT count(*) FROM version WHERE version = '9';"), 1);
    }
    // From then on the SHA-256 counts: forged with the SHA-1 kept, it is Changed.
    {
        RawDatabase raw(db);
        QCOMPARE(raw.exec("UPDATE files SET Sha256 = '" + forged + "' WHERE FilePath = '" + b.toStdString() + "';"),
                 SQLITE_OK);
    }
    const ProcessRun next = runCli(scan);
    QCOMPARE(next.exitCode, ChangedBit);
    QCOMPARE(summaryCounts(next.out).value(QStringLiteral("Changed"), -1), 1);
    QCOMPARE(newestEntry(db), QByteArray("Changed | SHA-256 differs though SHA-1 is equal"));
}

QTEST_GUILESS_MAIN(TestCliSha256)
#include "tst_clisha256.moc"
