// veska-cli scan and the entries it does not read: special files and dangling
// links are counted as skipped and named only when asked (--verbose), and
// dot-named entries are scanned only with --include-hidden.

#include "processrun.h"
#include "rawnames.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestCliScanSkip : public QObject
{
    Q_OBJECT

private slots:
    void countedAndNamedWhenVerbose_data();
    void countedAndNamedWhenVerbose();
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
    QVERIFY2(run.out.endsWith(", Skipped: " + QByteArray::number(skipped.size()) + '\n'), run.out.constData());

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

QTEST_GUILESS_MAIN(TestCliScanSkip)
#include "tst_cliscanskip.moc"
