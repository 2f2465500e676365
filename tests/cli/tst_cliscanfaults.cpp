#include "digests.h"
#include "processrun.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// veska-cli scan when things go wrong around it: files and directories it may
// not read, a stop signal or a kill in the middle, a database that cannot grow.
// Each case checks what a scheduled job sees: the exit code, the summary, the
// stored rows and what the next scan reports.
class TestCliScanFaults : public QObject
{
    Q_OBJECT

private slots:
    void unreadable_data();
    void unreadable();
    void stopSignal_data();
    void stopSignal();
    void killAtAnyMoment_data();
    void killAtAnyMoment();
    void killWhileCreatingDatabase();
    void failedWrite_data();
    void failedWrite();

private:
    // Small files under "many" (hashed in well under a second) and large sparse
    // files under "slow" (each takes a while to hash and costs no disk space).
    static constexpr int smallFiles = 3000;
    static constexpr int slowFiles = 6;
    static bool makeBusyTree(TempTree& tree, bool withSlowFiles);
    static QStringList scanArguments(const QString& db, const TempTree& tree, bool withSlowFiles);
    static bool waitForOpenFile(qint64 pid, const QString& prefix, int timeoutMs);
    static bool waitForDatabaseWritten(const QString& db, const QProcess& process, int timeoutMs);
    static bool waitForStoredRows(const QString& db, qint64 rows, const QProcess& process, int timeoutMs);
    static void checkNextScanReports(const TempTree& tree, const QString& db, qint64 stored);
};

bool TestCliScanFaults::makeBusyTree(TempTree& tree, bool withSlowFiles)
{
    for (int i = 0; i < smallFiles; ++i) {
        const QString half = i < smallFiles / 2 ? QStringLiteral("a") : QStringLiteral("b");
        if (tree.writeFile(QStringLiteral("many/%1/d%2/f%3").arg(half).arg(i % 30).arg(i), QByteArray::number(i))
                .isEmpty())
            return false;
    }
    if (tree.makeDir(QStringLiteral("empty")).isEmpty())
        return false;
    // The first slow file takes longer than the store's commit interval, so that
    // a commit falls between the two halves of the small files; the others,
    // hashed side by side on several threads, still take longer than one, so
    // that the small files are committed before the scan could complete.
    for (int i = 0; withSlowFiles && i < slowFiles; ++i) {
        const QString name = i == 0 ? QStringLiteral("slow/first/t0") : QStringLiteral("slow/rest/t%1").arg(i);
        QDir().mkpath(QFileInfo(tree.path(name)).path());
        QFile file(tree.path(name));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(i == 0 ? 1024 : 2048) << 20))
            return false;
    }
    return true;
}

QStringList TestCliScanFaults::scanArguments(const QString& db, const TempTree& tree, bool withSlowFiles)
{
    QStringList arguments{QStringLiteral("scan"), QStringLiteral("--db"), db};
    if (!withSlowFiles)
        return arguments << tree.path(QStringLiteral("many"));
    // Roots are walked in order: half the small files, a slow one, the other
    // half, the other slow ones.
    for (const char* root : {"many/a", "slow/first", "many/b", "slow/rest"})
        arguments << tree.path(QString::fromLatin1(root));
    return arguments;
}

// True once the process holds a file under prefix open: the walk is over and
// hashing has reached those files.
bool TestCliScanFaults::waitForOpenFile(qint64 pid, const QString& prefix, int timeoutMs)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    return QTest::qWaitFor(
        [&] {
            const QFileInfoList open = QDir(fds).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
            return std::any_of(open.begin(), open.end(),
                               [&](const QFileInfo& fd) { return fd.symLinkTarget().startsWith(prefix); });
        },
        timeoutMs);
}

// True once a new database holds its first committed statement: bytes on disk
// and no rollback journal beside them. Polled without a pause, since what
// follows is over in a few milliseconds.
bool TestCliScanFaults::waitForDatabaseWritten(const QString& db, const QProcess& process, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    const QString journal = db + QStringLiteral("-journal");
    while (clock.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        if (QFileInfo(db).size() > 0 && !QFileInfo::exists(journal))
            return true;
    }
    return false;
}

bool TestCliScanFaults::waitForStoredRows(const QString& db, qint64 rows, const QProcess& process, int timeoutMs)
{
    const auto stored = [&] { return queryNumber(db, "SELECT count(*) FROM files") >= rows; };
    // The process's end is seen through the event loop, which the wait runs.
    return QTest::qWaitFor([&] { return process.state() != QProcess::Running || stored(); }, timeoutMs) && stored();
}

// After a scan of many and slow that did not complete and left `stored` rows
// (all New: the database held nothing before), with slow removed since: the
// next scan finds them Match now, yet its "Also reported:" line and its exit
// code include them; the scan after that one has nothing left to report.
void TestCliScanFaults::checkNextScanReports(const TempTree& tree, const QString& db, qint64 stored)
{
    const QStringList arguments = scanArguments(db, tree, false);
    const ProcessRun next = runCli(arguments);
    QMap<QString, int> counts = summaryCounts(next.out);
    QVERIFY2(!counts.isEmpty(), next.out + next.err);
    QVERIFY2(next.out.startsWith(QStringLiteral("Processed %1 files in: ").arg(smallFiles).toUtf8()),
             next.out.constData());
    QCOMPARE(counts[QStringLiteral("Changed")], 0);
    QCOMPARE(counts[QStringLiteral("Renamed")], 0);
    QCOMPARE(counts[QStringLiteral("Unreadable")], 0);
    QCOMPARE(counts[QStringLiteral("New")] + counts[QStringLiteral("Match")], smallFiles);
    // Every stored row is either a small file, now Match, or a slow one, now gone.
    QCOMPARE(counts[QStringLiteral("Match")] + counts[QStringLiteral("Deleted")], int(stored));
    const QByteArray also = QStringLiteral("Also reported: %1 changes recorded by 1 interrupted scan since the last "
                                           "completed scan (New: %1, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0)\n")
                                .arg(stored)
                                .toUtf8();
    if (stored > 0)
        QVERIFY2(next.out.contains(also), next.out.constData());
    else
        QVERIFY2(!next.out.contains("Also reported"), next.out.constData());
    QCOMPARE(next.exitCode, 1 | (counts[QStringLiteral("Deleted")] > 0 ? 2 : 0));
    QCOMPARE(integrityCheck(db), QStringLiteral("ok"));
    QCOMPARE(queryNumber(db, "SELECT count(*) FROM files"), qint64(smallFiles + counts[QStringLiteral("Deleted")]));

    const ProcessRun after = runCli(arguments);
    QVERIFY2(after.exitCode == 0, after.out + after.err);
    QVERIFY(!after.out.contains("Also reported"));
}

void TestCliScanFaults::unreadable_data()
{
    // Every row starts from a baseline of r/a "one", r/b "two", r/d/x, r/d/y,
    // all New. change: steps separated by ";": lock PATH MODE (octal; undone
    // before the last scan), write PATH TEXT, remove PATH.
    // named: what stderr must name; statuses: the listing after the checked scan.
    // restoredExpected: the exit code once every lock is undone.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<int>("nextExpected");
    QTest::addColumn<int>("restoredExpected");

    QTest::newRow("stored file unreadable")
        << "lock r/a 000" << 32
        << "New: 0, Match: 3, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 1, Skipped: 0, Excluded: 0"
        << QStringList{"cannot read r/a"} << QStringList{"New r/a", "Match r/b", "Match r/d/x", "Match r/d/y"} << 32
        << 0;
    QTest::newRow("stored file changed while unreadable")
        << "lock r/a 000; write r/a changed" << 32
        << "New: 0, Match: 3, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 1, Skipped: 0, Excluded: 0"
        << QStringList{"cannot read r/a"} << QStringList{"New r/a", "Match r/b", "Match r/d/x", "Match r/d/y"} << 32
        << 4;
    QTest::newRow("new file unreadable")
        << "write r/c three; lock r/c 000" << (1 + 32)
        << "New: 1, Match: 4, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 1, Skipped: 0, Excluded: 0"
        << QStringList{"cannot read r/c"}
        << QStringList{"Match r/a", "Match r/b", "New r/c", "Match r/d/x", "Match r/d/y"} << 32 << 4;
    QTest::newRow("stored file removed, another unreadable")
        << "remove r/b; lock r/a 000" << (2 + 32)
        << "New: 0, Match: 2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 1, Unreadable: 1, Skipped: 0, Excluded: 0"
        << QStringList{"cannot read r/a"} << QStringList{"New r/a", "Deleted r/b", "Match r/d/x", "Match r/d/y"} << 32
        << 0;
    QTest::newRow("directory that cannot be listed")
        << "lock r/d 000" << 32
        << "New: 0, Match: 2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 1, Skipped: 0, Excluded: 0"
        << QStringList{"cannot list directory r/d"} << QStringList{"Match r/a", "Match r/b", "New r/d/x", "New r/d/y"}
        << 32 << 0;
    QTest::newRow("directory listed but its files out of reach")
        << "lock r/d 444" << 32
        << "New: 0, Match: 2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 2, Skipped: 0, Excluded: 0"
        << QStringList{"cannot read r/d/x", "cannot read r/d/y"}
        << QStringList{"Match r/a", "Match r/b", "New r/d/x", "New r/d/y"} << 32 << 0;
    QTest::newRow("file changed in a directory that cannot be listed")
        << "write r/d/x changed; lock r/d 000" << 32
        << "New: 0, Match: 2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, Unreadable: 1, Skipped: 0, Excluded: 0"
        << QStringList{"cannot list directory r/d"} << QStringList{"Match r/a", "Match r/b", "New r/d/x", "New r/d/y"}
        << 32 << 4;
}

void TestCliScanFaults::unreadable()
{
    QFETCH(QString, change);
    QFETCH(int, expected);
    QFETCH(QString, counts);
    QFETCH(QStringList, named);
    QFETCH(QStringList, statuses);
    QFETCH(int, nextExpected);
    QFETCH(int, restoredExpected);

    TempTree tree;
    const QMap<QString, QByteArray> baseline{{QStringLiteral("r/a"), "one"},
                                             {QStringLiteral("r/b"), "two"},
                                             {QStringLiteral("r/d/x"), "x"},
                                             {QStringLiteral("r/d/y"), "y"}};
    for (auto it = baseline.begin(); it != baseline.end(); ++it)
        QVERIFY(!tree.writeFile(it.key(), it.value()).isEmpty());
    const QString probe = tree.writeFile(QStringLiteral("probe"), "probe");
    QVERIFY(giveToUnprivilegedUser(tree.path()));
    if (const QString why = unprivilegedRunsUnavailable(probe); !why.isEmpty())
        QSKIP(qPrintable(why));

    const QString db = tree.path(QStringLiteral("u.db"));
    const QStringList scan{QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("r"))};
    QCOMPARE(runCliWith(scan, becomeUnprivileged).exitCode, 1);

    QStringList locked;
    // Undoes the locks, before the last scan or when a check ends the test early
    // (a tree its owner cannot list could not be removed).
    const auto unlock = [&] {
        for (const QString& path : locked) {
            const bool directory = QFileInfo(tree.path(path)).isDir();
            if (::chmod(QFile::encodeName(tree.path(path)).constData(), directory ? 0755 : 0644) != 0)
                return false;
        }
        locked.clear();
        return true;
    };
    const auto unlockOnExit = qScopeGuard([&] { unlock(); });
    for (const QString& step : change.split(QLatin1Char(';'))) {
        const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(words.size() >= 2, qPrintable(step));
        if (words[0] == QStringLiteral("lock")) {
            QCOMPARE(::chmod(QFile::encodeName(tree.path(words[1])).constData(), words[2].toUInt(nullptr, 8)), 0);
            locked << words[1];
        } else if (words[0] == QStringLiteral("write")) {
            QVERIFY(!tree.writeFile(words[1], words[2].toUtf8()).isEmpty());
        } else {
            QVERIFY(words[0] == QStringLiteral("remove") && tree.remove(words[1]));
        }
    }

    const ProcessRun result = runCliWith(scan, becomeUnprivileged);
    QVERIFY2(result.exitCode == expected, result.out + result.err);
    QVERIFY2(result.out.startsWith("Processed "), result.out.constData());
    QCOMPARE(summaryCounts(result.out), summaryCounts(counts.toUtf8()));
    for (const QString& text : named) {
        const int space = text.lastIndexOf(QLatin1Char(' '));
        const QString message = text.left(space + 1) + tree.path(text.mid(space + 1)) + QStringLiteral(": ");
        QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
    }

    bool ok = false;
    QStringList listed;
    for (const StatusRow& row : statusRows(db, &ok)) {
        const QString relative = row.path.mid(tree.path().size() + 1);
        listed << row.status + QLatin1Char(' ') + relative;
        // What was not read leaves the stored digest as it was; a file never read
        // has the all-zero digest.
        const QByteArray stored = baseline.contains(relative) ? sha1Hex(baseline[relative]) : QByteArray(40, '0');
        QVERIFY2(row.digest == stored, qPrintable(relative));
    }
    QVERIFY(ok);
    QCOMPARE(listed, statuses);

    const ProcessRun next = runCliWith(scan, becomeUnprivileged);
    QVERIFY2(next.exitCode == nextExpected, next.out + next.err);

    QVERIFY(unlock());
    const ProcessRun restored = runCliWith(scan, becomeUnprivileged);
    QVERIFY2(restored.exitCode == restoredExpected, restored.out + restored.err);
}

void TestCliScanFaults::stopSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl-C (SIGINT)") << int(SIGINT);
    QTest::newRow("service stop (SIGTERM)") << int(SIGTERM);
    QTest::newRow("closed terminal (SIGHUP)") << int(SIGHUP);
}

void TestCliScanFaults::stopSignal()
{
    QFETCH(int, signalNumber);
    TempTree tree;
    QVERIFY(makeBusyTree(tree, true));
    const QString db = tree.path(QStringLiteral("s.db"));
    QCOMPARE(runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("empty"))}).exitCode,
             0);

    QProcess process;
    process.start(QStringLiteral(VESKA_CLI_PATH), scanArguments(db, tree, true));
    QVERIFY(process.waitForStarted());
    QVERIFY2(waitForOpenFile(process.processId(), tree.path(QStringLiteral("slow/")), 60000),
             "the scan never reached the slow files");
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + signalNumber);

    const QByteArray out = process.readAllStandardOutput();
    const QRegularExpressionMatch cancelled =
        QRegularExpression(QStringLiteral("^Cancelled after (\\d+) of (\\d+) files\n")).match(QString::fromUtf8(out));
    QVERIFY2(cancelled.hasMatch(), out.constData());
    const int done = cancelled.captured(1).toInt();
    QCOMPARE(cancelled.captured(2).toInt(), smallFiles + slowFiles);
    QVERIFY2(done > 0 && done < smallFiles + slowFiles, out.constData());
    QCOMPARE(summaryCounts(out), summaryCounts(QStringLiteral("New: %1, Match: 0, Changed: 0, Altered: 0, Renamed: 0, "
                                                              "Deleted: 0, Unreadable: 0, Skipped: 0, Excluded: 0")
                                                   .arg(done)
                                                   .toUtf8()));

    // What was classified is committed, and the scan is journaled as stopped.
    QCOMPARE(integrityCheck(db), QStringLiteral("ok"));
    QCOMPARE(queryNumber(db, "SELECT count(*) FROM files"), qint64(done));
    QCOMPARE(queryNumber(db, "SELECT count(*) FROM scans WHERE state = 'interrupted'"), qint64(1));

    QVERIFY(tree.remove(QStringLiteral("slow")));
    checkNextScanReports(tree, db, done);
}

void TestCliScanFaults::killAtAnyMoment_data()
{
    // When the kill comes: after a delay, once the slow files are being hashed,
    // or once the database holds a number of rows.
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<int>("amount");
    QTest::newRow("as soon as it starts") << "delay" << 0;
    QTest::newRow("after one second") << "delay" << 1000;
    QTest::newRow("while the slow files are hashed") << "slow files open" << 0;
    QTest::newRow("after the first commit") << "rows stored" << 1;
    QTest::newRow("after every small file is committed") << "rows stored" << smallFiles;
}

void TestCliScanFaults::killAtAnyMoment()
{
    QFETCH(QString, trigger);
    QFETCH(int, amount);
    TempTree tree;
    QVERIFY(makeBusyTree(tree, true));
    const QString db = tree.path(QStringLiteral("k.db"));
    QCOMPARE(runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("empty"))}).exitCode,
             0);

    QProcess process;
    process.start(QStringLiteral(VESKA_CLI_PATH), scanArguments(db, tree, true));
    QVERIFY(process.waitForStarted());
    if (trigger == QStringLiteral("delay") && amount > 0)
        QTest::qWait(amount);
    else if (trigger == QStringLiteral("slow files open"))
        QVERIFY2(waitForOpenFile(process.processId(), tree.path(QStringLiteral("slow/")), 60000),
                 "the scan never reached the slow files");
    else if (trigger == QStringLiteral("rows stored"))
        QVERIFY2(waitForStoredRows(db, amount, process, 60000), "the scan committed nothing before it ended");
    QVERIFY2(process.state() == QProcess::Running, "the scan ended before the kill");
    process.kill(); // SIGKILL: no chance to commit or clean up
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);

    QCOMPARE(integrityCheck(db), QStringLiteral("ok"));
    const qint64 stored = queryNumber(db, "SELECT count(*) FROM files");
    QVERIFY(stored >= (trigger == QStringLiteral("rows stored") ? amount : 0));
    QVERIFY(tree.remove(QStringLiteral("slow")));
    checkNextScanReports(tree, db, stored);
}

void TestCliScanFaults::killWhileCreatingDatabase()
{
    TempTree tree;
    for (int i = 0; i < 200; ++i)
        QVERIFY(!tree.writeFile(QStringLiteral("r/f%1").arg(i), QByteArray::number(i)).isEmpty());
    // The moment lasts a few milliseconds: several tries, each with a new database.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString db = tree.path(QStringLiteral("n%1.db").arg(attempt));
        const QStringList scan{QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("r"))};
        QProcess process;
        process.start(QStringLiteral(VESKA_CLI_PATH), scan);
        QVERIFY(process.waitForStarted());
        QVERIFY2(waitForDatabaseWritten(db, process, 60000), "the scan never wrote its new database");
        process.kill();
        QVERIFY(process.waitForFinished(30000));

        QCOMPARE(integrityCheck(db), QStringLiteral("ok"));
        // Whatever the killed scan left, the next one works and finds the files New
        // (in its own counts, or in its "Also reported:" line).
        const ProcessRun next = runCli(scan);
        QVERIFY2(next.exitCode == 1, qPrintable(QStringLiteral("try %1: ").arg(attempt) + next.out + next.err));
        QVERIFY2(next.out.startsWith("Processed 200 files in: "), next.out.constData());
    }
}

namespace {

// A tmpfs too small for the database to grow, mounted for the life of the object.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString& directory) : where(QFile::encodeName(directory))
    {
        // Only its owner may write there, or a scan would refuse the database in it.
        // Room for the empty schema and a scan's write-ahead log of it, not for a tree's records.
        mounted = ::mount("tmpfs", where.constData(), "tmpfs", 0, "size=160k,mode=0700") == 0;
        if (!mounted)
            error = errno;
    }
    ~SmallFileSystem()
    {
        if (mounted)
            ::umount2(where.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted = false;
    int error = 0;

private:
    QByteArray where;
};

} // namespace

void TestCliScanFaults::failedWrite_data()
{
    // How the database is kept from growing, and the reason SQLite gives.
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("file size limit (EFBIG)") << "file size" << QByteArray("disk I/O error");
    QTest::newRow("file system full (ENOSPC)") << "full file system" << QByteArray("database or disk is full");
}

void TestCliScanFaults::failedWrite()
{
    QFETCH(QString, limit);
    QFETCH(QByteArray, reason);
    TempTree tree;
    QVERIFY(makeBusyTree(tree, false));
    std::unique_ptr<SmallFileSystem> small;
    QString db = tree.path(QStringLiteral("w.db"));
    if (limit == QStringLiteral("full file system")) {
        small = std::make_unique<SmallFileSystem>(tree.makeDir(QStringLiteral("small")));
        if (!small->mounted)
            QSKIP(qPrintable(QStringLiteral("cannot mount a small file system here: ") + std::strerror(small->error)));
        db = tree.path(QStringLiteral("small/w.db"));
    }
    // A database with its schema, so that the scan below fails growing it, not creating it.
    QCOMPARE(runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(QStringLiteral("empty"))}).exitCode,
             0);

    const QStringList arguments = scanArguments(db, tree, false);
    const ProcessRun result = limit == QStringLiteral("file size")
                                  ? runCliWith(arguments, fileSizeLimit(QFileInfo(db).size() + 8192))
                                  : runCli(arguments);
    QVERIFY2(result.exitCode == 17, result.out + result.err);
    QVERIFY2(result.err.contains("writing the database failed: " + reason), result.err.constData());
    QVERIFY2(!result.err.contains("no transaction is active"), result.err.constData());
    QVERIFY(!result.out.contains("Processed")); // no success summary after a failed write
    QCOMPARE(integrityCheck(db), QStringLiteral("ok"));

    // Once there is room again, the next scan gives the whole account.
    if (small) {
        const QString copy = tree.path(QStringLiteral("copy.db"));
        QVERIFY(QFile::copy(db, copy));
        small.reset();
        db = copy;
    }
    checkNextScanReports(tree, db, queryNumber(db, "SELECT count(*) FROM files"));
}

QTEST_GUILESS_MAIN(TestCliScanFaults)
#include "tst_cliscanfaults.moc"
