// veska-cli scan and the entries it does not read: special files, dangling
// links and links to directories are counted as skipped and named only when
// asked (--verbose), and dot-named entries are scanned only with --include-hidden.

#include "digests.h"
#include "processrun.h"
#include "rawnames.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

class TestCliScanSkip : public QObject
{
    Q_OBJECT

private slots:
    void countedAndNamedWhenVerbose_data();
    void countedAndNamedWhenVerbose();
    void linksAreFollowed_data();
    void linksAreFollowed();
    void manifestThatCannotBeWritten();
};

void TestCliScanSkip::countedAndNamedWhenVerbose_data()
{
    QTest::addColumn<QList<QByteArray>>("options");
    QTest::addColumn<int>("fifos");
    QTest::addColumn<int>("newFiles");
    QTest::addColumn<bool>("named");

    QTest::newRow("counted, not named") << QList<QByteArray>{} << 1 << 1 << false;
    QTest::newRow("named with --verbose") << QList<QByteArray>{"--verbose"} << 1 << 1 << true;
    // Past the 20 problems of a kind shown without asking: every one is named.
    QTest::newRow("many named with --verbose") << QList<QByteArray>{"--verbose"} << 25 << 1 << true;
    QTest::newRow("many counted, not named") << QList<QByteArray>{} << 25 << 1 << false;
    QTest::newRow("dot-named files with --include-hidden") << QList<QByteArray>{"--include-hidden"} << 1 << 3 << false;
}

void TestCliScanSkip::countedAndNamedWhenVerbose()
{
    QFETCH(QList<QByteArray>, options);
    QFETCH(int, fifos);
    QFETCH(int, newFiles);
    QFETCH(bool, named);

    TempTree tree;
    QVERIFY(tree.isValid());
    struct Cleanup
    {
        QByteArray directory;
        ~Cleanup() { removeContents(directory); }
    } cleanup{QFile::encodeName(tree.path())};
    QVERIFY(!tree.writeFile(QStringLiteral("r/plain"), "plain").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("r/.dot"), "dot").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("r/.hidden/inner"), "inner").isEmpty());
    const QByteArray root = QFile::encodeName(tree.path(QStringLiteral("r")));
    // The skipped entries: FIFOs (one named with bytes that must be escaped) and a dangling link.
    QList<QByteArray> skipped{root + "/fifo-\xff\x1b[2J", root + "/dangling"};
    for (int i = 1; i < fifos; ++i)
        skipped.append(root + "/fifo-" + QByteArray::number(i));
    for (const QByteArray& fifo : skipped) {
        if (!fifo.endsWith("/dangling"))
            QVERIFY(::mkfifo(fifo.constData(), 0644) == 0);
    }
    QVERIFY(::symlink("nowhere", (root + "/dangling").constData()) == 0);

    const ProcessRun run =
        runCliWithBytes(QList<QByteArray>{"scan", "--db", "skip.db"} + options + QList<QByteArray>{"r"}, tree.path());
    QCOMPARE(run.exitCode, 1); // New
    const QMap<QString, int> counts = summaryCounts(run.out);
    QCOMPARE(counts.value(QStringLiteral("New"), -1), newFiles);
    QCOMPARE(counts.value(QStringLiteral("Skipped"), -1), int(skipped.size()));
    QVERIFY2(run.out.endsWith(", Skipped: " + QByteArray::number(skipped.size()) + ", Excluded: 0\n"),
             run.out.constData());

    if (!named) {
        // Not even "... and N more problems": a skipped entry is no fault of the tree.
        QCOMPARE(run.err, QByteArray());
        return;
    }
    QVERIFY2(!run.err.contains("more problems"), run.err.constData());
    int lines = 0;
    for (const QByteArray& line : run.err.split('\n')) {
        if (line.contains("skipped"))
            ++lines;
    }
    QCOMPARE(lines, int(skipped.size()));
    for (const QByteArray& path : skipped) {
        const bool awkward = path.contains('\xff');
        const QByteArray shown = awkward ? root + "/fifo-\\xff\\x1b[2J" : path;
        const QByteArray line = QByteArray(awkward ? "\\" : "") + "veska-cli: skipped " + shown + ": ";
        const qsizetype at = run.err.indexOf(line);
        QVERIFY2(at == 0 || (at > 0 && run.err[at - 1] == '\n'), line.constData());
        // Then a reason, not an empty one.
        QVERIFY2(run.err.mid(at + line.size(), 1) != "\n", line.constData());
    }
    QVERIFY2(!run.err.contains('\x1b') && !run.err.contains('\xff'), run.err.constData());
}

void TestCliScanSkip::linksAreFollowed_data()
{
    QTest::addColumn<QString>("link");   // made in the tree before the scan, pointing at target
    QTest::addColumn<QString>("target"); // relative to the link's directory
    QTest::addColumn<QString>("root");   // what is scanned
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<int>("skipped");

    QTest::newRow("a root that is a link") << "rl"
                                           << "r"
                                           << "rl" << QStringList{"rl/a", "rl/sub/b"} << 0;
    QTest::newRow("a link to a file outside the root") << "r/out"
                                                       << "../outside/c"
                                                       << "r" << QStringList{"r/a", "r/out", "r/sub/b"} << 0;
    // Not followed: a link may lead anywhere, up to the system's root.
    QTest::newRow("a link to a directory outside the root, skipped") << "r/out"
                                                                     << "../outside"
                                                                     << "r" << QStringList{"r/a", "r/sub/b"} << 1;
    QTest::newRow("a hard link beside its file") << "r/hard"
                                                 << ""
                                                 << "r" << QStringList{"r/a", "r/hard", "r/sub/b"} << 0;
}

void TestCliScanSkip::linksAreFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, root);
    QFETCH(QStringList, stored);
    QFETCH(int, skipped);

    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(QStringLiteral("r/a"), "a").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("r/sub/b"), "b").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("outside/c"), "c").isEmpty());
    const QByteArray linkPath = QFile::encodeName(tree.path(link));
    if (target.isEmpty())
        QVERIFY(::link(QFile::encodeName(tree.path(QStringLiteral("r/a"))).constData(), linkPath.constData()) == 0);
    else
        QVERIFY(::symlink(QFile::encodeName(target).constData(), linkPath.constData()) == 0);

    const QString db = tree.path(QStringLiteral("links.db"));
    const ProcessRun first = runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(root)});
    QCOMPARE(first.exitCode, 1);
    QCOMPARE(summaryCounts(first.out).value(QStringLiteral("Skipped"), -1), skipped);
    bool ok = false;
    const QList<StatusRow> rows = statusRows(db, &ok);
    QVERIFY(ok);
    QStringList paths;
    for (const StatusRow& row : rows) {
        paths.append(row.path.mid(tree.path().size() + 1));
        // Each with the digest of what the path reads, through the link.
        QFile file(row.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(row.digest, sha1Hex(file.readAll()));
    }
    paths.sort();
    QCOMPARE(paths, stored);
    QCOMPARE(runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, tree.path(root)}).exitCode, 0);
}

void TestCliScanSkip::manifestThatCannotBeWritten()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(QStringLiteral("r/a"), "a").isEmpty());
    // A directory where the manifest should go: the finished draft cannot take its place.
    QVERIFY(!tree.makeDir(QStringLiteral("r/voscan.txt")).isEmpty());
    const QString db = tree.path(QStringLiteral("m.db"));
    const ProcessRun run = runCli(
        {QStringLiteral("scan"), QStringLiteral("--db"), db, QStringLiteral("--write-hash-files"), tree.path("r")});
    // New (1), and something not written as asked (32).
    QCOMPARE(run.exitCode, 33);
    QVERIFY2(run.err.contains("cannot write the manifest " + QFile::encodeName(tree.path("r/voscan.txt")) + ": " +
                              std::strerror(EISDIR)),
             run.err.constData());
    // The scan itself was recorded, and no draft is left behind.
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("New"), -1), 1);
    QCOMPARE(QDir(tree.path(QStringLiteral("r"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("a"), QStringLiteral("voscan.txt")}));
}

QTEST_GUILESS_MAIN(TestCliScanSkip)
#include "tst_cliscanskip.moc"
