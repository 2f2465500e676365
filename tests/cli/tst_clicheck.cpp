// veska-cli check and accept: a check reports what a scan would and leaves the
// database exactly as it was, even one its user may only read; accept stores
// what a check found only while each file still is what the finding says, and
// refuses, names and leaves alone whatever changed since.

#include "digests.h"
#include "pgserver.h"
#include "processrun.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The baseline's files, below the root "r" of the tree.
const QMap<QString, QByteArray> baseFiles{{QStringLiteral("a"), "alpha\n"},
                                          {QStringLiteral("b"), "bravo\n"},
                                          {QStringLiteral("c"), "charlie\n"},
                                          {QStringLiteral("d"), "delta\n"}};

QStringList cli(const char* command, const QStringList& store, const QStringList& more = {})
{
    return QStringList{QString::fromLatin1(command)} + store + more;
}

QStringList fileStore(const QString& db)
{
    return {QStringLiteral("--db"), db};
}

bool writeBaseFiles(TempTree& tree)
{
    for (auto it = baseFiles.begin(); it != baseFiles.end(); ++it) {
        if (tree.writeFile(QStringLiteral("r/") + it.key(), it.value()).isEmpty())
            return false;
    }
    return true;
}

// Two scans of the root: every file of the baseline is Match, so that what a
// later scan or accept leaves as it was stands out from what it changed.
bool scanTwice(const QStringList& store, const QString& root)
{
    return runCli(cli("scan", store, {root})).exitCode == 1 && runCli(cli("scan", store, {root})).exitCode == 0;
}

// One change to the files below root: "write NAME TEXT...", "chmod NAME OCTAL",
// "rename FROM TO", "remove NAME" or "restore NAME" (its baseline content again).
bool applyChange(TempTree& tree, const QString& change)
{
    const QStringList words = change.split(QLatin1Char(' '));
    const QString name = QStringLiteral("r/") + words.value(1);
    const QString verb = words.value(0);
    if (verb == QLatin1String("write"))
        return !tree.writeFile(name, words.mid(2).join(QLatin1Char(' ')).toUtf8() + '\n').isEmpty();
    if (verb == QLatin1String("chmod"))
        return ::chmod(QFile::encodeName(tree.path(name)).constData(), words.value(2).toUInt(nullptr, 8)) == 0;
    if (verb == QLatin1String("rename"))
        return QFile::rename(tree.path(name), tree.path(QStringLiteral("r/") + words.value(2)));
    if (verb == QLatin1String("remove"))
        return tree.remove(name);
    if (verb == QLatin1String("restore"))
        return !tree.writeFile(name, baseFiles.value(words.value(1))).isEmpty();
    return false;
}

// Waits until a scan starting now may trust the times of the files written
// before: the kernel's coarse clock has passed the next two-second mark.
void waitPastTimeGranule()
{
    const auto coarseNow = [] {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    const qint64 next = (coarseNow() / 2000 + 1) * 2000;
    while (coarseNow() < next + 20)
        QThread::msleep(20);
}

bool applyChanges(TempTree& tree, const QStringList& changes)
{
    return std::all_of(changes.begin(), changes.end(),
                       [&](const QString& change) { return applyChange(tree, change); });
}

// The status lines a check printed before its summary.
QList<QByteArray> findingLines(const QByteArray& out)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("Processed ") || line.startsWith("No Files Found"))
            break;
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

// The findings of `check --json`, in the form of the status lines.
QList<QByteArray> jsonFindingLines(const QByteArray& out, bool* ok)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    *ok = error.error == QJsonParseError::NoError && document.object().value(QStringLiteral("findings")).isArray();
    QList<QByteArray> lines;
    for (const QJsonValue finding : document.object().value(QStringLiteral("findings")).toArray()) {
        const QJsonObject object = finding.toObject();
        QByteArray line;
        for (const char* key : {"status", "digest", "previousDigest", "path"})
            line += (line.isEmpty() && qstrcmp(key, "status") == 0 ? "" : "\t") +
                    object.value(QLatin1String(key)).toString().toUtf8();
        lines << line;
    }
    return lines;
}

// The findings as "Status name-below-root", sorted; a line of another shape
// or outside the root is kept whole, to fail the comparison that follows.
QStringList findingNames(const QList<QByteArray>& lines, const QString& root)
{
    QStringList names;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        const QString path = QString::fromUtf8(fields.value(3));
        if (fields.size() == 4 && path.startsWith(root + QLatin1Char('/')))
            names << QString::fromUtf8(fields[0]) + QLatin1Char(' ') + path.mid(root.size() + 1);
        else
            names << QStringLiteral("malformed: ") + QString::fromUtf8(line);
    }
    names.sort();
    return names;
}

// What is wrong with the digests of the findings (empty when nothing): a
// Deleted file's is the baseline's, any other the file's as it is now; only a
// Changed one names the baseline's beside it.
QString digestFaults(const QList<QByteArray>& lines, const QString& root)
{
    QString faults;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        const QString name = QString::fromUtf8(fields.value(3)).mid(root.size() + 1);
        QByteArray digest;
        if (fields.value(0) == "Deleted") {
            digest = sha1Hex(baseFiles.value(name));
        } else {
            QFile file(root + QLatin1Char('/') + name);
            digest = file.open(QIODevice::ReadOnly) ? sha1Hex(file.readAll()) : QByteArray("unreadable");
        }
        const QByteArray previous = fields.value(0) == "Changed" ? sha1Hex(baseFiles.value(name)) : QByteArray();
        if (fields.value(1) != digest || fields.value(2) != previous)
            faults += QString::fromUtf8(line) + QLatin1Char('\n');
    }
    return faults;
}

// A file as far as a write to it could show: its bytes, size, inode and
// times, and what lies beside it (a journal left behind, a file made there).
QString fileSnapshot(const QString& path)
{
    QFile file(path);
    struct stat entry = {};
    if (!file.open(QIODevice::ReadOnly) || ::stat(QFile::encodeName(path).constData(), &entry) != 0)
        return QStringLiteral("unreadable");
    const QStringList beside =
        QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return QStringLiteral("sha1 %1 size %2 inode %3 mtime %4.%5 ctime %6.%7 beside: %8")
        .arg(QString::fromLatin1(sha1Hex(file.readAll())))
        .arg(qint64(entry.st_size))
        .arg(quint64(entry.st_ino))
        .arg(qint64(entry.st_mtim.tv_sec))
        .arg(qint64(entry.st_mtim.tv_nsec))
        .arg(qint64(entry.st_ctim.tv_sec))
        .arg(qint64(entry.st_ctim.tv_nsec))
        .arg(beside.join(QLatin1Char(' ')));
}

// The stored rows as status lines, sorted; ok false when status failed.
QList<QByteArray> storedLines(const QStringList& store, bool* ok)
{
    const ProcessRun run = runCli(cli("status", store));
    *ok = run.exitCode == 0;
    QList<QByteArray> lines = run.out.split('\n');
    lines.removeAll(QByteArray());
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The journal without its times (an accept and a scan run at other moments), sorted.
QList<QByteArray> journalLines(const QStringList& store, bool* ok)
{
    const ProcessRun run = runCli(cli("history", store));
    *ok = run.exitCode == 0;
    QList<QByteArray> lines;
    for (const QByteArray& line : run.out.split('\n')) {
        if (!line.isEmpty())
            lines << line.mid(line.indexOf('\t') + 1);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The rows of the tables of a server database, each as its count and a digest
// of its rows in order: any write shows.
QString serverSnapshot(Connection& connection)
{
    QString snapshot;
    for (const char* table : {"version", "hosts", "hashes", "files", "hostfiles", "actions", "scans", "historys",
                              "sections", "baselineset"}) {
        const QByteArray sql = QByteArray("SELECT count(*) || ' ' || coalesce(md5(string_agg(t::text, '|' ORDER BY "
                                          "t::text)), '') FROM ") +
                               table + " t";
        snapshot +=
            QString::fromLatin1(table) + QLatin1Char(' ') + connection.value(sql.constData()) + QLatin1Char('\n');
    }
    return snapshot;
}

} // namespace

class TestCliCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkReportsAsScanWould_data();
    void checkReportsAsScanWould();
    void checkWithoutRootsUsesTheStoredSet();
    void readOnlyDatabase_data();
    void readOnlyDatabase();
    void acceptChosenFindings();
    void acceptEqualsScan_data();
    void acceptEqualsScan();
    void refusedAccept_data();
    void refusedAccept();
    void acceptAsRead();
    void refusals_data();
    void refusals();
    void onServer();

private:
    static void changeRows();
};

// The modes the findings name are those of files made under this mask.
void TestCliCheck::initTestCase()
{
    ::umask(022);
}

// The changes a check and an accept meet, each with what a scan reports of it.
void TestCliCheck::changeRows()
{
    QTest::addColumn<QStringList>("changes");  // applyChange steps
    QTest::addColumn<QStringList>("findings"); // "Status name", sorted
    QTest::addColumn<int>("exitCode");

    QTest::newRow("nothing changed") << QStringList{} << QStringList{} << 0;
    // Written again with the same content: read, found Match, not reported.
    QTest::newRow("rewritten, same content") << QStringList{QStringLiteral("write a alpha")} << QStringList{} << 0;
    QTest::newRow("new") << QStringList{QStringLiteral("write e echo")} << QStringList{QStringLiteral("New e")} << 1;
    QTest::newRow("changed") << QStringList{QStringLiteral("write a alpha, changed")}
                             << QStringList{QStringLiteral("Changed a")} << 4;
    QTest::newRow("altered") << QStringList{QStringLiteral("chmod b 600")} << QStringList{QStringLiteral("Altered b")}
                             << 64;
    QTest::newRow("renamed") << QStringList{QStringLiteral("rename c c2")} << QStringList{QStringLiteral("Renamed c2")}
                             << 8;
    QTest::newRow("deleted") << QStringList{QStringLiteral("remove d")} << QStringList{QStringLiteral("Deleted d")}
                             << 2;
    QTest::newRow("all at once") << QStringList{QStringLiteral("write a alpha, changed"), QStringLiteral("chmod b 600"),
                                                QStringLiteral("rename c c2"), QStringLiteral("remove d"),
                                                QStringLiteral("write e echo")}
                                 << QStringList{QStringLiteral("Altered b"), QStringLiteral("Changed a"),
                                                QStringLiteral("Deleted d"), QStringLiteral("New e"),
                                                QStringLiteral("Renamed c2")}
                                 << 1 + 2 + 4 + 8 + 64;
}

void TestCliCheck::checkReportsAsScanWould_data()
{
    changeRows();
}

void TestCliCheck::checkReportsAsScanWould()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, findings);
    QFETCH(int, exitCode);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    const QString root = tree.path(QStringLiteral("r"));
    const QString db = tree.path(QStringLiteral("db/x.db"));
    QVERIFY(!tree.makeDir(QStringLiteral("db")).isEmpty());
    // Past the clock's granule of the files' writes, so that the baseline's
    // stamps are ones a quick check may trust.
    waitPastTimeGranule();
    QVERIFY(scanTwice(fileStore(db), root));
    QVERIFY(applyChanges(tree, changes));
    const QString before = fileSnapshot(db);

    const ProcessRun first = runCli(cli("check", fileStore(db), {root}));
    QVERIFY2(first.exitCode == exitCode, first.out + first.err);
    QCOMPARE(first.err, QByteArray());
    const QList<QByteArray> lines = findingLines(first.out);
    QCOMPARE(findingNames(lines, root), findings);
    QCOMPARE(digestFaults(lines, root), QString());
    const QMap<QString, int> counts = summaryCounts(first.out);
    QVERIFY2(!counts.isEmpty(), first.out.constData());
    // Every file there now that is not a finding is Match.
    const int present = int(QDir(root).entryList(QDir::Files).size());
    const int deleted = int(findings.filter(QRegularExpression(QStringLiteral("^Deleted "))).size());
    QCOMPARE(counts.value(QStringLiteral("Match"), -1), present - (int(findings.size()) - deleted));
    // Nothing of the first check is left for the second to find.
    const ProcessRun second = runCli(cli("check", fileStore(db), {root}));
    QCOMPARE(second.exitCode, first.exitCode);
    QCOMPARE(second.out, first.out);
    QCOMPARE(second.err, first.err);

    // The same findings as JSON, and the summary beside them.
    const ProcessRun json = runCli(cli("check", fileStore(db), {QStringLiteral("--json"), root}));
    QCOMPARE(json.exitCode, exitCode);
    bool parsed = false;
    QCOMPARE(jsonFindingLines(json.out, &parsed), lines);
    QVERIFY2(parsed, json.out.constData());
    QVERIFY2(summaryCounts(json.out).isEmpty(), json.out.constData());
    QCOMPARE(summaryCounts(json.err), counts);

    // Verbose: below each finding what changed, or where it came from.
    const ProcessRun verbose = runCli(cli("check", fileStore(db), {QStringLiteral("--verbose"), root}));
    QCOMPARE(verbose.exitCode, exitCode);
    if (findings.contains(QStringLiteral("Renamed c2")))
        QVERIFY2(verbose.out.contains("/r/c2\n  from " + QFile::encodeName(root) + "/c\n"), verbose.out.constData());
    if (findings.contains(QStringLiteral("Altered b")))
        QVERIFY2(verbose.out.contains("/r/b\n  mode 0644 -> 0600\n"), verbose.out.constData());

    // A quick check reports the same, reading only the files the changes touched.
    const ProcessRun quick = runCli(cli("check", fileStore(db), {QStringLiteral("--quick"), root}));
    QCOMPARE(quick.exitCode, exitCode);
    QCOMPARE(findingLines(quick.out), lines);
    QCOMPARE(summaryCounts(quick.out), counts);
    QSet<QString> touched;
    for (const QString& change : changes)
        touched << change.split(QLatin1Char(' ')).value(1) << change.split(QLatin1Char(' ')).value(2);
    int read = 0;
    for (const QString& name : QDir(root).entryList(QDir::Files))
        read += touched.contains(name) ? 1 : 0;
    QVERIFY2(quick.out.contains(QStringLiteral("\nRead: %1 of %2 files (%3 unchanged since their last read)\n")
                                    .arg(read)
                                    .arg(present)
                                    .arg(present - read)
                                    .toUtf8()),
             quick.out.constData());
    QVERIFY(!first.out.contains("\nRead: "));

    QCOMPARE(fileSnapshot(db), before);

    // A scan of a copy of the same baseline: the same verdicts, now stored.
    const QString scanned = tree.path(QStringLiteral("scanned.db"));
    QVERIFY(QFile::copy(db, scanned));
    const ProcessRun scan = runCli(cli("scan", fileStore(scanned), {root}));
    QCOMPARE(scan.exitCode, exitCode);
    QCOMPARE(summaryCounts(scan.out), counts);
    bool ok = false;
    const QList<QByteArray> stored = storedLines(fileStore(scanned), &ok);
    QVERIFY(ok);
    for (const QByteArray& line : lines)
        QVERIFY2(stored.contains(line), line.constData());
    for (const QByteArray& line : stored)
        QVERIFY2(lines.contains(line) || line.startsWith("Match\t"), line.constData());
}

// Without roots a check walks the stored set with its rules and options; what
// a rule leaves out is not reported however it changed. Rules given add to
// the stored ones.
void TestCliCheck::checkWithoutRootsUsesTheStoredSet()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    QVERIFY(!tree.writeFile(QStringLiteral("r/app.log"), "log\n").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("r/.hidden"), "hidden\n").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("elsewhere/x"), "x\n").isEmpty());
    const QString root = tree.path(QStringLiteral("r"));
    const QString db = tree.path(QStringLiteral("set.db"));
    const ProcessRun set = runCli(cli("scan", fileStore(db),
                                      {QStringLiteral("--set-roots"), QStringLiteral("--exclude"),
                                       QStringLiteral("*.log"), QStringLiteral("--include-hidden"), root}));
    QVERIFY2(set.exitCode == 1, set.out + set.err);
    const ProcessRun rules = runCli(cli("rules", fileStore(db)));
    QCOMPARE(rules.exitCode, 0);

    QVERIFY(applyChanges(tree, {QStringLiteral("write app.log other log"), QStringLiteral("write .hidden other"),
                                QStringLiteral("write a alpha, changed")}));
    const QString before = fileSnapshot(db);
    // From another directory: the stored root is absolute.
    const ProcessRun check = runCli(cli("check", fileStore(db)), tree.path(QStringLiteral("elsewhere")));
    QVERIFY2(check.exitCode == 4, check.out + check.err);
    QCOMPARE(findingNames(findingLines(check.out), root),
             (QStringList{QStringLiteral("Changed .hidden"), QStringLiteral("Changed a")}));
    QCOMPARE(summaryCounts(check.out).value(QStringLiteral("Excluded"), -1), 1);

    const ProcessRun added = runCli(cli("check", fileStore(db), {QStringLiteral("--exclude"), QStringLiteral("a")}));
    QVERIFY2(added.exitCode == 4, added.out + added.err);
    QCOMPARE(findingNames(findingLines(added.out), root), QStringList{QStringLiteral("Changed .hidden")});
    QCOMPARE(summaryCounts(added.out).value(QStringLiteral("Excluded"), -1), 2);

    QCOMPARE(fileSnapshot(db), before);
    const ProcessRun rulesAfter = runCli(cli("rules", fileStore(db)));
    QCOMPARE(rulesAfter.out, rules.out);
}

void TestCliCheck::readOnlyDatabase_data()
{
    QTest::addColumn<bool>("unprivileged"); // checked as another user (nobody) than the one who scanned
    QTest::addColumn<bool>("ownedByChecker");
    QTest::addColumn<uint>("fileMode");
    QTest::addColumn<uint>("directoryMode");

    QTest::newRow("read-only file, read-only directory") << false << true << 0444u << 0555u;
    QTest::newRow("read-only file of the checking user") << true << true << 0444u << 0755u;
    QTest::newRow("another user's file, read-only to the checker") << true << false << 0644u << 0755u;
    QTest::newRow("another user's read-only file and directory") << true << false << 0444u << 0555u;
}

void TestCliCheck::readOnlyDatabase()
{
    QFETCH(bool, unprivileged);
    QFETCH(bool, ownedByChecker);
    QFETCH(uint, fileMode);
    QFETCH(uint, directoryMode);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    const bool root = ::geteuid() == 0;
    if (!root && !ownedByChecker)
        QSKIP("only root can give the database to another user");
    // The tree is the scanning user's; the checker passes through it and reads.
    QVERIFY(::chmod(QFile::encodeName(tree.path()).constData(), 0755) == 0);
    if (unprivileged) {
        const QString probe = tree.writeFile(QStringLiteral("probe"), "probe");
        if (const QString why = unprivilegedRunsUnavailable(probe); !why.isEmpty())
            QSKIP(qPrintable(why));
    }
    const QString dir = tree.makeDir(QStringLiteral("db"));
    const QString db = dir + QStringLiteral("/x.db");
    const QString rootDir = tree.path(QStringLiteral("r"));
    QVERIFY(scanTwice(fileStore(db), rootDir));
    QVERIFY(applyChanges(
        tree, {QStringLiteral("write a alpha, changed"), QStringLiteral("remove d"), QStringLiteral("write e echo")}));
    // What the scanning user's own check finds, the database still writable.
    const ProcessRun reference = runCli(cli("check", fileStore(db), {rootDir}));
    QVERIFY2(reference.exitCode == 1 + 2 + 4, reference.out + reference.err);

    if (root && unprivileged && ownedByChecker) {
        QVERIFY(::chown(QFile::encodeName(dir).constData(), unprivilegedId, unprivilegedId) == 0);
        QVERIFY(::chown(QFile::encodeName(db).constData(), unprivilegedId, unprivilegedId) == 0);
    }
    QVERIFY(::chmod(QFile::encodeName(db).constData(), fileMode) == 0);
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), directoryMode) == 0);
    const auto reopen = qScopeGuard([&] { ::chmod(QFile::encodeName(dir).constData(), 0755); });
    const QString before = fileSnapshot(db);

    const QStringList arguments = cli("check", fileStore(db), {rootDir});
    const ProcessRun run = unprivileged ? runCliWith(arguments, becomeUnprivileged) : runCli(arguments);
    QVERIFY2(run.exitCode == reference.exitCode, run.out + run.err);
    QCOMPARE(run.out, reference.out);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(fileSnapshot(db), before);

    // Where a check reads, an accept is refused: it would write.
    const QStringList accepting{QStringLiteral("accept"), QStringLiteral("--db"), db, rootDir + QStringLiteral("/a")};
    if (unprivileged || !root) {
        const ProcessRun accept = unprivileged ? runCliWith(accepting, becomeUnprivileged) : runCli(accepting);
        QCOMPARE(accept.exitCode, 17);
        QCOMPARE(fileSnapshot(db), before);
    }
}

// Two files changed, the findings of one accepted by its path: a check
// afterwards lists only the other; accepting all later takes the other and
// finds the first already so.
void TestCliCheck::acceptChosenFindings()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    const QString root = tree.path(QStringLiteral("r"));
    const QString db = tree.path(QStringLiteral("x.db"));
    QVERIFY(scanTwice(fileStore(db), root));
    QVERIFY(applyChanges(tree, {QStringLiteral("write a alpha, changed"), QStringLiteral("write b bravo, changed")}));
    const ProcessRun check = runCli(cli("check", fileStore(db), {QStringLiteral("--json"), root}));
    QCOMPARE(check.exitCode, 4);
    const QString findings = tree.path(QStringLiteral("findings.json"));
    QVERIFY(writeBytes(findings, check.out));

    // A path below which no finding lies: nothing to do, nothing written.
    const QString before = fileSnapshot(db);
    const ProcessRun none = runCli({QStringLiteral("accept"), QStringLiteral("--db"), db, QStringLiteral("--findings"),
                                    findings, tree.path(QStringLiteral("elsewhere"))});
    QCOMPARE(none.exitCode, 0);
    QVERIFY2(none.out.startsWith("Nothing to accept"), none.out.constData());
    QCOMPARE(fileSnapshot(db), before);

    // The path relative to the working directory.
    const ProcessRun one = runCli({QStringLiteral("accept"), QStringLiteral("--db"), db, QStringLiteral("--findings"),
                                   findings, QStringLiteral("a")},
                                  root);
    QVERIFY2(one.exitCode == 4, one.out + one.err);
    const QList<QByteArray> accepted = findingLines(one.out);
    QCOMPARE(findingNames(accepted.mid(0, 1), root), QStringList{QStringLiteral("Changed a")});
    QVERIFY2(one.out.endsWith("\nAccepted: 1, Already so: 0, Refused: 0\n"), one.out.constData());
    bool ok = false;
    QVERIFY2(storedLines(fileStore(db), &ok).contains(accepted.value(0)), accepted.value(0).constData());
    QVERIFY(ok);

    const ProcessRun after = runCli(cli("check", fileStore(db), {root}));
    QCOMPARE(after.exitCode, 4);
    QCOMPARE(findingNames(findingLines(after.out), root), QStringList{QStringLiteral("Changed b")});

    const ProcessRun rest =
        runCli({QStringLiteral("accept"), QStringLiteral("--db"), db, QStringLiteral("--findings"), findings});
    QVERIFY2(rest.exitCode == 4, rest.out + rest.err);
    QVERIFY2(rest.out.endsWith("\nAccepted: 1, Already so: 1, Refused: 0\n"), rest.out.constData());
    const ProcessRun clean = runCli(cli("check", fileStore(db), {root}));
    QCOMPARE(clean.exitCode, 0);
    QCOMPARE(findingLines(clean.out), QList<QByteArray>{});
}

void TestCliCheck::acceptEqualsScan_data()
{
    changeRows();
}

// Accepting every finding of a check stores what a scan would have stored,
// and journals the same changes; a check afterwards finds nothing, and
// accepting the same findings again changes nothing.
void TestCliCheck::acceptEqualsScan()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, findings);
    QFETCH(int, exitCode);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    const QString root = tree.path(QStringLiteral("r"));
    const QString accepted = tree.path(QStringLiteral("accepted.db"));
    const QString scanned = tree.path(QStringLiteral("scanned.db"));
    QVERIFY(scanTwice(fileStore(accepted), root));
    QVERIFY(QFile::copy(accepted, scanned));
    QVERIFY(applyChanges(tree, changes));

    const ProcessRun check = runCli(cli("check", fileStore(accepted), {QStringLiteral("--json"), root}));
    QCOMPARE(check.exitCode, exitCode);
    const QString findingsFile = tree.path(QStringLiteral("findings.json"));
    QVERIFY(writeBytes(findingsFile, check.out));
    const QStringList accepting{QStringLiteral("accept"), QStringLiteral("--db"), accepted,
                                QStringLiteral("--findings"), findingsFile};
    const ProcessRun accept = runCli(accepting);
    QVERIFY2(accept.exitCode == exitCode, accept.out + accept.err);
    QCOMPARE(findingNames(findingLines(accept.out).mid(0, findings.size()), root), findings);
    QCOMPARE(runCli(cli("scan", fileStore(scanned), {root})).exitCode, exitCode);

    bool ok = false;
    bool ok2 = false;
    QCOMPARE(storedLines(fileStore(accepted), &ok), storedLines(fileStore(scanned), &ok2));
    QVERIFY(ok && ok2);
    QCOMPARE(journalLines(fileStore(accepted), &ok), journalLines(fileStore(scanned), &ok2));
    QVERIFY(ok && ok2);

    const ProcessRun after = runCli(cli("check", fileStore(accepted), {root}));
    QCOMPARE(after.exitCode, 0);
    QCOMPARE(findingLines(after.out), QList<QByteArray>{});
    if (!findings.isEmpty()) {
        const ProcessRun again = runCli(accepting);
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.endsWith(
                     QStringLiteral("Accepted: 0, Already so: %1, Refused: 0\n").arg(findings.size()).toUtf8()),
                 again.out.constData());
    }
}

void TestCliCheck::refusedAccept_data()
{
    QTest::addColumn<QStringList>("changes"); // before the check
    QTest::addColumn<QStringList>("since");   // between the check and the accept
    QTest::addColumn<QString>("refused");     // the name refused
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QStringList>("afterwards"); // what a check then finds beside the accepted b

    QTest::newRow("content changed again")
        << QStringList{QStringLiteral("write a alpha, changed")}
        << QStringList{QStringLiteral("write a alpha, changed twice")} << QStringLiteral("a")
        << QByteArray("its content changed since the check") << QStringList{QStringLiteral("Changed a")};
    QTest::newRow("mode changed since") << QStringList{QStringLiteral("write a alpha, changed")}
                                        << QStringList{QStringLiteral("chmod a 600")} << QStringLiteral("a")
                                        << QByteArray("its attributes changed since the check: mode 0644 -> 0600")
                                        << QStringList{QStringLiteral("Changed a")};
    QTest::newRow("altered mode put back")
        << QStringList{QStringLiteral("chmod a 600")} << QStringList{QStringLiteral("chmod a 644")}
        << QStringLiteral("a")
        << QByteArray("its attributes changed since the check: mode 0600 -> 0644 (world-readable)") << QStringList{};
    QTest::newRow("new file gone") << QStringList{QStringLiteral("write e echo")}
                                   << QStringList{QStringLiteral("remove e")} << QStringLiteral("e")
                                   << QByteArray("cannot be read: No such file or directory") << QStringList{};
    QTest::newRow("deleted file back") << QStringList{QStringLiteral("remove d")}
                                       << QStringList{QStringLiteral("restore d")} << QStringLiteral("d")
                                       << QByteArray("is there again since the check") << QStringList{};
    QTest::newRow("renamed file's old name back")
        << QStringList{QStringLiteral("rename c c2")} << QStringList{QStringLiteral("restore c")}
        << QStringLiteral("c2") << QByteArray("the path it was renamed from is there again")
        << QStringList{QStringLiteral("New c2")};
    QTest::newRow("renamed file changed")
        << QStringList{QStringLiteral("rename c c2")} << QStringList{QStringLiteral("write c2 charlie, changed")}
        << QStringLiteral("c2") << QByteArray("its content changed since the check")
        << QStringList{QStringLiteral("Deleted c"), QStringLiteral("New c2")};
}

// What changed between the review and the accept is refused and named; the
// store keeps its record as it was, so that the next check still finds it.
// A finding beside it, still as found, is accepted.
void TestCliCheck::refusedAccept()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, since);
    QFETCH(QString, refused);
    QFETCH(QByteArray, reason);
    QFETCH(QStringList, afterwards);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    const QString root = tree.path(QStringLiteral("r"));
    const QString db = tree.path(QStringLiteral("x.db"));
    QVERIFY(scanTwice(fileStore(db), root));
    QVERIFY(applyChanges(tree, changes + QStringList{QStringLiteral("write b bravo, changed")}));
    const ProcessRun check = runCli(cli("check", fileStore(db), {QStringLiteral("--json"), root}));
    QVERIFY2(check.exitCode > 0, check.out + check.err);
    const QString findings = tree.path(QStringLiteral("findings.json"));
    QVERIFY(writeBytes(findings, check.out));
    QVERIFY(applyChanges(tree, since));

    bool ok = false;
    QList<QByteArray> before;
    for (const QByteArray& line : storedLines(fileStore(db), &ok)) {
        if (!line.endsWith("/r/b"))
            before << line;
    }
    QVERIFY(ok);
    const ProcessRun accept =
        runCli({QStringLiteral("accept"), QStringLiteral("--db"), db, QStringLiteral("--findings"), findings});
    QVERIFY2(accept.exitCode == 4 + 32, accept.out + accept.err);
    QCOMPARE(accept.err,
             "veska-cli: refused " + QFile::encodeName(root) + '/' + refused.toUtf8() + ": " + reason + '\n');
    QCOMPARE(findingNames(findingLines(accept.out).mid(0, 1), root), QStringList{QStringLiteral("Changed b")});
    QVERIFY2(accept.out.endsWith("\nAccepted: 1, Already so: 0, Refused: 1\n"), accept.out.constData());

    QList<QByteArray> after;
    for (const QByteArray& line : storedLines(fileStore(db), &ok)) {
        if (!line.endsWith("/r/b"))
            after << line;
    }
    QVERIFY(ok);
    QCOMPARE(after, before);
    const ProcessRun next = runCli(cli("check", fileStore(db), {root}));
    QVERIFY2(next.exitCode >= 0, next.err.constData());
    QCOMPARE(findingNames(findingLines(next.out), root), afterwards);
}

// Without findings the paths are taken as they are now: read, classified as a
// scan would and stored; a path gone becomes Deleted. A directory and a path
// neither there nor known are refused.
void TestCliCheck::acceptAsRead()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    QVERIFY(!tree.writeFile(QStringLiteral("r/sub/s"), "sub\n").isEmpty());
    const QString root = tree.path(QStringLiteral("r"));
    const QString db = tree.path(QStringLiteral("x.db"));
    QVERIFY(scanTwice(fileStore(db), root));
    QVERIFY(applyChanges(tree, {QStringLiteral("write a alpha, changed"), QStringLiteral("chmod b 600"),
                                QStringLiteral("remove d"), QStringLiteral("write e echo")}));

    QStringList arguments{QStringLiteral("accept"), QStringLiteral("--db"), db};
    for (const char* name : {"a", "b", "d", "e", "sub", "never"})
        arguments << root + QLatin1Char('/') + QLatin1String(name);
    const ProcessRun accept = runCli(arguments);
    QVERIFY2(accept.exitCode == 1 + 2 + 4 + 32 + 64, accept.out + accept.err);
    QVERIFY2(accept.out.startsWith("Accepted as read now, without a review:\n"), accept.out.constData());
    const QList<QByteArray> accepted = findingLines(accept.out).mid(1, 4);
    QCOMPARE(findingNames(accepted, root), (QStringList{QStringLiteral("Altered b"), QStringLiteral("Changed a"),
                                                        QStringLiteral("Deleted d"), QStringLiteral("New e")}));
    QCOMPARE(digestFaults(accepted, root), QString());
    QVERIFY2(accept.out.endsWith("\nAccepted: 4, Already so: 0, Refused: 2\n"), accept.out.constData());
    QCOMPARE(accept.err, "veska-cli: refused " + QFile::encodeName(root) +
                             "/sub: is a directory: scan it to accept everything below it\n"
                             "veska-cli: refused " +
                             QFile::encodeName(root) + "/never: is neither there nor in the baseline\n");
    bool ok = false;
    const QList<QByteArray> stored = storedLines(fileStore(db), &ok);
    QVERIFY(ok);
    for (const QByteArray& line : accepted)
        QVERIFY2(stored.contains(line), line.constData());

    const ProcessRun check = runCli(cli("check", fileStore(db), {root}));
    QCOMPARE(check.exitCode, 0);
    QCOMPARE(findingLines(check.out), QList<QByteArray>{});
    const ProcessRun again =
        runCli({QStringLiteral("accept"), QStringLiteral("--db"), db, root + QStringLiteral("/a")});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.endsWith("\nAccepted: 0, Already so: 1, Refused: 0\n"), again.out.constData());

    // A file moved between two paths given keeps its record, as in a scan.
    QVERIFY(applyChange(tree, QStringLiteral("rename c c2")));
    const ProcessRun moved = runCli({QStringLiteral("accept"), QStringLiteral("--db"), db, root + QStringLiteral("/c"),
                                     root + QStringLiteral("/c2")});
    // One change, not a deletion beside it: the move replaced it.
    QVERIFY2(moved.exitCode == 8, moved.out + moved.err);
    QVERIFY2(moved.out.endsWith("\nAccepted: 1, Already so: 0, Refused: 0\n"), moved.out.constData());
    QVERIFY2(!moved.out.contains("\nDeleted\t"), moved.out.constData());
    QVERIFY2(moved.out.contains("\nRenamed\t" + sha1Hex(baseFiles.value(QStringLiteral("c"))) + "\t\t" +
                                QFile::encodeName(root) + "/c2\n"),
             moved.out.constData());
    QList<QByteArray> rows;
    for (const QByteArray& line : storedLines(fileStore(db), &ok)) {
        if (line.endsWith("/r/c") || line.endsWith("/r/c2"))
            rows << line;
    }
    QVERIFY(ok);
    QCOMPARE(rows, QList<QByteArray>{"Renamed\t" + sha1Hex(baseFiles.value(QStringLiteral("c"))) + "\t\t" +
                                     QFile::encodeName(root) + "/c2"});
    QCOMPARE(runCli(cli("check", fileStore(db), {root})).exitCode, 0);
}

void TestCliCheck::refusals_data()
{
    QTest::addColumn<QStringList>("arguments"); // DB, ROOT, FINDINGS stand for the test's own
    QTest::addColumn<bool>("database");         // a baseline exists at DB
    QTest::addColumn<QByteArray>("findings");   // the content of FINDINGS; null: no such file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    const QString db = QStringLiteral("DB");
    const QString root = QStringLiteral("ROOT");
    const QString findings = QStringLiteral("FINDINGS");
    const QString dbOption = QStringLiteral("--db");
    const QString findingsOption = QStringLiteral("--findings");
    const QString accept = QStringLiteral("accept");
    const QString check = QStringLiteral("check");
    // A finding as check --json writes it, but for the one member a row changes.
    const QByteArray attributes =
        "\"attributes\": {\"known\": true, \"mode\": 33188, \"uid\": 0, \"gid\": 0, \"securityError\": 0}";
    const auto finding = [&](const QByteArray& status, const QByteArray& path, const QByteArray& tail) {
        return "{\"findings\": [{\"status\": \"" + status + "\", \"path\": \"" + path +
               "\", \"digest\": \"1111111111111111111111111111111111111111\"" + tail + "}]}";
    };

    QTest::newRow("accept without arguments") << QStringList{accept, dbOption, db} << true << QByteArray() << 16
                                              << QByteArray("accept needs --findings FILE or at least one PATH");
    QTest::newRow("accept, an unknown option") << QStringList{accept, dbOption, db, QStringLiteral("--fast"), root}
                                               << true << QByteArray() << 16 << QByteArray("Unknown option 'fast'");
    QTest::newRow("accept, findings file missing")
        << QStringList{accept, dbOption, db, findingsOption, findings} << true << QByteArray() << 17
        << QByteArray("cannot read the findings");
    QTest::newRow("accept, findings not JSON")
        << QStringList{accept, dbOption, db, findingsOption, findings} << true << QByteArray("New\tabc\t\t/x\n") << 17
        << QByteArray("cannot be used: not JSON");
    QTest::newRow("accept, JSON without findings")
        << QStringList{accept, dbOption, db, findingsOption, findings} << true << QByteArray("[{\"status\": \"New\"}]")
        << 17 << QByteArray("cannot be used: no \"findings\" list");
    QTest::newRow("accept, a Match finding")
        << QStringList{accept, dbOption, db, findingsOption, findings} << true
        << finding("Match", "/r/a", ", " + attributes) << 17 << QByteArray("finding 1: an unknown status");
    QTest::newRow("accept, a relative path")
        << QStringList{accept, dbOption, db, findingsOption, findings} << true
        << finding("New", "r/a", ", " + attributes) << 17 << QByteArray("finding 1: no absolute path");
    QTest::newRow("accept, a rename from nowhere")
        << QStringList{accept, dbOption, db, findingsOption, findings} << true
        << finding("Renamed", "/r/a", ", " + attributes) << 17
        << QByteArray("finding 1: a rename without the absolute path it came from");
    QTest::newRow("accept, a mode out of range")
        << QStringList{accept, dbOption, db, findingsOption, findings} << true
        << finding("New", "/r/a", ", \"attributes\": {\"known\": true, \"mode\": -1, \"uid\": 0, \"gid\": 0}") << 17
        << QByteArray("finding 1: \"mode\" is not a whole number in range");
    QTest::newRow("accept PATH, no database")
        << QStringList{accept, dbOption, db, root} << false << QByteArray() << 17 << QByteArray("no such database");
    QTest::newRow("accept findings, no database")
        << QStringList{accept, dbOption, db, findingsOption, findings} << false
        << finding("New", "/r/a", ", " + attributes) << 17 << QByteArray("no such database");
    QTest::newRow("check, no database") << QStringList{check, dbOption, db, root} << false << QByteArray() << 17
                                        << QByteArray("no such database");
    QTest::newRow("check without roots, no database")
        << QStringList{check, dbOption, db} << false << QByteArray() << 16 << QByteArray("no roots stored");
    QTest::newRow("check without roots, none stored")
        << QStringList{check, dbOption, db} << true << QByteArray() << 16 << QByteArray("no roots stored");
    QTest::newRow("check, not a directory") << QStringList{check, dbOption, db, root + QStringLiteral("/a")} << true
                                            << QByteArray() << 16 << QByteArray("not a directory");
    QTest::newRow("check, a bad pattern")
        << QStringList{check, dbOption, db, QStringLiteral("--exclude"), QStringLiteral("[ab"), root} << true
        << QByteArray() << 16 << QByteArray("exclusion pattern \"[ab\"");
    QTest::newRow("check, no manifests to write")
        << QStringList{check, dbOption, db, QStringLiteral("--write-hash-files"), root} << true << QByteArray() << 16
        << QByteArray("Unknown option 'write-hash-files'");
}

// Refused before anything is read or written: the database is as it was, or
// still not there, and nothing is printed as a finding.
void TestCliCheck::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, database);
    QFETCH(QByteArray, findings);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    const QString root = tree.path(QStringLiteral("r"));
    const QString db = tree.path(QStringLiteral("x.db"));
    const QString findingsFile = tree.path(QStringLiteral("findings.json"));
    if (database)
        QCOMPARE(runCli(cli("scan", fileStore(db), {root})).exitCode, 1);
    if (!findings.isNull())
        QVERIFY(writeBytes(findingsFile, findings));
    for (QString& argument : arguments) {
        if (argument == QLatin1String("DB"))
            argument = db;
        else if (argument == QLatin1String("FINDINGS"))
            argument = findingsFile;
        else if (argument.startsWith(QLatin1String("ROOT")))
            argument.replace(0, 4, root);
    }
    const QString before = database ? fileSnapshot(db) : QString();

    const ProcessRun run = runCli(arguments);
    QVERIFY2(run.exitCode == exitCode, run.out + run.err);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    if (database)
        QCOMPARE(fileSnapshot(db), before);
    else
        QVERIFY(!QFile::exists(db));
}

// On a server a check writes nothing, not a scan's row nor a host's time, and
// finds what it finds on a file; accept --findings takes what it chose there.
void TestCliCheck::onServer()
{
    const QByteArray uri = qgetenv("VESKA_TEST_PG_URI");
    if (uri.isEmpty())
        QSKIP("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
    // A database of its own, so that its every table can be compared whole.
    const QString name = uniqueName("veska_check_").toLower();
    QString error;
    const QString made = createDatabase(uri, name, &error);
    QVERIFY2(!made.isEmpty(), qPrintable(error));
    const auto drop = qScopeGuard([&] { dropDatabase(uri, name); });
    Connection watcher(made.toUtf8());
    QVERIFY(watcher.ok());

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(writeBaseFiles(tree));
    const QString root = tree.path(QStringLiteral("r"));
    const QStringList server{QStringLiteral("--db"), made, QStringLiteral("--host"), QStringLiteral("checked")};
    const QStringList file = fileStore(tree.path(QStringLiteral("x.db")));
    QVERIFY(scanTwice(server, root));
    QVERIFY(scanTwice(file, root));
    QVERIFY(applyChanges(tree,
                         {QStringLiteral("write a alpha, changed"), QStringLiteral("chmod b 600"),
                          QStringLiteral("rename c c2"), QStringLiteral("remove d"), QStringLiteral("write e echo")}));

    const QString before = serverSnapshot(watcher);
    QVERIFY2(!before.contains(QLatin1String("error")), qPrintable(before));
    const ProcessRun hostsBefore = runCli(cli("hosts", {QStringLiteral("--db"), made}));
    QCOMPARE(hostsBefore.exitCode, 0);
    const ProcessRun onServer = runCli(cli("check", server, {root}));
    const ProcessRun onFile = runCli(cli("check", file, {root}));
    QVERIFY2(onServer.exitCode == 1 + 2 + 4 + 8 + 64, onServer.out + onServer.err);
    QCOMPARE(onServer.exitCode, onFile.exitCode);
    QCOMPARE(onServer.out, onFile.out);
    const ProcessRun json = runCli(cli("check", server, {QStringLiteral("--json"), root}));
    QCOMPARE(json.exitCode, onServer.exitCode);
    QCOMPARE(serverSnapshot(watcher), before);
    QCOMPARE(runCli(cli("hosts", {QStringLiteral("--db"), made})).out, hostsBefore.out);

    const QString findings = tree.path(QStringLiteral("findings.json"));
    QVERIFY(writeBytes(findings, json.out));
    const ProcessRun one =
        runCli(cli("accept", server, {QStringLiteral("--findings"), findings, root + QStringLiteral("/a")}));
    QVERIFY2(one.exitCode == 4, one.out + one.err);
    const ProcessRun after = runCli(cli("check", server, {root}));
    QCOMPARE(after.exitCode, 1 + 2 + 8 + 64);
    QCOMPARE(findingNames(findingLines(after.out), root),
             (QStringList{QStringLiteral("Altered b"), QStringLiteral("Deleted d"), QStringLiteral("New e"),
                          QStringLiteral("Renamed c2")}));
    // The rest by their paths (the rename by its new one); the first, accepted
    // already, stays as it was stored.
    QStringList rest{QStringLiteral("--findings"), findings};
    for (const char* name : {"b", "c2", "d", "e"})
        rest << root + QLatin1Char('/') + QLatin1String(name);
    const ProcessRun others = runCli(cli("accept", server, rest));
    QVERIFY2(others.exitCode == 1 + 2 + 8 + 64, others.out + others.err);
    QVERIFY2(others.out.endsWith("\nAccepted: 4, Already so: 0, Refused: 0\n"), others.out.constData());
    // All accepted: the server holds what a scan stored in the file.
    QCOMPARE(runCli(cli("scan", file, {root})).exitCode, onFile.exitCode);
    bool ok = false;
    bool ok2 = false;
    QCOMPARE(storedLines(server, &ok), storedLines(file, &ok2));
    QVERIFY(ok && ok2);
    QCOMPARE(runCli(cli("check", server, {root})).exitCode, 0);

    // accept never makes a baseline: a host the server does not know is refused
    // as a reader refuses it, and stays unknown.
    const QString hostsKnown = QString::fromUtf8(runCli(cli("hosts", {QStringLiteral("--db"), made})).out);
    const ProcessRun stranger =
        runCli(cli("accept", {QStringLiteral("--db"), made, QStringLiteral("--host"), QStringLiteral("brandnew")},
                   {root + QStringLiteral("/a")}));
    QVERIFY2(stranger.exitCode == 17, stranger.out + stranger.err);
    QCOMPARE(QString::fromUtf8(runCli(cli("hosts", {QStringLiteral("--db"), made})).out), hostsKnown);
}

QTEST_GUILESS_MAIN(TestCliCheck)
#include "tst_clicheck.moc"
