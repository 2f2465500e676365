// veska-cli scan --exclude: what a pattern excludes is neither entered, read
// nor stored, a stored record it excludes stays exactly as it was, the counts
// line and --verbose tell what was left out, and a bad pattern is refused
// before anything is read.

#include "digests.h"
#include "processrun.h"
#include "rawnames.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tree every case starts from, under "r".
const QMap<QString, QByteArray> treeFiles{
    {QStringLiteral("r/keep.txt"), "keep"},   {QStringLiteral("r/app.log"), "log line"},
    {QStringLiteral("r/logs/x"), "x"},        {QStringLiteral("r/logs/sub/y"), "y"},
    {QStringLiteral("r/cache/c"), "c"},       {QStringLiteral("r/sub/deep.log"), "deep"},
    {QStringLiteral("r/sub/keep2"), "keep2"}, {QStringLiteral("r/build"), "a file named build"}};

// The patterns with ROOT standing for the root's absolute path.
QList<QByteArray> withRoot(const QList<QByteArray>& patterns, const QByteArray& root)
{
    QList<QByteArray> out;
    for (QByteArray pattern : patterns)
        out << pattern.replace("ROOT", root);
    return out;
}

QList<QByteArray> excludeArguments(const QList<QByteArray>& patterns)
{
    QList<QByteArray> arguments;
    for (const QByteArray& pattern : patterns)
        arguments << "--exclude" << pattern;
    return arguments;
}

// The stored rows as "status relative-path", sorted; ok false when status failed.
QStringList storedRows(const QString& db, const QString& base, bool* ok)
{
    QStringList rows;
    for (const StatusRow& row : statusRows(db, ok))
        rows << row.status + QLatin1Char(' ') + row.path.mid(base.size() + 1);
    rows.sort();
    return rows;
}

} // namespace

class TestCliExclude : public QObject
{
    Q_OBJECT

private slots:
    void baselineWithRules_data();
    void baselineWithRules();
    void excludedNeverOpened_data();
    void excludedNeverOpened();
    void ruleAddedLater_data();
    void ruleAddedLater();
    void deletedRecordUnderRuleDoesNotMove();
    void verboseEscapesPattern();
    void badPatterns_data();
    void badPatterns();
};

void TestCliExclude::baselineWithRules_data()
{
    QTest::addColumn<QList<QByteArray>>("patterns"); // ROOT: the root's absolute path
    QTest::addColumn<QStringList>("left");           // the tree's files left out, relative to the root
    QTest::addColumn<int>("excluded");               // the Excluded count
    QTest::addColumn<QList<QByteArray>>("hitLines"); // what --verbose prints for the rules

    QTest::newRow("no rule") << QList<QByteArray>{} << QStringList{} << 0 << QList<QByteArray>{};
    QTest::newRow("a name anywhere") << QList<QByteArray>{"*.log"}
                                     << QStringList{QStringLiteral("app.log"), QStringLiteral("sub/deep.log")} << 2
                                     << QList<QByteArray>{"exclude \"*.log\": 2 entries"};
    // The directory counts once: what is below it is never met.
    QTest::newRow("an absolute path") << QList<QByteArray>{"ROOT/logs"}
                                      << QStringList{QStringLiteral("logs/x"), QStringLiteral("logs/sub/y")} << 1
                                      << QList<QByteArray>{"exclude \"ROOT/logs\": 1 entry"};
    QTest::newRow("** spans directories")
        << QList<QByteArray>{"**/sub"}
        << QStringList{QStringLiteral("logs/sub/y"), QStringLiteral("sub/deep.log"), QStringLiteral("sub/keep2")} << 2
        << QList<QByteArray>{"exclude \"**/sub\": 2 entries"};
    // "build" is a file here: a directories-only pattern leaves it.
    QTest::newRow("directories only") << QList<QByteArray>{"**/cache/", "**/build/"}
                                      << QStringList{QStringLiteral("cache/c")} << 1
                                      << QList<QByteArray>{"exclude \"**/cache/\": 1 entry",
                                                           "exclude \"**/build/\": 0 entries"};
    // The first rule that matches takes the hit.
    QTest::newRow("several rules, in order")
        << QList<QByteArray>{"logs", "*.log", "[ck]*"}
        << QStringList{QStringLiteral("logs/x"),       QStringLiteral("logs/sub/y"), QStringLiteral("app.log"),
                       QStringLiteral("sub/deep.log"), QStringLiteral("keep.txt"),   QStringLiteral("cache/c"),
                       QStringLiteral("sub/keep2")}
        << 6
        << QList<QByteArray>{"exclude \"logs\": 1 entry", "exclude \"*.log\": 2 entries",
                             "exclude \"[ck]*\": 3 entries"};
    QTest::newRow("the root itself") << QList<QByteArray>{"ROOT"} << treeFiles.keys().replaceInStrings("r/", "") << 1
                                     << QList<QByteArray>{"exclude \"ROOT\": 1 entry"};
}

void TestCliExclude::baselineWithRules()
{
    QFETCH(QList<QByteArray>, patterns);
    QFETCH(QStringList, left);
    QFETCH(int, excluded);
    QFETCH(QList<QByteArray>, hitLines);

    TempTree tree;
    QVERIFY(tree.isValid());
    for (auto it = treeFiles.begin(); it != treeFiles.end(); ++it)
        QVERIFY(!tree.writeFile(it.key(), it.value()).isEmpty());
    const QString root = tree.path(QStringLiteral("r"));
    const QByteArray rootBytes = QFile::encodeName(root);
    patterns = withRoot(patterns, rootBytes);
    hitLines = withRoot(hitLines, rootBytes);

    QStringList expected;
    for (const QString& file : treeFiles.keys()) {
        const QString relative = file.mid(2);
        if (!left.contains(relative))
            expected << QStringLiteral("New ") + relative;
    }
    expected.sort();

    const QString db = tree.path(QStringLiteral("x.db"));
    const ProcessRun run = runCliWithBytes(QList<QByteArray>{"scan", "--db", QFile::encodeName(db), "--verbose"} +
                                           excludeArguments(patterns) + QList<QByteArray>{rootBytes});
    QVERIFY2(run.exitCode == (expected.isEmpty() ? 0 : 1), run.out + run.err);
    const QMap<QString, int> counts = summaryCounts(run.out);
    QCOMPARE(counts.value(QStringLiteral("New"), -1), int(expected.size()));
    QCOMPARE(counts.value(QStringLiteral("Skipped"), -1), 0);
    QCOMPARE(counts.value(QStringLiteral("Excluded"), -1), excluded);
    // The counts, then each rule with its hits, in the order given.
    QList<QByteArray> lines = run.out.split('\n');
    const int countsLine =
        int(std::find_if(lines.begin(), lines.end(), [](const QByteArray& line) { return line.startsWith("New: "); }) -
            lines.begin());
    QVERIFY2(countsLine < lines.size(), run.out.constData());
    QCOMPARE(lines.mid(countsLine + 1, hitLines.size()), hitLines);
    QCOMPARE(lines.mid(countsLine + 1 + hitLines.size()), QList<QByteArray>{QByteArray()});

    bool ok = false;
    QCOMPARE(storedRows(db, root, &ok), expected);
    QVERIFY(ok);

    // Without --verbose the rules' lines are not printed; the counts line is the same.
    const ProcessRun quiet = runCliWithBytes(QList<QByteArray>{"scan", "--db", QFile::encodeName(db)} +
                                             excludeArguments(patterns) + QList<QByteArray>{rootBytes});
    QVERIFY2(quiet.exitCode == 0, quiet.out + quiet.err);
    QCOMPARE(summaryCounts(quiet.out).value(QStringLiteral("Excluded"), -1), excluded);
    QVERIFY2(!quiet.out.contains("exclude \""), quiet.out.constData());
}

void TestCliExclude::excludedNeverOpened_data()
{
    QTest::addColumn<bool>("withRules");
    QTest::addColumn<int>("expected"); // the second scan's exit code
    QTest::addColumn<int>("excluded");
    // Without the rules the same tree is read, and refused: what the rules
    // spare the scan is real.
    QTest::newRow("without the rules: read and refused") << false << 1 + 32 << 0;
    QTest::newRow("with the rules: never opened") << true << 0 << 2;
}

void TestCliExclude::excludedNeverOpened()
{
    QFETCH(bool, withRules);
    QFETCH(int, expected);
    QFETCH(int, excluded);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(QStringLiteral("r/plain"), "plain").isEmpty());
    QVERIFY(!tree.makeDir(QStringLiteral("r/spool")).isEmpty());
    const QString probe = tree.writeFile(QStringLiteral("probe"), "probe");
    QVERIFY(giveToUnprivilegedUser(tree.path()));
    if (const QString why = unprivilegedRunsUnavailable(probe); !why.isEmpty())
        QSKIP(qPrintable(why));

    const QString root = tree.path(QStringLiteral("r"));
    const QString db = tree.path(QStringLiteral("u.db"));
    QStringList scan{QStringLiteral("scan"), QStringLiteral("--db"), db, QStringLiteral("--verbose")};
    if (withRules)
        scan << QStringLiteral("--exclude") << root + QStringLiteral("/spool") << QStringLiteral("--exclude")
             << QStringLiteral("*.key");
    scan << root;
    const ProcessRun baseline = runCliWith(scan, becomeUnprivileged);
    QVERIFY2(baseline.exitCode == 1, baseline.out + baseline.err);

    // New since the baseline, owned by the scanning user and closed to it: a
    // file matching the name rule, and under the excluded directory a file, a
    // directory and a FIFO.
    const auto make = [&](const QString& relative, bool directory) {
        const QString path = directory ? tree.makeDir(relative) : tree.writeFile(relative, "secret");
        const QByteArray bytes = QFile::encodeName(path);
        return !path.isEmpty() && ::chown(bytes.constData(), unprivilegedId, unprivilegedId) == 0 &&
               ::chmod(bytes.constData(), 0) == 0;
    };
    QVERIFY(make(QStringLiteral("r/host.key"), false));
    QVERIFY(make(QStringLiteral("r/spool/queued"), false));
    QVERIFY(make(QStringLiteral("r/spool/closed"), true));
    QVERIFY(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("r/spool/fifo"))).constData(), 0644) == 0);
    const auto reopen =
        qScopeGuard([&] { ::chmod(QFile::encodeName(tree.path(QStringLiteral("r/spool/closed"))).constData(), 0755); });

    const ProcessRun run = runCliWith(scan, becomeUnprivileged);
    QVERIFY2(run.exitCode == expected, run.out + run.err);
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("Excluded"), -1), excluded);
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("Unreadable"), -1), withRules ? 0 : 3);
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("Skipped"), -1), withRules ? 0 : 1);
    for (const char* said : {"cannot read", "cannot list directory", "skipped", "Unable to open"})
        QVERIFY2(run.err.contains(said) != withRules, run.err.constData());

    bool ok = false;
    const QStringList stored = storedRows(db, root, &ok);
    QVERIFY(ok);
    if (withRules)
        QCOMPARE(stored, QStringList{QStringLiteral("Match plain")});
    else
        QCOMPARE(stored, (QStringList{QStringLiteral("Match plain"), QStringLiteral("New host.key"),
                                      QStringLiteral("New spool/queued")}));
}

void TestCliExclude::ruleAddedLater_data()
{
    QTest::addColumn<QString>("change"); // "write FILE" (other content) or "remove FILE", relative to the root
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("unruled"); // the exit code of a scan without the rule afterwards

    QTest::newRow("changed file, name rule") << QStringLiteral("write app.log") << QByteArray("*.log") << 4;
    QTest::newRow("removed file, name rule") << QStringLiteral("remove app.log") << QByteArray("*.log") << 2;
    QTest::newRow("removed file, its directory excluded")
        << QStringLiteral("remove logs/x") << QByteArray("ROOT/logs") << 2;
    QTest::newRow("removed directory, excluded by a name above")
        << QStringLiteral("remove logs") << QByteArray("logs") << 2;
    QTest::newRow("changed file below a path rule")
        << QStringLiteral("write logs/sub/y") << QByteArray("ROOT/logs/**") << 4;
}

void TestCliExclude::ruleAddedLater()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, pattern);
    QFETCH(int, unruled);

    TempTree tree;
    QVERIFY(tree.isValid());
    for (auto it = treeFiles.begin(); it != treeFiles.end(); ++it)
        QVERIFY(!tree.writeFile(it.key(), it.value()).isEmpty());
    const QString root = tree.path(QStringLiteral("r"));
    const QByteArray rootBytes = QFile::encodeName(root);
    const QByteArray db = QFile::encodeName(tree.path(QStringLiteral("x.db")));
    const ProcessRun baseline = runCliWithBytes({"scan", "--db", db, rootBytes});
    QVERIFY2(baseline.exitCode == 1, baseline.out + baseline.err);
    bool ok = false;
    const QStringList before = storedRows(QString::fromUtf8(db), root, &ok);
    QVERIFY(ok);
    QCOMPARE(before.size(), treeFiles.size());

    const QStringList words = change.split(QLatin1Char(' '));
    if (words[0] == QStringLiteral("write"))
        QVERIFY(!tree.writeFile(QStringLiteral("r/") + words[1], "other content").isEmpty());
    else
        QVERIFY(QFileInfo(tree.path(QStringLiteral("r/") + words[1])).isDir()
                    ? QDir(tree.path(QStringLiteral("r/") + words[1])).removeRecursively()
                    : tree.remove(QStringLiteral("r/") + words[1]));

    // The rule leaves the record as the baseline had it: not Deleted, not
    // Match, the same digest; and says nothing of it.
    const ProcessRun ruled =
        runCliWithBytes({"scan", "--db", db, "--exclude", pattern.replace("ROOT", rootBytes), rootBytes});
    QVERIFY2(ruled.exitCode == 0, ruled.out + ruled.err);
    const QMap<QString, int> counts = summaryCounts(ruled.out);
    QCOMPARE(counts.value(QStringLiteral("Deleted"), -1), 0);
    QCOMPARE(counts.value(QStringLiteral("Changed"), -1), 0);
    QList<StatusRow> rows = statusRows(QString::fromUtf8(db), &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), treeFiles.size());
    for (const StatusRow& row : rows) {
        const QString relative = row.path.mid(root.size() + 1);
        QVERIFY2(row.digest == sha1Hex(treeFiles.value(QStringLiteral("r/") + relative)), qPrintable(relative));
        const bool touched = relative == words[1] || relative.startsWith(words[1] + QLatin1Char('/'));
        // Untouched and not excluded: seen again, Match. Excluded: still New.
        if (touched)
            QVERIFY2(row.status == QStringLiteral("New"), qPrintable(relative + QLatin1Char(' ') + row.status));
    }

    // Kept, not forgotten: without the rule the change is there to be found.
    const ProcessRun unruledRun = runCliWithBytes({"scan", "--db", db, rootBytes});
    QVERIFY2(unruledRun.exitCode == unruled, unruledRun.out + unruledRun.err);
}

void TestCliExclude::deletedRecordUnderRuleDoesNotMove()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(QStringLiteral("r/logs/old"), "moved content").isEmpty());
    const QString root = tree.path(QStringLiteral("r"));
    const QByteArray rootBytes = QFile::encodeName(root);
    const QByteArray db = QFile::encodeName(tree.path(QStringLiteral("x.db")));
    QCOMPARE(runCliWithBytes({"scan", "--db", db, rootBytes}).exitCode, 1);
    QVERIFY(tree.remove(QStringLiteral("r/logs/old")));
    QCOMPARE(runCliWithBytes({"scan", "--db", db, rootBytes}).exitCode, 2);

    // The same content appears outside the excluded directory: without the
    // rule it would be the deleted record, moved; with it, that record stays.
    QVERIFY(!tree.writeFile(QStringLiteral("r/new"), "moved content").isEmpty());
    const ProcessRun run = runCliWithBytes({"scan", "--db", db, "--exclude", rootBytes + "/logs", rootBytes});
    QVERIFY2(run.exitCode == 1, run.out + run.err);
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("Renamed"), -1), 0);
    bool ok = false;
    QCOMPARE(storedRows(QString::fromUtf8(db), root, &ok),
             (QStringList{QStringLiteral("Deleted logs/old"), QStringLiteral("New new")}));
    QVERIFY(ok);
}

void TestCliExclude::verboseEscapesPattern()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(QStringLiteral("r/plain"), "plain").isEmpty());
    const QByteArray root = QFile::encodeName(tree.path(QStringLiteral("r")));
    struct Cleanup
    {
        QByteArray directory;
        ~Cleanup() { removeContents(directory); }
    } cleanup{root};
    const QByteArray odd = root + "/\xff\x1b[2J.tmp";
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);

    const QByteArray db = QFile::encodeName(tree.path(QStringLiteral("x.db")));
    const ProcessRun run = runCliWithBytes({"scan", "--db", db, "--verbose", "--exclude", "\xff\x1b*", root});
    QVERIFY2(run.exitCode == 1, run.out + run.err);
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("Excluded"), -1), 1);
    // The pattern in the escape form, and the line marked as holding one.
    QVERIFY2(run.out.contains("\n\\exclude \"\\xff\\x1b*\": 1 entry\n"), run.out.constData());
    QVERIFY2(!run.out.contains('\x1b') && !run.out.contains('\xff'), run.out.constData());
}

void TestCliExclude::badPatterns_data()
{
    QTest::addColumn<QList<QByteArray>>("patterns");
    QTest::addColumn<QByteArray>("message"); // what standard error says, after "veska-cli: "

    QTest::newRow("empty") << QList<QByteArray>{""} << QByteArray("empty exclusion pattern\n");
    QTest::newRow("a relative path") << QList<QByteArray>{"var/log"} << QByteArray("exclusion pattern \"var/log\": ");
    QTest::newRow("a set without its end") << QList<QByteArray>{"[ab"} << QByteArray("exclusion pattern \"[ab\": ");
    QTest::newRow("a range backwards") << QList<QByteArray>{"[z-a]"} << QByteArray("exclusion pattern \"[z-a]\": ");
    QTest::newRow("two slashes") << QList<QByteArray>{"/a//b"} << QByteArray("exclusion pattern \"/a//b\": ");
    QTest::newRow("a backslash at the end") << QList<QByteArray>{"a\\"} << QByteArray("exclusion pattern \"a\\\\\": ");
    // The first bad one is named, even after a good one.
    QTest::newRow("after a good one") << QList<QByteArray>{"*.log", "x/"} << QByteArray("exclusion pattern \"x/\": ");
    QTest::newRow("bytes to escape") << QList<QByteArray>{"[\xff\x1b"}
                                     << QByteArray("exclusion pattern \"[\\xff\\x1b\": ");
}

void TestCliExclude::badPatterns()
{
    QFETCH(QList<QByteArray>, patterns);
    QFETCH(QByteArray, message);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(QStringLiteral("r/plain"), "plain").isEmpty());
    const QString db = tree.path(QStringLiteral("x.db"));
    // A root that does not exist is not even looked at: the pattern is refused first.
    const ProcessRun run =
        runCliWithBytes(QList<QByteArray>{"scan", "--db", QFile::encodeName(db)} + excludeArguments(patterns) +
                        QList<QByteArray>{QFile::encodeName(tree.path(QStringLiteral("missing")))});
    QCOMPARE(run.exitCode, 16);
    QCOMPARE(run.out, QByteArray());
    const bool escaped = message.contains('\\');
    QVERIFY2(run.err.startsWith((escaped ? "\\veska-cli: " : "veska-cli: ") + message), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(!run.err.contains('\x1b') && !run.err.contains('\xff'), run.err.constData());
    QVERIFY(!QFile::exists(db));
}

QTEST_GUILESS_MAIN(TestCliExclude)
#include "tst_cliexclude.moc"
