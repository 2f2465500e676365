// The baseline's own roots, rules and walk options: scan --set-roots stores
// them, a scan without roots repeats them, a scan with roots of its own leaves
// them alone, and veska-cli rules lists them and tests paths on them.

#include "processrun.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QFile>
#include <QtTest>

namespace {

QStringList scanArgs(const QString& db, const QStringList& more)
{
    return QStringList{QStringLiteral("scan"), QStringLiteral("--db"), db} + more;
}

// The stored rows as "status path-below-base", sorted; ok false when status failed.
QStringList storedRows(const QString& db, const QString& base, bool* ok)
{
    QStringList rows;
    // The extra 1 drops the slash after the base: with base /tmp/x, /tmp/x/r/a becomes r/a.
    // Sorting the finished texts puts status before path, so expected lists name the Match rows
    // before the New ones.
    for (const StatusRow& row : statusRows(db, ok))
        rows << row.status + QLatin1Char(' ') + row.path.mid(base.size() + 1);
    rows.sort();
    return rows;
}

// What `rules` prints for the set, ROOT standing for the tree's own path.
QByteArray rulesListing(const QString& db, const QString& base, int* exitCode)
{
    const ProcessRun run = runCli({QStringLiteral("rules"), QStringLiteral("--db"), db});
    *exitCode = run.exitCode;
    // The temporary path differs from run to run; with it replaced, the listing can be compared
    // with fixed bytes.
    return QByteArray(run.out).replace(base.toUtf8(), "ROOT");
}

} // namespace

// Each test has a tree and a database of its own, and the commands it runs share state through
// that database file alone, as each is a new process. What a scan stored is read back through
// veska-cli rules.
class TestCliRules : public QObject
{
    Q_OBJECT

private slots:
    void scanWithoutRootsRepeatsTheSet();
    void oneOffScanLeavesTheSet();
    void nothingStored_data();
    void nothingStored();
    void testPaths_data();
    void testPaths();
};

// Stored from a relative root, the set is kept as an absolute path with its
// pattern and option; a scan without roots, from another directory, walks the
// same tree the same way.
void TestCliRules::scanWithoutRootsRepeatsTheSet()
{
    TempTree tree;
    tree.writeFile(QStringLiteral("r/keep.txt"), "keep");
    tree.writeFile(QStringLiteral("r/app.log"), "log");
    tree.writeFile(QStringLiteral("r/.hidden"), "hidden");
    const QString db = tree.path(QStringLiteral("set.db"));
    // Started in the tree, so that the relative root r resolves there. keep.txt and .hidden are
    // New and app.log is excluded, hence exit code 1.
    const ProcessRun set =
        runCli(scanArgs(db, {QStringLiteral("--set-roots"), QStringLiteral("--exclude"), QStringLiteral("*.log"),
                             QStringLiteral("--include-hidden"), QStringLiteral("r")}),
               tree.path());
    QCOMPARE(set.exitCode, 1);
    int code = -1;
    QCOMPARE(rulesListing(db, tree.path(), &code),
             QByteArray("root\tROOT/r\nexclude\t*.log\noption\tinclude-hidden\n"));
    QCOMPARE(code, 0);

    tree.writeFile(QStringLiteral("r/new.log"), "new log");
    tree.writeFile(QStringLiteral("r/.also"), "also hidden");
    tree.writeFile(QStringLiteral("r/sub/n.txt"), "n");
    // Seen from r/sub, a root stored as plain r would mean r/sub/r, which does not exist. Finding
    // the right tree shows that the absolute path was kept.
    const ProcessRun again = runCli(scanArgs(db, {}), tree.path(QStringLiteral("r/sub")));
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.out.contains("in: " + tree.path(QStringLiteral("r")).toUtf8() + "\n"), again.out.constData());
    const QMap<QString, int> counts = summaryCounts(again.out);
    // New are .also and sub/n.txt, Match are keep.txt and .hidden, Excluded are app.log and
    // new.log, so the stored option and pattern also apply to files that came later. The fallback
    // -1 keeps a missing count from passing as a zero.
    QCOMPARE(counts.value(QStringLiteral("New"), -1), 2);
    QCOMPARE(counts.value(QStringLiteral("Match"), -1), 2);
    QCOMPARE(counts.value(QStringLiteral("Excluded"), -1), 2);
    bool ok = false;
    QCOMPARE(storedRows(db, tree.path(), &ok),
             (QStringList{QStringLiteral("Match r/.hidden"), QStringLiteral("Match r/keep.txt"),
                          QStringLiteral("New r/.also"), QStringLiteral("New r/sub/n.txt")}));
    QVERIFY(ok);
    // Storing a set again replaces it whole.
    QCOMPARE(runCli(scanArgs(db, {QStringLiteral("--set-roots"), tree.path(QStringLiteral("r/sub"))})).exitCode, 0);
    // Pattern and option are gone, because the second --set-roots gave none. That scan exits with
    // 0: n.txt matches, and files outside the new root are not taken for deleted.
    QCOMPARE(rulesListing(db, tree.path(), &code), QByteArray("root\tROOT/r/sub\n"));
}

// Roots or rules given to one scan serve that scan only.
void TestCliRules::oneOffScanLeavesTheSet()
{
    TempTree tree;
    tree.writeFile(QStringLiteral("r/keep.txt"), "keep");
    tree.writeFile(QStringLiteral("r/skip.log"), "log");
    tree.writeFile(QStringLiteral("other/o.txt"), "other");
    const QString db = tree.path(QStringLiteral("set.db"));
    QCOMPARE(runCli(scanArgs(db, {QStringLiteral("--set-roots"), QStringLiteral("--exclude"), QStringLiteral("*.log"),
                                  QStringLiteral("--one-file-system"), tree.path(QStringLiteral("r"))}))
                 .exitCode,
             1);
    int code = -1;
    const QByteArray stored = rulesListing(db, tree.path(), &code);
    QCOMPARE(stored, QByteArray("root\tROOT/r\nexclude\t*.log\noption\tone-file-system\n"));

    // This scan differs from the set in root, pattern and option, so a leak of any of the three
    // would show in the listing.
    const ProcessRun oneOff =
        runCli(scanArgs(db, {QStringLiteral("--exclude"), QStringLiteral("*.md"), QStringLiteral("--include-hidden"),
                             tree.path(QStringLiteral("other"))}));
    QCOMPARE(oneOff.exitCode, 1);
    QCOMPARE(rulesListing(db, tree.path(), &code), stored);
    // Rules given without roots add to the stored ones for this scan only.
    tree.writeFile(QStringLiteral("r/new.txt"), "new");
    const ProcessRun added =
        runCli(scanArgs(db, {QStringLiteral("--exclude"), QStringLiteral("new.txt"), QStringLiteral("--verbose")}));
    // Exit code 0 although new.txt has no record yet: an excluded file does not count as New. The
    // 2 excluded are skip.log by the stored pattern and new.txt by the added one.
    QCOMPARE(added.exitCode, 0);
    QCOMPARE(summaryCounts(added.out).value(QStringLiteral("Excluded"), -1), 2);
    QVERIFY2(added.out.contains("exclude \"*.log\": 1 entry\nexclude \"new.txt\": 1 entry\n"), added.out.constData());
    QCOMPARE(rulesListing(db, tree.path(), &code), stored);
    // The stored set alone finds the file the one-off rule left out.
    const ProcessRun plain = runCli(scanArgs(db, {}));
    QCOMPARE(plain.exitCode, 1);
    QCOMPARE(summaryCounts(plain.out).value(QStringLiteral("New"), -1), 1);
}

void TestCliRules::nothingStored_data()
{
    QTest::addColumn<QString>("setup"); // "none", or "scan": a one-off scan made the database
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    // The one row without an earlier scan: here the refusal must also leave no database file
    // behind.
    QTest::newRow("scan, no database file")
        << QStringLiteral("none") << QStringList{QStringLiteral("scan")} << QByteArray("no roots stored");
    QTest::newRow("scan, a database without a set")
        << QStringLiteral("scan") << QStringList{QStringLiteral("scan")} << QByteArray("no roots stored");
    QTest::newRow("scan --set-roots without directories")
        << QStringLiteral("scan") << QStringList{QStringLiteral("scan"), QStringLiteral("--set-roots")}
        << QByteArray("--set-roots needs at least one directory");
    QTest::newRow("rules --test without a set")
        << QStringLiteral("scan") << QStringList{QStringLiteral("rules"), QStringLiteral("--test"), QStringLiteral("/")}
        << QByteArray("no roots stored");
    // The test appends --db after these arguments, so --test is followed by an option and gets no
    // path.
    QTest::newRow("rules --test without paths")
        << QStringLiteral("scan") << QStringList{QStringLiteral("rules"), QStringLiteral("--test")}
        << QByteArray("needs at least one path");
}

void TestCliRules::nothingStored()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    TempTree tree;
    tree.writeFile(QStringLiteral("r/a"), "a");
    const QString db = tree.path(QStringLiteral("set.db"));
    // A scan with roots but without --set-roots makes a database that holds records and no stored
    // set.
    if (setup == QLatin1String("scan"))
        QCOMPARE(runCli(scanArgs(db, {tree.path(QStringLiteral("r"))})).exitCode, 1);
    // If the file cannot be read, the text "unreadable" takes its place. No database file equals
    // it, so the comparison at the end fails instead of passing on two empty arrays.
    const QByteArray before = setup == QLatin1String("scan") ? [&] {
        QFile file(db);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
    }()
                                                             : QByteArray();
    const ProcessRun run = runCli(arguments + QStringList{QStringLiteral("--db"), db});
    QCOMPARE(run.exitCode, 16);
    QVERIFY2(run.err.contains(message), run.err.constData());
    // An empty map means that no summary was printed: the command was refused before a scan began.
    QCOMPARE(summaryCounts(run.out).size(), 0);
    // Refused before anything was written: no file made, none changed.
    if (setup == QLatin1String("none")) {
        QVERIFY(!QFile::exists(db));
    } else {
        QFile file(db);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == before);
    }
}

// Apart from r/keep.txt and its directory, the paths below the tree are not created. The verdicts
// thus have to come from the stored rules and the path text, not from what is on disk.
void TestCliRules::testPaths_data()
{
    QTest::addColumn<QString>("path"); // below the tree; "/..." as it stands
    QTest::addColumn<QByteArray>("verdict");
    QTest::newRow("a watched file") << QStringLiteral("r/keep.txt") << QByteArray("watched");
    QTest::newRow("the root itself") << QStringLiteral("r") << QByteArray("watched");
    QTest::newRow("a name pattern") << QStringLiteral("r/sub/x.log") << QByteArray("excluded by \"*.log\"");
    QTest::newRow("below an excluded directory")
        << QStringLiteral("r/cache/deep/f") << QByteArray("excluded by \"/ROOT/r/cache\"");
    QTest::newRow("a dot-named entry, hidden not included")
        << QStringLiteral("r/.git/config")
        << QByteArray("not watched: a dot-named entry, and hidden entries are not included");
    // rr begins with the text of the root r, so a plain prefix comparison would call it watched.
    // The match has to end at a path separator.
    QTest::newRow("beside the root, sharing its start") << QStringLiteral("rr/f") << QByteArray("outside every root");
    QTest::newRow("outside every root") << QStringLiteral("/") << QByteArray("outside every root");
    QTest::newRow("a name that could forge a line") << QStringLiteral("r/a\nb") << QByteArray("watched");
}

void TestCliRules::testPaths()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, verdict);
    TempTree tree;
    tree.writeFile(QStringLiteral("r/keep.txt"), "keep");
    const QString db = tree.path(QStringLiteral("set.db"));
    const QString cache = tree.path(QStringLiteral("r/cache"));
    QCOMPARE(runCli(scanArgs(db, {QStringLiteral("--set-roots"), QStringLiteral("--exclude"), QStringLiteral("*.log"),
                                  QStringLiteral("--exclude"), cache, tree.path(QStringLiteral("r"))}))
                 .exitCode,
             1);
    // The output must show the absolute path, although the command is given a form such as
    // ./r/keep.txt.
    const QString given = path.startsWith(QLatin1Char('/')) ? path : tree.path(path);
    // Relative paths are taken from the working directory.
    const ProcessRun run = runCli({QStringLiteral("rules"), QStringLiteral("--db"), db, QStringLiteral("--test"),
                                   path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("./") + path},
                                  tree.path());
    // The exit code is 0 for every verdict, "outside every root" included: the command answers a
    // question, and no answer counts as a failure.
    QCOMPARE(run.exitCode, 0);
    // The marker takes in the leading slash because the tree's path starts with one: /ROOT/r/cache
    // becomes /tmp/x/r/cache, not //tmp/x/r/cache.
    const QByteArray expected = QByteArray(verdict).replace("/ROOT", tree.path().toUtf8());
    QByteArray line = run.out;
    QVERIFY2(line.endsWith("\t" + expected + "\n"), line.constData());
    // One line per path, whatever the name holds.
    QCOMPARE(line.count('\n'), 1);
    // A raw newline would make the second half of the name read as a line of its own, so that path
    // must not appear as given; what it looks like instead is left open. Other paths start the
    // line unchanged, with a tab after them.
    if (given.contains(QLatin1Char('\n')))
        QVERIFY(!line.contains(given.toUtf8()));
    else
        QVERIFY(line.startsWith(given.toUtf8() + "\t"));
}

QTEST_GUILESS_MAIN(TestCliRules)
#include "tst_clirules.moc"
