/*
 * Runs the command-line program's hash command as a child process and holds it to what the
 * installed sha1sum does with the same arguments. The fixture files are written once, and the
 * later tests share that directory and only read it. Both programs start inside it, so relative
 * names resolve alike and are printed as given. No digest is spelled out here: the expected output
 * is whatever sha1sum prints. Usage errors and help are checked separately, without sha1sum.
 */
#include "processrun.h"
#include "testdata.h"
#include "temptree.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

class TestCliHash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameBytesAsSha1sum_data();
    void sameBytesAsSha1sum();
    void usage_data();
    void usage();

private:
    // Empty when no sha1sum was found; the comparison rows are then skipped, while the usage rows
    // still run.
    QString sha1sum;
    TempTree tree;
};

// Qt Test calls this before the other tests and their data functions, and runs none of them if a
// check here fails.
void TestCliHash::initTestCase()
{
    QVERIFY(tree.isValid());
    sha1sum = QStandardPaths::findExecutable(QStringLiteral("sha1sum"));
    QVERIFY(!tree.writeFile(QStringLiteral("empty"), QByteArray()).isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("abc.txt"), "abc").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("buffer.bin"), patterned(262144)).isEmpty());
    // One byte past 256 * 1024 = 262144, so a reader filling a buffer of that size needs a second
    // read for the last byte.
    QVERIFY(!tree.writeFile(QStringLiteral("buffer-plus-one.bin"), patterned(262145)).isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("with blank.txt"), "blank").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("sub/nested.txt"), "nested").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("two\nlines"), "nl").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("back\\slash"), "bs").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("carriage\rreturn"), "cr").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("-dash"), "dash").isEmpty());
}

void TestCliHash::sameBytesAsSha1sum_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    const QString absolute = tree.path(QStringLiteral("abc.txt"));
    QTest::newRow("one file") << QStringList{QStringLiteral("abc.txt")} << 0;
    QTest::newRow("several files in order") << QStringList{QStringLiteral("empty"), QStringLiteral("sub/nested.txt"),
                                                           absolute, QStringLiteral("with blank.txt")}
                                            << 0;
    QTest::newRow("around the read buffer")
        << QStringList{QStringLiteral("buffer.bin"), QStringLiteral("buffer-plus-one.bin")} << 0;
    QTest::newRow("line feed in the name") << QStringList{QStringLiteral("two\nlines")} << 0;
    QTest::newRow("backslash in the name") << QStringList{QStringLiteral("back\\slash")} << 0;
    QTest::newRow("carriage return in the name") << QStringList{QStringLiteral("carriage\rreturn")} << 0;
    // Without the "--" the leading dash would make the name read as options.
    QTest::newRow("name after --") << QStringList{QStringLiteral("--"), QStringLiteral("-dash")} << 0;
    // The good file after the missing one matters: it must still be hashed for the output to equal
    // sha1sum's, though the exit code is 1.
    QTest::newRow("missing file among good ones")
        << QStringList{QStringLiteral("abc.txt"), QStringLiteral("missing"), QStringLiteral("empty")} << 1;
    QTest::newRow("directory") << QStringList{QStringLiteral("sub"), QStringLiteral("abc.txt")} << 1;
}

void TestCliHash::sameBytesAsSha1sum()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    if (sha1sum.isEmpty())
        QSKIP("sha1sum is not installed");
    const ProcessRun ours =
        runProgram(QStringLiteral(VESKA_CLI_PATH), QStringList{QStringLiteral("hash")} + arguments, tree.path());
    const ProcessRun theirs = runProgram(sha1sum, arguments, tree.path());
    // Checked first, so a wrong expectation in the row shows up as sha1sum's result and not as a
    // fault of the hash command.
    QCOMPARE(theirs.exitCode, exitCode);
    QCOMPARE(ours.exitCode, exitCode);
    QCOMPARE(ours.out, theirs.out);
    // A failure is told on standard error, one line per file that failed.
    QCOMPARE(ours.err.count('\n'), theirs.err.count('\n'));
}

void TestCliHash::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("usageOnStdout");
    QTest::newRow("no file") << QStringList{} << 16 << false;
    // The file named here exists, so only the option can cause the refusal.
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fast"), QStringLiteral("abc.txt")} << 16 << false;
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << true;
}

void TestCliHash::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, usageOnStdout);
    const ProcessRun ours =
        runProgram(QStringLiteral(VESKA_CLI_PATH), QStringList{QStringLiteral("hash")} + arguments, tree.path());
    QCOMPARE(ours.exitCode, exitCode);
    QCOMPARE(ours.out.contains("Usage: veska-cli hash"), usageOnStdout);
    // The usage text must appear on exactly one stream: standard output when asked for, standard
    // error when refused.
    QCOMPARE(ours.err.contains("Usage: veska-cli hash"), !usageOnStdout);
}

QTEST_GUILESS_MAIN(TestCliHash)
#include "tst_clihash.moc"
