// veska-cli on both stores: the scan scenarios on an SQLite file and on a
// PostgreSQL server (VESKA_TEST_PG_URI); then what only a server has: two hosts
// scanning into it at once, a connection killed mid-scan, and the refusals of a
// server that cannot be used.

#include "pgserver.h"
#include "processrun.h"
#include "temptree.h"

#include <QtTest>

#include <sys/stat.h>

#include <memory>

// Runs the built veska-cli as a child process and judges it by exit code and output. Tests that
// need a server read its URI first and skip when there is none; the SQLite row and the --host
// refusal run anywhere. A scan's exit code adds one bit per kind of change: 1 new, 2 deleted, 4
// changed, 8 renamed, 64 altered. Bad usage gives 16 and an unusable store 17.
class TestCliPostgres : public QObject
{
    Q_OBJECT

private slots:
    void scanScenario_data();
    void scanScenario();
    void twoHostsAtOnce();
    void connectionKilledMidScan();
    void unusableServer_data();
    void unusableServer();
    void hostOnSqliteIsUsage();

private:
    QByteArray serverOrSkip();
};

// Leaves the skipping to the caller: QSKIP returns from the function it stands in, so a skip in
// here could not end the test. An unset variable gives an empty array, which callers must check
// before they use the URI.
QByteArray TestCliPostgres::serverOrSkip()
{
    return qgetenv("VESKA_TEST_PG_URI");
}

void TestCliPostgres::scanScenario_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite file") << false;
    QTest::newRow("postgresql server") << true;
}

void TestCliPostgres::scanScenario()
{
    QFETCH(bool, server);
    TempTree tree;
    QVERIFY(tree.isValid());
    QStringList store;
    // The order in store matters further down: elements 0 and 1 are --db and its value on both
    // stores, while element 3, the host name, exists on the server row only. The unique host name
    // keeps records of earlier runs on the same server out of the counts.
    if (server) {
        const QByteArray uri = serverOrSkip();
        if (uri.isEmpty())
            QSKIP("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
        store << QStringLiteral("--db") << QString::fromUtf8(uri) << QStringLiteral("--host")
              << uniqueName("scenario-");
    } else {
        store << QStringLiteral("--db") << tree.path(QStringLiteral("scenario.db"));
    }
    const QString root = tree.makeDir(QStringLiteral("root"));
    tree.writeFile(QStringLiteral("root/a"), "alpha\n");
    tree.writeFile(QStringLiteral("root/b"), "bravo\n");
    tree.writeFile(QStringLiteral("root/c"), "charlie\n");

    ProcessRun run = runCli(QStringList{QStringLiteral("scan")} + store + QStringList{root});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains("New: 3, Match: 0"), run.out.constData());

    run = runCli(QStringList{QStringLiteral("scan")} + store + QStringList{root});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("New: 0, Match: 3"), run.out.constData());

    // One of each change: a renamed, a changed and a deleted file.
    QVERIFY(QFile::rename(tree.path(QStringLiteral("root/a")), tree.path(QStringLiteral("root/moved"))));
    tree.writeFile(QStringLiteral("root/b"), "bravo, changed\n");
    QVERIFY(tree.remove(QStringLiteral("root/c")));
    run = runCli(QStringList{QStringLiteral("scan")} + store + QStringList{root});
    // 2 for root/c deleted, 4 for root/b changed and 8 for root/a renamed make 14. Bit 1 stays
    // clear because root/moved counts as the renamed file, not as a new one.
    QCOMPARE(run.exitCode, 2 + 4 + 8);
    // The move counts once, as Renamed; root/c is the one deleted.
    QVERIFY2(run.out.contains("Changed: 1, Altered: 0, Renamed: 1, Deleted: 1"), run.out.constData());

    run = runCli(QStringList{QStringLiteral("status")} + store);
    QCOMPARE(run.exitCode, 0);
    // Without trimmed() the final newline would make split return an empty fourth row. The
    // expected rows run in path order, and the renamed file has no row under its old name.
    const QList<QByteArray> rows = run.out.trimmed().split('\n');
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows[0].startsWith("Changed\t") && rows[0].endsWith("/root/b"));
    QVERIFY(rows[1].startsWith("Deleted\t") && rows[1].endsWith("/root/c"));
    QVERIFY(rows[2].startsWith("Renamed\t") && rows[2].endsWith("/root/moved"));

    run = runCli(QStringList{QStringLiteral("history")} + store + QStringList{tree.path(QStringLiteral("root/a"))});
    QCOMPARE(run.exitCode, 0);
    const QList<QByteArray> changes = run.out.trimmed().split('\n');
    // The journal is listed newest first. The move left two entries, Deleted for the path that
    // went and Renamed with root/a as the former path in field 5, although the summary counted it
    // once.
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes[0].split('\t').value(1), QByteArray("Renamed"));
    QCOMPARE(changes[0].split('\t').value(5), tree.path(QStringLiteral("root/a")).toUtf8());
    QCOMPARE(changes[1].split('\t').value(1), QByteArray("Deleted"));
    QCOMPARE(changes[2].split('\t').value(1), QByteArray("New"));

    run = runCli(QStringList{QStringLiteral("details")} + store + QStringList{tree.path(QStringLiteral("root/b"))});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("Status: Changed"), run.out.constData());

    // Content kept, setuid added: Altered, its journal entry naming the change.
    const QByteArray changed = QFile::encodeName(tree.path(QStringLiteral("root/b")));
    struct stat before;
    QVERIFY(::stat(changed.constData(), &before) == 0);
    // st_mode also carries the file type, which would spoil the text compared below, so only the
    // permission, setuid, setgid and sticky bits are kept. The starting mode depends on the umask:
    // from 0644 the journal must say "mode 0644 -> 4644 (setuid added)".
    const unsigned mode = before.st_mode & 07777;
    QVERIFY(::chmod(changed.constData(), mode | 04000) == 0);
    run = runCli(QStringList{QStringLiteral("scan")} + store + QStringList{root});
    QCOMPARE(run.exitCode, 64);
    QVERIFY2(run.out.contains("Changed: 0, Altered: 1, Renamed: 0"), run.out.constData());
    run = runCli(QStringList{QStringLiteral("history")} + store + QStringList{tree.path(QStringLiteral("root/b"))});
    QCOMPARE(run.exitCode, 0);
    const QList<QByteArray> altered = run.out.split('\n').value(0).split('\t');
    QCOMPARE(altered.value(1), QByteArray("Altered"));
    QCOMPARE(QString::fromUtf8(altered.value(6)),
             QString::asprintf("mode %04o -> %04o (setuid added)", mode, mode | 04000));

    // The hosts listing counts this host's files, and names its latest scan.
    QStringList hostsArguments{QStringLiteral("hosts"), QStringLiteral("--json"), store[0], store[1]};
    run = runCli(hostsArguments);
    QCOMPARE(run.exitCode, 0);
    const QJsonArray hosts = QJsonDocument::fromJson(run.out).array();
    bool listed = false;
    // A server may list hosts of other tests or runs, so other names are passed over. On SQLite
    // the condition ends at server being false, which also keeps store[3] from being read where
    // store has two elements.
    for (const QJsonValue& host : hosts) {
        if (server && host[QStringLiteral("Host")].toString() != store[3])
            continue;
        listed = true;
        // Two files are left on disk by now, b and moved; the third one counted is the record of
        // the deleted root/c.
        QCOMPARE(host[QStringLiteral("Files")].toInt(), 3);
        QCOMPARE(host[QStringLiteral("LastScanState")].toString(), QStringLiteral("completed"));
    }
    // Output that is not a JSON array parses to an empty one, and the loop would then compare
    // nothing; the flag makes that a failure.
    QVERIFY2(listed, run.out.constData());
}

void TestCliPostgres::twoHostsAtOnce()
{
    const QByteArray uri = serverOrSkip();
    if (uri.isEmpty())
        QSKIP("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString names[] = {uniqueName("host-a-"), uniqueName("host-b-")};
    const QString roots[] = {tree.makeDir(QStringLiteral("a")), tree.makeDir(QStringLiteral("b"))};
    for (int i = 0; i < 300; ++i) {
        // The same contents on both sides: the digests are shared, the records never.
        tree.writeFile(QStringLiteral("a/%1").arg(i), QByteArray::number(i));
        tree.writeFile(QStringLiteral("b/%1").arg(i), QByteArray::number(i));
    }
    QProcess scans[2];
    // Both processes start before either is waited for, so that their writes can overlap on the
    // shared digests. Waiting in this loop would run them one after the other.
    for (int h = 0; h < 2; ++h)
        scans[h].start(QStringLiteral(VESKA_CLI_PATH),
                       {QStringLiteral("scan"), QStringLiteral("--db"), QString::fromUtf8(uri),
                        QStringLiteral("--host"), names[h], roots[h]});
    for (QProcess& scan : scans) {
        QVERIFY(scan.waitForFinished(120000));
        QVERIFY2(scan.exitCode() == 1, scan.readAllStandardError().constData());
    }
    for (int h = 0; h < 2; ++h) {
        const ProcessRun run = runCli({QStringLiteral("status"), QStringLiteral("--db"), QString::fromUtf8(uri),
                                       QStringLiteral("--host"), names[h]});
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> rows = run.out.trimmed().split('\n');
        QCOMPARE(rows.size(), 300);
        // The slash after the root makes the match end at a whole directory name. A row of the
        // other host would fail here, since its path lies under the other root.
        for (const QByteArray& row : rows)
            QVERIFY2(row.startsWith("New\t") && row.contains(roots[h].toUtf8() + '/'), row.constData());
    }
    // Each host's journal holds its own scan only.
    const ProcessRun history = runCli({QStringLiteral("history"), QStringLiteral("--db"), QString::fromUtf8(uri),
                                       QStringLiteral("--host"), names[0]});
    QCOMPARE(history.out.count('\n'), 300);
    QVERIFY(!history.out.contains(roots[1].toUtf8() + '/'));
}

void TestCliPostgres::connectionKilledMidScan()
{
    const QByteArray uri = serverOrSkip();
    if (uri.isEmpty())
        QSKIP("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString root = tree.makeDir(QStringLiteral("many"));
    const int fileCount = 20000;
    // Integer division spreads the files over 40 directories of 500, so file 12345 is d24/f12345.
    // With far fewer files the scan could finish before its connection is killed, and the test
    // would skip.
    for (int i = 0; i < fileCount; ++i)
        tree.writeFile(QStringLiteral("many/d%1/f%2").arg(i / 500).arg(i), QByteArray::number(i));
    const QString host = uniqueName("killed-");
    const QString application = uniqueName("veska-scan-");
    // The name marks the scan's own backend in pg_stat_activity, so that the kill does not hit the
    // watcher. It is joined on with an ampersand, so the URI must already have a query part after
    // a question mark.
    const QString scanUri = QString::fromUtf8(uri) + QStringLiteral("&application_name=") + application;

    Connection watcher(uri);
    QVERIFY(watcher.ok());
    QProcess scan;
    scan.start(QStringLiteral(VESKA_CLI_PATH),
               {QStringLiteral("scan"), QStringLiteral("--db"), scanUri, QStringLiteral("--host"), host, root});
    // Killed once a first group of files is committed, while the rest is being written.
    QString killed;
    QElapsedTimer waited;
    waited.start();
    while (killed.isEmpty() && scan.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        // Another connection sees rows only once they are committed, so a count above zero proves
        // that a first group is stored. The polling ends with the first answer from the kill, or
        // after 60 seconds at the latest.
        const QString committed = watcher.value("SELECT count(*) FROM files f JOIN hosts h ON h.id = f.host_id"
                                                " WHERE h.name = $1",
                                                {host.toUtf8()});
        if (committed.toInt() > 0)
            killed = watcher.value("SELECT pg_terminate_backend(pid)::text FROM pg_stat_activity"
                                   " WHERE application_name = $1",
                                   {application.toUtf8()});
        else
            QThread::msleep(5);
    }
    QVERIFY(scan.waitForFinished(120000));
    if (killed != QLatin1String("true"))
        QSKIP("the scan ended before its connection could be killed");
    const QByteArray err = scan.readAllStandardError();
    QCOMPARE(scan.exitCode(), 17);
    // The server's own words when libpq read them before the socket closed,
    // libpq's when the close came first: either way the reason is named.
    QVERIFY2(err.contains("terminating connection due to administrator command") ||
                 err.contains("server closed the connection unexpectedly"),
             err.constData());

    const int kept =
        watcher
            .value("SELECT count(*) FROM files f JOIN hosts h ON h.id = f.host_id WHERE h.name = $1", {host.toUtf8()})
            .toInt();
    // Both bounds matter: above zero, the groups committed before the cut were kept; below 20000,
    // the connection went before the last group was stored.
    QVERIFY(kept > 0);
    QVERIFY(kept < fileCount);

    // The same host name makes this scan continue from the records of the cut one. With 3000 kept,
    // it reports Match: 3000 and the other 17000 files as New, hence exit code 1.
    const ProcessRun again = runCli(
        {QStringLiteral("scan"), QStringLiteral("--db"), QString::fromUtf8(uri), QStringLiteral("--host"), host, root});
    QCOMPARE(again.exitCode, 1); // the files not committed before are new
    QVERIFY2(again.out.contains(QStringLiteral("Processed %1 files").arg(fileCount).toUtf8()), again.out.constData());
    // The comma closes the number, so that a kept count of 300 is not found in "Match: 3000,".
    QVERIFY2(again.out.contains(QStringLiteral("Match: %1,").arg(kept).toUtf8()), again.out.constData());
    QCOMPARE(
        watcher
            .value("SELECT count(*) FROM files f JOIN hosts h ON h.id = f.host_id WHERE h.name = $1", {host.toUtf8()})
            .toInt(),
        fileCount);
}

void TestCliPostgres::unusableServer_data()
{
    // An empty user stands for the role of the admin connection. An empty database goes with a
    // schemaVersion: the test then makes a database of its own and fills in the name.
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("schemaVersion"); // a database made for the row, with this version; empty: none
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("login refused") << QStringLiteral("veska_test") << QStringLiteral("no_such_role") << QByteArray()
                                   << QByteArray("role \"no_such_role\" does not exist");
    QTest::newRow("missing database") << QStringLiteral("no_such_database") << QString() << QByteArray()
                                      << QByteArray("database \"no_such_database\" does not exist");
    QTest::newRow("schema of a later version")
        << QString() << QString() << QByteArray("10") << QByteArray("schema version 10; this program reads version 9");
    QTest::newRow("schema of an earlier version")
        << QString() << QString() << QByteArray("3") << QByteArray("schema version 3; this program reads version 9");
}

void TestCliPostgres::unusableServer()
{
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QByteArray, schemaVersion);
    QFETCH(QByteArray, reason);
    const QByteArray uri = serverOrSkip();
    if (uri.isEmpty())
        QSKIP("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
    Connection admin(uri);
    QVERIFY(admin.ok());
    const QString defaultUser = QString::fromUtf8(PQuser(admin.handle));
    if (!schemaVersion.isEmpty()) {
        // PostgreSQL folds unquoted identifiers to lower case, so a lower-case name is the same
        // whether it is quoted or not. The assignment changes the fetched copy, not the data row.
        database = uniqueName("veska_other_").toLower();
        QString error;
        const QString made = createDatabase(uri, database, &error);
        QVERIFY2(!made.isEmpty(), qPrintable(error));
        Connection other(made.toUtf8());
        QVERIFY(other.ok());
        QVERIFY(other.value("CREATE TABLE version (version VARCHAR)").isEmpty());
        QVERIFY(other.value("INSERT INTO version VALUES ($1)", {schemaVersion}).isEmpty());
    }
    // A password in the URI must not appear in any message.
    const QString target =
        serverUri(uri, database, user.isEmpty() ? defaultUser : user) + QStringLiteral("&password=do-not-show-me");
    TempTree tree;
    QVERIFY(tree.isValid());
    // scan, check and accept get a path, so that a missing argument cannot be the cause of the
    // refusal; the other three run on the store alone.
    for (const char* command : {"scan", "check", "accept", "status", "history", "hosts"}) {
        QStringList arguments{QString::fromLatin1(command), QStringLiteral("--db"), target};
        if (qstrcmp(command, "scan") == 0 || qstrcmp(command, "check") == 0 || qstrcmp(command, "accept") == 0)
            arguments << tree.path();
        const ProcessRun run = runCli(arguments);
        QCOMPARE(run.exitCode, 17);
        QVERIFY2(run.err.contains(reason), run.err.constData());
        // The reason, after the warning that a password on the command line is readable by all.
        QCOMPARE(run.err.count('\n'), 2);
        QVERIFY2(run.err.startsWith("veska-cli: warning: the password in --db"), run.err.constData());
        QVERIFY2(!run.err.contains("do-not-show-me"), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }
}

// The option is refused because of the kind of store, whether the command reads or writes. One
// file name serves the four runs and is looked for after the last, so a database made by any of
// them would be noticed.
void TestCliPostgres::hostOnSqliteIsUsage()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    for (const char* command : {"scan", "status", "details", "history"}) {
        QStringList arguments{QString::fromLatin1(command), QStringLiteral("--db"), tree.path(QStringLiteral("one.db")),
                              QStringLiteral("--host"), QStringLiteral("other")};
        if (qstrcmp(command, "scan") == 0 || qstrcmp(command, "details") == 0)
            arguments << tree.path();
        const ProcessRun run = runCli(arguments);
        QCOMPARE(run.exitCode, 16);
        QVERIFY2(run.err.contains("the SQLite store keeps the files of one host"), run.err.constData());
    }
    QVERIFY(!QFile::exists(tree.path(QStringLiteral("one.db"))));
}

// Builds a main with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCliPostgres)
#include "tst_clipostgres.moc"
