/*
 * Runs veska-cli scan in child processes on small temporary trees and checks exit code, summary,
 * status listing and messages. The usual course is a baseline scan that stores the records, a
 * change to the tree, a checked scan on the same database, and one more scan that must find
 * nothing left to report. The classification test takes its steps from text scripts, carried out
 * one by one, and then compares the records with the files on disk. Other tests cover runs that
 * must be refused with 16 or fail with 17.
 */
#include "digests.h"
#include "processrun.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QtTest>

#include <QDirIterator>

#include <sqlite3.h>

#include <cstdio>
#include <set>

// veska-cli scan as a scheduled check runs it: exit codes, messages, failures.
class TestCliScan : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void classification_data();
    void classification();
    void summaryLines();
    void badUsage_data();
    void badUsage();
    void unopenableDatabase();
    void notADatabaseStaysUnchanged();
    void failingWritesExit17();

private:
    // Answers with a text instead of using QVERIFY, because that macro returns from the function
    // it stands in: a failure in here would leave the calling test running. The caller turns a
    // text that is not empty into the failure.
    static QString runStep(TempTree& tree, const QString& db, const QString& step);
};

void TestCliScan::exitCodes_data()
{
    // What happens to the tree between the baseline scan and the checked scan.
    QTest::addColumn<QString>("change");
    // Each kind of change has its own bit: New 1, Deleted 2, Changed 4, Renamed 8. The code is
    // their sum, and several files of one kind set their bit once.
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing changed") << "none" << 0;
    QTest::newRow("a file added") << "add" << 1;
    QTest::newRow("a file deleted") << "delete" << 2;
    QTest::newRow("a file changed") << "edit" << 4;
    QTest::newRow("a file moved: counted once, as renamed") << "move" << 8;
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
    // contains() lets "add+edit" take this branch and the next one, while delete and move compare
    // the whole word. A new change name must therefore not hold "add" or "edit" by accident.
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

// Runs one line of a classification script: write PATH TEXT, copy FROM TO,
// move FROM TO (over TO if it exists), remove PATH, or scan ROOT... Answers
// what went wrong, or an empty text.
QString TestCliScan::runStep(TempTree& tree, const QString& db, const QString& step)
{
    // Blanks separate the words, so a path or a text in a script cannot contain one.
    const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return QStringLiteral("bad step: ") + step;
    const QString& verb = words[0];
    if (verb == QStringLiteral("write") && words.size() == 3)
        return tree.writeFile(words[1], words[2].toUtf8()).isEmpty() ? QStringLiteral("cannot write ") + words[1]
                                                                     : QString();
    // The target gets the bytes of the source under its own path. If it already had a record, the
    // next scan finds a known path with another file's digest.
    if (verb == QStringLiteral("copy") && words.size() == 3) {
        QFile from(tree.path(words[1]));
        if (!from.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read ") + words[1];
        return tree.writeFile(words[2], from.readAll()).isEmpty() ? QStringLiteral("cannot write ") + words[2]
                                                                  : QString();
    }
    if (verb == QStringLiteral("move") && words.size() == 3) {
        // rename(2) replaces the target in one step, as mv does.
        return std::rename(QFile::encodeName(tree.path(words[1])).constData(),
                           QFile::encodeName(tree.path(words[2])).constData()) == 0
                   ? QString()
                   : QStringLiteral("cannot move ") + words[1];
    }
    if (verb == QStringLiteral("remove") && words.size() == 2)
        return tree.remove(words[1]) ? QString() : QStringLiteral("cannot remove ") + words[1];
    if (verb == QStringLiteral("scan")) {
        QStringList arguments{QStringLiteral("scan"), QStringLiteral("--db"), db};
        for (const QString& root : words.mid(1))
            arguments << tree.path(root);
        const ProcessRun run = runCli(arguments);
        // A scan within a script may report any mix of New, Deleted, Changed and Renamed, at most
        // 1 + 2 + 4 + 8 = 15. From 16 on it was refused or failed; 64, for Altered, lies outside
        // the range too, so scripts must not depend on such a scan.
        return run.exitCode >= 0 && run.exitCode < 16 ? QString() : QString::fromUtf8(run.err);
    }
    return QStringLiteral("bad step: ") + step;
}

void TestCliScan::classification_data()
{
    // script: what happens before the checked scan (steps separated by ";");
    // roots: the roots of the checked scan and of the one after it;
    // statuses: the whole status listing after the checked scan, "Status path".
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("roots");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QStringList>("statuses");
    // 0 in each row: the checked scan has stored what it reported, so the same scan run again must
    // find no change.
    QTest::addColumn<int>("nextExpected");

    // r/a now has the content of r/b, but this is no rename: r/b is still there, and r/a has a
    // record of its own with another digest. Hence Changed.
    QTest::newRow("one stored file copied over another")
        << "write r/a one; write r/b two; scan r; copy r/b r/a"
        << "r" << 4
        << "New: 0, Match: 1, Changed: 1, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Changed r/a", "Match r/b"} << 0;
    // Seven paths end with one digest, and each must keep its own record. Six changes still give
    // exit code 4, because the bit is set once.
    QTest::newRow("one stored file copied over six others")
        << "write r/f0 zero; write r/f1 one; write r/f2 two; write r/f3 three; write r/f4 four; write r/f5 five;"
           "write r/f6 six; scan r; copy r/f0 r/f1; copy r/f0 r/f2; copy r/f0 r/f3; copy r/f0 r/f4; copy r/f0 r/f5;"
           "copy r/f0 r/f6"
        << "r" << 4
        << "New: 0, Match: 1, Changed: 6, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Match r/f0",   "Changed r/f1", "Changed r/f2", "Changed r/f3",
                       "Changed r/f4", "Changed r/f5", "Changed r/f6"}
        << 0;
    // A rename needs its old path gone. r/b still exists, so r/c is New although its digest is
    // already stored.
    QTest::newRow("a stored file copied to a new path")
        << "write r/a one; write r/b two; scan r; copy r/b r/c"
        << "r" << 1
        << "New: 1, Match: 2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Match r/a", "Match r/b", "New r/c"} << 0;
    // This resembles a move, since r/b is gone and its content is found at r/a. But r/a already
    // had a record, so the answer is Changed and Deleted, 4 + 2 = 6, and not Renamed.
    QTest::newRow("copied over another, then the source removed")
        << "write r/a one; write r/b two; scan r; copy r/b r/a; remove r/b"
        << "r" << (2 + 4)
        << "New: 0, Match: 0, Changed: 1, Altered: 0, Renamed: 0, Deleted: 1, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Changed r/a", "Deleted r/b"} << 0;
    QTest::newRow("moved over another stored file")
        << "write r/a one; write r/b two; scan r; move r/b r/a"
        << "r" << (2 + 4)
        << "New: 0, Match: 0, Changed: 1, Altered: 0, Renamed: 0, Deleted: 1, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Changed r/a", "Deleted r/b"} << 0;
    // r/t exists only between two scans and leaves no record. Each path now holds the other's
    // digest, and since neither path is missing there is no rename to find.
    QTest::newRow("two stored files swapped")
        << "write r/a one; write r/b two; scan r; move r/a r/t; move r/b r/a; move r/t r/b"
        << "r" << 4
        << "New: 0, Match: 0, Changed: 2, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Changed r/a", "Changed r/b"} << 0;
    // The twin that stays has the digest of the missing file, yet it had its own record before, so
    // it remains Match and r/a is Deleted.
    QTest::newRow("one of two identical files removed")
        << "write r/a same; write r/b same; scan r; remove r/a"
        << "r" << 2
        << "New: 0, Match: 1, Changed: 0, Altered: 0, Renamed: 0, Deleted: 1, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Deleted r/a", "Match r/b"} << 0;
    QTest::newRow("both identical files removed")
        << "write r/a same; write r/b same; scan r; remove r/a; remove r/b"
        << "r" << 2
        << "New: 0, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 2, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Deleted r/a", "Deleted r/b"} << 0;
    // Here the old path is gone and r/c had no record, which makes the two a rename. r/b with the
    // same digest stays Match, and r/a has no row left.
    QTest::newRow("one of two identical files moved to a new name")
        << "write r/a same; write r/b same; scan r; move r/a r/c"
        << "r" << 8
        << "New: 0, Match: 1, Changed: 0, Altered: 0, Renamed: 1, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Match r/b", "Renamed r/c"} << 0;
    // out/b is stored Changed by the second scan; scans of "in" alone must leave it so.
    QTest::newRow("a new file inside matching one stored outside the roots")
        << "write in/x x; write out/b two; scan in out; write out/b same; scan in out; write in/a same"
        << "in" << 1
        << "New: 1, Match: 1, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"New in/a", "Match in/x", "Changed out/b"} << 0;
    QTest::newRow("a file inside changed to the content of one stored outside")
        << "write in/x x; write out/b two; scan in out; write out/b same; scan in out; write in/x same"
        << "in" << 4
        << "New: 0, Match: 0, Changed: 1, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Changed in/x", "Changed out/b"} << 0;
    // The copy lies outside the checked root, so it cannot pass for the new place of in/a. Its own
    // row stays New, as the first scan left it.
    QTest::newRow("a file inside removed, its copy outside the roots kept")
        << "write in/a same; write out/b same; scan in out; remove in/a"
        << "in" << 2
        << "New: 0, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 1, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Deleted in/a", "New out/b"} << 0;
    // Repeated and nested roots reach a file more than once; it is one file.
    const QString twoFiles = QStringLiteral("write r/a one; write r/sub/b two");
    const QString twoNew = QStringLiteral(
        "New: 2, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0");
    // The script has no scan, so the checked scan is itself the baseline and the files are New. A
    // count of 2, not 4, shows that the repeated root added nothing.
    QTest::newRow("the same root twice") << twoFiles << "r r" << 1 << twoNew << QStringList{"New r/a", "New r/sub/b"}
                                         << 0;
    QTest::newRow("a root and its subdirectory")
        << twoFiles << "r r/sub" << 1 << twoNew << QStringList{"New r/a", "New r/sub/b"} << 0;
    QTest::newRow("a subdirectory, then its root")
        << twoFiles << "r/sub r" << 1 << twoNew << QStringList{"New r/a", "New r/sub/b"} << 0;
    QTest::newRow("one root spelt two ways")
        << twoFiles << "r r/." << 1 << twoNew << QStringList{"New r/a", "New r/sub/b"} << 0;
    // Here the file reached twice already has a record. If it were handled a second time in the
    // same scan, it would be compared with the digest just stored, and Changed could turn into
    // Match.
    QTest::newRow("nested roots after a change in the subdirectory")
        << twoFiles + QStringLiteral("; scan r; write r/sub/b three") << "r r/sub" << 4
        << "New: 0, Match: 1, Changed: 1, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0"
        << QStringList{"Match r/a", "Changed r/sub/b"} << 0;
}

void TestCliScan::classification()
{
    QFETCH(QString, script);
    QFETCH(QString, roots);
    QFETCH(int, expected);
    QFETCH(QString, counts);
    QFETCH(QStringList, statuses);
    QFETCH(int, nextExpected);
    TempTree tree;
    const QString db = tree.path(QStringLiteral("c.db"));
    for (const QString& step : script.split(QLatin1Char(';'))) {
        const QString failure = runStep(tree, db, step.trimmed());
        QVERIFY2(failure.isEmpty(), qPrintable(step + QStringLiteral(": ") + failure));
    }

    QStringList scan{QStringLiteral("scan"), QStringLiteral("--db"), db};
    std::set<QString> distinct; // the files under the roots, each once
    for (const QString& root : roots.split(QLatin1Char(' '))) {
        scan << tree.path(root);
        // The expected number is counted on disk, apart from the program. Canonical paths make r,
        // r/. and r/sub yield the same entries for the same files. The filter passes over
        // dot-named files, as does a scan without --include-hidden.
        for (QDirIterator it(tree.path(root), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            distinct.insert(QFileInfo(it.next()).canonicalFilePath());
    }
    const ProcessRun result = runCli(scan);
    QVERIFY2(result.exitCode == expected, result.out + result.err);
    const QList<QByteArray> lines = result.out.split('\n');
    QVERIFY2(lines.size() >= 2, result.out.constData());
    // Reached when a script removes the last file under the checked roots, as in the row where
    // both identical files are removed. The deletions still show in the second line.
    if (distinct.empty())
        QCOMPARE(lines[0], QByteArray("No Files Found"));
    else
        QVERIFY2(lines[0].startsWith(QStringLiteral("Processed %1 files in: ").arg(distinct.size()).toUtf8()),
                 lines[0].constData());
    QCOMPARE(QString::fromUtf8(lines[1]), counts);

    bool ok = false;
    // The listing is not limited to the checked roots, so it also holds rows such as out/b.
    const QList<StatusRow> rows = statusRows(db, &ok);
    QVERIFY(ok);
    QStringList listed;
    QStringList changed;
    std::set<QString> paths;
    for (const StatusRow& row : rows) {
        QVERIFY2(paths.insert(row.path).second, qPrintable(QStringLiteral("two rows for ") + row.path));
        const QString relative = row.path.mid(tree.path().size() + 1);
        listed << row.status + QLatin1Char(' ') + relative;
        // A Changed record must also carry the digest it replaced: after r/b is copied over r/a,
        // previous belongs to "one" and digest to "two".
        if (row.status == QStringLiteral("Changed")) {
            changed << row.path;
            QVERIFY2(!row.previous.isEmpty() && row.previous != row.digest, qPrintable(relative));
        }
        // A record that names an existing file holds that file's digest, never a copy's.
        QFile file(row.path);
        // Files of Deleted rows cannot be opened and are passed over. Reading the disk now is
        // valid because nothing has been written to the tree since the checked scan.
        if (file.open(QIODevice::ReadOnly))
            QCOMPARE(row.digest, sha1Hex(file.readAll()));
    }
    QCOMPARE(listed, statuses);
    // What a scheduled job would list after a non-zero exit.
    QStringList changedListed;
    for (const StatusRow& row : statusRows(db, &ok, QStringLiteral("Changed")))
        changedListed << row.path;
    QVERIFY(ok);
    QCOMPARE(changedListed, changed);

    const ProcessRun next = runCli(scan);
    QVERIFY2(next.exitCode == nextExpected, next.out + next.err);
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
    // Relative roots are printed as they were given, joined by a comma, so the line does not
    // depend on the temporary path.
    QCOMPARE(result.out,
             QByteArray("Processed 2 files in: r1,r2\nNew: 2, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: "
                        "0, Unreadable: 0, Skipped: 0, Excluded: 0\n"));

    // The records of a and b are in this database but lie outside the root scanned here, so they
    // are not reported as Deleted and the exit code is 0.
    result = runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("empty"))});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray("No Files Found\nNew: 0, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, "
                                    "Unreadable: 0, Skipped: 0, Excluded: 0\n"));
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
    // No row passes --db, so the command runs in an empty tree, where the last check looks for
    // veska.db.
    const ProcessRun result = runCli(arguments, tree.path());
    QCOMPARE(result.exitCode, 16);
    QVERIFY(!result.err.isEmpty());
    QVERIFY(!QFile::exists(tree.path(QStringLiteral("veska.db")))); // refused before anything was created
}

void TestCliScan::unopenableDatabase()
{
    TempTree tree;
    tree.writeFile(QStringLiteral("root/a"), "a");
    // SQLite creates a missing file but not a missing directory, so opening this path fails. The
    // arguments are well formed, hence 17 and not 16.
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
    // sqlite3_open itself accepts such a file; SQLite looks at the header on first access and only
    // then reports that it is not a database. The run must stop there, with the text still intact
    // byte for byte.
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
    // The trigger is stored in the database file, so it also acts on the program's own connection.
    // It aborts an UPDATE that touches a row of files, and the next scan needs one even for the
    // unchanged root/a, whose status goes from New to Match.
    QCOMPARE(sqlite3_exec(
                 handle, "CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
                 nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Closed before the scan, so that the test's own connection holds no lock and the trigger is
    // the one cause of failure.
    sqlite3_close(handle);

    const ProcessRun result =
        runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("root"))});
    QCOMPARE(result.exitCode, 17);
    QVERIFY(result.err.contains("disk says no"));
    QVERIFY(!result.out.contains("Processed")); // no success summary after a failed write
}

QTEST_GUILESS_MAIN(TestCliScan)
#include "tst_cliscan.moc"
