// What veska-cli writes: a standard output that cannot take it ends the command
// with a message and a failing code, and nothing stored in a database reaches
// the output raw, whoever wrote the database.

#include "processrun.h"
#include "rawdatabase.h"
#include "temptree.h"

#include "sign/keyfile.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// A status word, digest or time that someone wrote into the database by hand:
// a line feed to forge a row and an escape sequence to clear the terminal.
const char forged[] = "0000\nMatch\t0000\t\t/etc/forged\x1b[2J";

// Runs veska-cli with its standard output going to a device that is always full.
ProcessRun runToFullDevice(const QStringList& arguments, const QString& workingDirectory)
{
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    return runProcess(process, QStringLiteral(VESKA_CLI_PATH), arguments, workingDirectory);
}

// Whether text holds no byte that drives a terminal or breaks a line, but the
// line feeds and tabs that separate lines and columns.
bool onlyPrintable(const QByteArray& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

} // namespace

class TestCliOutputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void fullStandardOutputFails_data();
    void fullStandardOutputFails();
    void storedTextIsEscaped_data();
    void storedTextIsEscaped();

private:
    QString dbPath() const { return tree.path(QStringLiteral("veska.db")); }

    TempTree tree;
};

void TestCliOutputs::initTestCase()
{
    QVERIFY(tree.isValid());
    QVERIFY(!tree.writeFile(QStringLiteral("files/a.txt"), "alpha\n").isEmpty());
    QVERIFY(!tree.writeFile(QStringLiteral("files/b.txt"), "bravo\n").isEmpty());
    // The roots stored as the baseline's set, for rules to list.
    const ProcessRun scan = runCli(
        {QStringLiteral("scan"), QStringLiteral("--db"), dbPath(), QStringLiteral("--set-roots"), tree.path("files")});
    QCOMPARE(scan.exitCode, 1);
    // A module for pe-dump, so that it has something to write.
    QFile source(QStringLiteral(VESKA_SOURCE_DIR "/tests/fileinfo/fixtures/hello32.exe"));
    if (source.exists())
        QVERIFY(source.copy(tree.path(QStringLiteral("hello32.exe"))));
    // A key pair, for key fingerprint to name.
    signing::Passphrase passphrase;
    passphrase.assign("pass phrase", 11);
    const signing::KeyError made = signing::generateKeyFiles(QFile::encodeName(tree.path("key")).toStdString(),
                                                             QFile::encodeName(tree.path("key.pub")).toStdString(),
                                                             passphrase, signing::minimumKdfLimits());
    QVERIFY2(!made, made.message.c_str());
}

void TestCliOutputs::fullStandardOutputFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    const QString db = dbPath();
    const QString file = tree.path(QStringLiteral("files/a.txt"));
    QTest::newRow("status") << QStringList{"status", "--db", db} << 1;
    QTest::newRow("status --json") << QStringList{"status", "--db", db, "--json"} << 1;
    QTest::newRow("details") << QStringList{"details", "--db", db, file} << 1;
    QTest::newRow("history") << QStringList{"history", "--db", db} << 1;
    QTest::newRow("hosts") << QStringList{"hosts", "--db", db} << 1;
    QTest::newRow("hash") << QStringList{"hash", file} << 1;
    QTest::newRow("rules") << QStringList{"rules", "--db", db} << 1;
    QTest::newRow("rules --test") << QStringList{"rules", "--db", db, "--test", file} << 1;
    // The scan's findings stay in its code; the failed write adds 32.
    QTest::newRow("scan, nothing changed") << QStringList{"scan", "--db", db, tree.path("files")} << 32;
    QTest::newRow("scan, a new file") << QStringList{"scan", "--db", tree.path("other.db"), tree.path("files")} << 33;
    QTest::newRow("key fingerprint") << QStringList{"key", "fingerprint", tree.path("key.pub")} << 1;
    if (QFile::exists(tree.path(QStringLiteral("hello32.exe"))))
        QTest::newRow("pe-dump") << QStringList{"pe-dump", tree.path("hello32.exe")} << 1;
}

void TestCliOutputs::fullStandardOutputFails()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const ProcessRun run = runToFullDevice(arguments, tree.path());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains("veska-cli: cannot write standard output: No space left on device"), run.err);
    // Said once, however many writes failed.
    QCOMPARE(run.err.count("cannot write standard output"), 1);
}

void TestCliOutputs::storedTextIsEscaped_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("arguments");
    const QString db = dbPath();
    const QString literal = QStringLiteral("'") + QString::fromLatin1(forged) + QStringLiteral("'");
    QTest::newRow("status: digest") << QStringLiteral("UPDATE hashes SET hash = %1;").arg(literal)
                                    << QStringList{"status", "--db", db};
    QTest::newRow("status: previous digest")
        << QStringLiteral("UPDATE files SET PreviousHash = %1;").arg(literal) << QStringList{"status", "--db", db};
    QTest::newRow("history: digest and action time")
        << QStringLiteral("UPDATE historys SET hash = %1, old_hash = %1, datetime = %1;").arg(literal)
        << QStringList{"history", "--db", db};
    QTest::newRow("history: action") << QStringLiteral("UPDATE actions SET action = %1;").arg(literal)
                                     << QStringList{"history", "--db", db};
    QTest::newRow("details: a property") << QStringLiteral("UPDATE files SET CompanyName = %1;").arg(literal)
                                         << QStringList{"details", "--db", db, tree.path("files/a.txt")};
    QTest::newRow("hosts: the latest scan") << QStringLiteral("UPDATE scans SET started = %1, state = %1;").arg(literal)
                                            << QStringList{"hosts", "--db", db};
    QTest::newRow("rules: a stored root")
        << QStringLiteral("UPDATE baselineset SET value = CAST(%1 AS BLOB);").arg(literal)
        << QStringList{"rules", "--db", db};
}

void TestCliOutputs::storedTextIsEscaped()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, arguments);
    // Each row spoils its own copy of the baseline.
    const QString copy = tree.path(QStringLiteral("spoiled.db"));
    QFile::remove(copy);
    QVERIFY(QFile::copy(dbPath(), copy));
    arguments.replaceInStrings(dbPath(), copy);
    {
        RawDatabase raw(copy);
        QCOMPARE(raw.exec(sql.toStdString()), SQLITE_OK);
    }
    const ProcessRun clean = runCli(QStringList(arguments).replaceInStrings(copy, dbPath()), tree.path());
    const ProcessRun run = runCli(arguments, tree.path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(onlyPrintable(run.out), run.out);
    // As many lines as without the forged text: nothing was added.
    QCOMPARE(run.out.count('\n'), clean.out.count('\n'));
    QVERIFY2(!run.out.contains("\n/etc/forged") && !run.out.contains("\nMatch\t"), run.out);
    // The forged text is there, escaped, on a line marked as holding escapes.
    QVERIFY2(run.out.contains("0000\\nMatch\\t0000\\t\\t/etc/forged\\x1b[2J"), run.out);
    bool marked = false;
    for (const QByteArray& line : run.out.split('\n'))
        marked = marked || (line.contains("\\x1b[2J") && line.startsWith('\\'));
    QVERIFY2(marked, run.out);
}

QTEST_GUILESS_MAIN(TestCliOutputs)
#include "tst_clioutputs.moc"
