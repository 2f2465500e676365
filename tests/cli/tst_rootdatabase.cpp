#include "digests.h"
#include "processrun.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QtTest>

#include <sqlite3.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// veska-cli run by root against a database that an unprivileged user (nobody)
// can reach: a link planted as its name, a log or journal planted beside it, a
// directory on its way that the user can write. Nothing planted may be
// written through, read as the baseline, or created; a scan names the reason.
class TestRootDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedNames_data();
    void refusedNames();
    void linkedDatabase_data();
    void linkedDatabase();
    void linkInDirectoryPart();
    void location_data();
    void location();
    void newDatabaseMode();

private:
    static ProcessRun asNobody(const QString& program, const QStringList& arguments);
    static bool ownAndMode(const QString& path, uid_t owner, gid_t group, mode_t mode);
    static bool forgeLog(const QString& db, const QString& scratch, const QByteArray& from, const QByteArray& to);
    static QStringList entries(const QString& directory);
};

void TestRootDatabase::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the cases are what root's runs do with what another user plants");
    // Modes are checked as created: a restrictive umask would hide a 0644.
    ::umask(022);
}

ProcessRun TestRootDatabase::asNobody(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setChildProcessModifier(becomeUnprivileged);
    return runProcess(process, program, arguments);
}

bool TestRootDatabase::ownAndMode(const QString& path, uid_t owner, gid_t group, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::lchown(name.constData(), owner, group) == 0 && ::chmod(name.constData(), mode) == 0;
}

// What a user who could read the database builds: a copy of it whose
// write-ahead log gives a stored file another digest. The log is left at
// scratch + "-wal"; planted beside the real database it was read as its own.
bool TestRootDatabase::forgeLog(const QString& db, const QString& scratch, const QByteArray& from, const QByteArray& to)
{
    if (!QFile::copy(db, scratch))
        return false;
    sqlite3* handle = nullptr;
    bool ok =
        sqlite3_open_v2(QFile::encodeName(scratch).constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    const QByteArray sql = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; UPDATE hashes SET hash = '" + to +
                           "' WHERE hash = '" + from + "';";
    ok = ok && sqlite3_exec(handle, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_changes(handle) == 1;
    // Kept before closing, which would fold the log into the copy and remove it.
    const QString log = scratch + QStringLiteral("-wal");
    ok = ok && QFile::copy(log, scratch + QStringLiteral(".log"));
    sqlite3_close(handle);
    return ok && QFile::remove(scratch) && QFile::rename(scratch + QStringLiteral(".log"), log) &&
           ownAndMode(log, 0, 0, 0644);
}

QStringList TestRootDatabase::entries(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void TestRootDatabase::refusedNames_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");

    QTest::newRow("scan :memory:") << "scan"
                                   << ":memory:" << 16;
    QTest::newRow("scan file: URI in memory") << "scan"
                                              << "file:x?mode=memory" << 16;
    QTest::newRow("scan file: URI of a file") << "scan"
                                              << "file:veska.db" << 16;
    QTest::newRow("scan FILE: in capitals") << "scan"
                                            << "FILE:veska.db" << 16;
    QTest::newRow("scan empty name") << "scan"
                                     << "" << 16;
    QTest::newRow("status :memory:") << "status"
                                     << ":memory:" << 16;
    QTest::newRow("history file: URI") << "history"
                                       << "file:x?mode=memory" << 16;
    QTest::newRow("scan file: URI that would forge a line") << "scan" << QString::fromUtf8("file:\x1b[2J\nMatch") << 16;
    QTest::newRow("hosts empty name") << "hosts"
                                      << "" << 16;
    // The file of that name, written so that it is no URI, is an ordinary database.
    QTest::newRow("scan ./file:x is a file") << "scan"
                                             << "./file:x" << 1;
}

void TestRootDatabase::refusedNames()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(int, expected);

    TempTree tree;
    QVERIFY(!tree.writeFile(QStringLiteral("data/a"), "one\n").isEmpty());
    const QString work = tree.makeDir(QStringLiteral("work"));
    QStringList arguments{command, QStringLiteral("--db"), name};
    if (command == QStringLiteral("scan"))
        arguments << tree.path(QStringLiteral("data"));
    const ProcessRun run = runCli(arguments, work);
    QVERIFY2(run.exitCode == expected, run.out + run.err);
    if (expected == 16) {
        QVERIFY2(run.err.contains("--db"), run.err.constData());
        // One line, whatever the name holds.
        QVERIFY2(run.err.count('\n') == 1 && !run.err.contains('\x1b'), run.err.constData());
        QVERIFY2(run.out.isEmpty(), run.out.constData());
        // Nothing was opened: no file of the name, nor any other, was made.
        QCOMPARE(entries(work), QStringList());
    } else {
        QCOMPARE(entries(work), QStringList{QStringLiteral("file:x")});
    }
}

void TestRootDatabase::linkedDatabase_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("nobodysDirectory"); // else root's own, 0755
    QTest::addColumn<bool>("dangling");         // a link to a file that does not exist yet
    QTest::addColumn<bool>("defaultName");      // veska.db in the working directory, no --db
    QTest::addColumn<QString>("reason");

    // In a directory nobody owns, the scan refuses the place before the name.
    QTest::newRow("scan, veska.db in nobody's directory, link to root's database")
        << "scan" << true << false << true << "belongs to another user";
    QTest::newRow("scan, --db in nobody's directory, dangling link")
        << "scan" << true << true << false << "belongs to another user";
    QTest::newRow("scan, --db in root's directory, link to root's database")
        << "scan" << false << false << false << "is a symbolic link; give its target instead";
    QTest::newRow("scan, veska.db in root's directory, dangling link")
        << "scan" << false << true << true << "is a symbolic link; give its target instead";
    QTest::newRow("status, veska.db in nobody's directory, link to root's database")
        << "status" << true << false << true << "is a symbolic link; give its target instead";
    QTest::newRow("history, --db in nobody's directory, dangling link")
        << "history" << true << true << false << "is a symbolic link; give its target instead";
    QTest::newRow("hosts, --db in nobody's directory, link to root's database")
        << "hosts" << true << false << false << "is a symbolic link; give its target instead";
}

void TestRootDatabase::linkedDatabase()
{
    QFETCH(QString, command);
    QFETCH(bool, nobodysDirectory);
    QFETCH(bool, dangling);
    QFETCH(bool, defaultName);
    QFETCH(QString, reason);

    TempTree tree;
    QVERIFY(ownAndMode(tree.path(), 0, 0, 0755));
    QVERIFY(!tree.writeFile(QStringLiteral("data/a"), "one\n").isEmpty());
    // Root's own database, out of everyone else's reach.
    const QString vault = tree.makeDir(QStringLiteral("vault"));
    QVERIFY(ownAndMode(vault, 0, 0, 0700));
    const QString victim = tree.path(QStringLiteral("vault/victim.db"));
    QCOMPARE(
        runCli({QStringLiteral("scan"), QStringLiteral("--db"), victim, tree.path(QStringLiteral("data"))}).exitCode,
        1);
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::ReadOnly));
    const QByteArray before = victimFile.readAll();
    victimFile.close();
    QVERIFY(!tree.writeFile(QStringLiteral("data/b"), "two\n").isEmpty());

    const QString directory = tree.makeDir(QStringLiteral("u"));
    QVERIFY(ownAndMode(directory, nobodysDirectory ? unprivilegedId : 0, nobodysDirectory ? unprivilegedId : 0, 0755));
    const QString target = dangling ? tree.path(QStringLiteral("vault/new.db")) : victim;
    const QString link = tree.path(QStringLiteral("u/veska.db"));
    if (nobodysDirectory) {
        const ProcessRun planted = asNobody(QStringLiteral("ln"), {QStringLiteral("-s"), target, link});
        QVERIFY2(planted.exitCode == 0, planted.err.constData());
    } else {
        QVERIFY(QFile::link(target, link));
    }

    QStringList arguments{command};
    if (!defaultName)
        arguments << QStringLiteral("--db") << link;
    if (command == QStringLiteral("scan"))
        arguments << tree.path(QStringLiteral("data"));
    const ProcessRun run = runCli(arguments, directory);
    QVERIFY2(run.exitCode == 17, run.out + run.err);
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    QVERIFY2(run.out.isEmpty(), run.out.constData());

    QVERIFY(victimFile.open(QIODevice::ReadOnly));
    QVERIFY(victimFile.readAll() == before);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(victim).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QVERIFY(!QFileInfo::exists(tree.path(QStringLiteral("vault/new.db"))));
    QCOMPARE(entries(vault), QStringList{QStringLiteral("victim.db")});
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestRootDatabase::linkInDirectoryPart()
{
    // A link on the way to the database is taken as meant (Debian's /var/run,
    // a link to another disk): only the database's own name must not be one.
    TempTree tree;
    QVERIFY(!tree.writeFile(QStringLiteral("data/a"), "one\n").isEmpty());
    QVERIFY(!tree.makeDir(QStringLiteral("real")).isEmpty());
    QVERIFY(QFile::link(tree.path(QStringLiteral("real")), tree.path(QStringLiteral("via"))));
    const QString db = tree.path(QStringLiteral("via/veska.db"));
    const ProcessRun scan =
        runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("data"))});
    QVERIFY2(scan.exitCode == 1, scan.out + scan.err);
    QVERIFY(QFileInfo(tree.path(QStringLiteral("real/veska.db"))).isFile());
    bool ok = false;
    QCOMPARE(statusRows(db, &ok).size(), 1);
    QVERIFY(ok);
}

void TestRootDatabase::location_data()
{
    // Each directory as "path mode owner group", made in order; the last holds
    // the database. A baseline is written while all are root's and 0700, then
    // they take these owners and modes, and data/a changes.
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("plant"); // "log": nobody plants a forged -wal; "journal": a -journal of nobody's
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("reason");

    QTest::newRow("forged log in nobody's directory")
        << QStringList{"u 0755 65534 65534"} << "log" << 17 << "its directory";
    QTest::newRow("forged log in a world-writable directory")
        << QStringList{"w 0777 0 0"} << "log" << 17 << "can be written by every user (mode 0777)";
    QTest::newRow("forged log in a sticky world-writable directory, like /tmp")
        << QStringList{"t 1777 0 0"} << "log" << 17 << "can be written by every user (mode 1777)";
    QTest::newRow("forged log in nobody's directory inside a sticky one")
        << QStringList{"t 1777 0 0", "t/theirs 0755 65534 65534"} << "log" << 17 << "belongs to another user";
    QTest::newRow("root's 0700 directory inside a sticky one")
        << QStringList{"t 1777 0 0", "t/mine 0700 0 0"} << "" << 4 << "";
    QTest::newRow("root's directory under a world-writable one, not sticky")
        << QStringList{"o 0777 0 0", "o/in 0700 0 0"} << "" << 17 << "above it can be written by every user";
    QTest::newRow("directory its group nogroup can write")
        << QStringList{"g 0770 0 65534"} << "" << 17 << "can be written by the users of group 65534";
    // Write by a group that holds no one but the scanning user does not count.
    QTest::newRow("directory its group root, root's own, can write") << QStringList{"r 0770 0 0"} << "" << 4 << "";
    QTest::newRow("root's directory, a journal of nobody's beside the database")
        << QStringList{"s 0700 0 0"} << "journal" << 17 << "side file -journal belongs to another user";
}

void TestRootDatabase::location()
{
    QFETCH(QStringList, directories);
    QFETCH(QString, plant);
    QFETCH(int, expected);
    QFETCH(QString, reason);

    if (reason.isEmpty() && directories.constFirst().endsWith(QStringLiteral(" 0770 0 0"))) {
        const struct group* rootGroup = ::getgrgid(0);
        if (!rootGroup || (rootGroup->gr_mem && rootGroup->gr_mem[0]))
            QSKIP("the group root lists members here");
    }

    TempTree tree;
    QVERIFY(ownAndMode(tree.path(), 0, 0, 0755));
    const QString data = tree.path(QStringLiteral("data"));
    QVERIFY(!tree.writeFile(QStringLiteral("data/a"), "one\n").isEmpty());
    QString last;
    for (const QString& spec : directories) {
        last = spec.section(QLatin1Char(' '), 0, 0);
        QVERIFY(!tree.makeDir(last).isEmpty());
        QVERIFY(ownAndMode(tree.path(last), 0, 0, 0700));
    }
    const QString db = tree.path(last + QStringLiteral("/veska.db"));
    const ProcessRun baseline = runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, data});
    QVERIFY2(baseline.exitCode == 1, baseline.out + baseline.err);

    for (const QString& spec : directories) {
        const QStringList words = spec.split(QLatin1Char(' '));
        QVERIFY(ownAndMode(tree.path(words[0]), words[2].toUInt(), words[3].toUInt(), words[1].toUInt(nullptr, 8)));
    }
    QString planted;
    if (plant == QStringLiteral("log")) {
        const QString forge = tree.makeDir(QStringLiteral("forge"));
        QVERIFY(ownAndMode(forge, 0, 0, 0755));
        const QString scratch = forge + QStringLiteral("/copy.db");
        QVERIFY(forgeLog(db, scratch, sha1Hex("one\n"), sha1Hex("two\n")));
        // The copy into place is nobody's own doing: it works only where
        // nobody can write.
        planted = db + QStringLiteral("-wal");
        const ProcessRun copy = asNobody(QStringLiteral("cp"), {scratch + QStringLiteral("-wal"), planted});
        QVERIFY2(copy.exitCode == 0, copy.err.constData());
    } else if (plant == QStringLiteral("journal")) {
        planted = db + QStringLiteral("-journal");
        QFile journal(planted);
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.close();
        QVERIFY(ownAndMode(planted, unprivilegedId, unprivilegedId, 0644));
    }
    QVERIFY(!tree.writeFile(QStringLiteral("data/a"), "two\n").isEmpty());

    const ProcessRun scan = runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, data});
    QVERIFY2(scan.exitCode == expected, scan.out + scan.err);
    if (expected != 17) {
        QVERIFY2(scan.out.contains("Changed: 1"), scan.out.constData());
        return;
    }
    QVERIFY2(scan.err.contains(reason.toUtf8()), scan.err.constData());
    QVERIFY2(!scan.out.contains("Match"), scan.out.constData());
    if (!planted.isEmpty()) {
        // Readers do not take another user's log or journal for the database's own either.
        const ProcessRun status = runCli({QStringLiteral("status"), QStringLiteral("--db"), db});
        QVERIFY2(status.exitCode == 17, status.out + status.err);
        QVERIFY2(status.err.contains("belongs to another user"), status.err.constData());
        QVERIFY2(status.out.isEmpty(), status.out.constData());
        QVERIFY(QFile::remove(planted));
    }
    // The refused scan wrote nothing: the baseline still holds the old digest.
    bool ok = false;
    const QList<StatusRow> rows = statusRows(db, &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].status, QStringLiteral("New"));
    QCOMPARE(rows[0].digest, sha1Hex("one\n"));
}

void TestRootDatabase::newDatabaseMode()
{
    TempTree tree;
    QVERIFY(!tree.writeFile(QStringLiteral("data/a"), "one\n").isEmpty());
    const QString db = tree.path(QStringLiteral("veska.db"));
    const QStringList scan{QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("data"))};
    QCOMPARE(runCli(scan).exitCode, 1);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(db).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(entries(tree.path()), (QStringList{QStringLiteral("data"), QStringLiteral("veska.db")}));

    // An existing database keeps the mode its administrator gave it: read by a group.
    QVERIFY(ownAndMode(db, 0, unprivilegedId, 0640));
    QVERIFY(!tree.writeFile(QStringLiteral("data/a"), "two\n").isEmpty());
    QCOMPARE(runCli(scan).exitCode, 4);
    QCOMPARE(::stat(QFile::encodeName(db).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
    QCOMPARE(info.st_gid, gid_t(unprivilegedId));
}

QTEST_GUILESS_MAIN(TestRootDatabase)
#include "tst_rootdatabase.moc"
