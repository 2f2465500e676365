// veska-cli pe-dump: the dump of a file on standard output, and the exit codes
// for a file that is no PE image, cannot be read, or bad usage.

#include "processrun.h"
#include "fileinfo/cofffile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString fixtures = QStringLiteral(VESKA_SOURCE_DIR "/tests/fileinfo/fixtures/");

ProcessRun runCliInUtc(const QStringList& arguments)
{
    // Time stamps in the dump are local times: pin them for the expectations.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    return runCli(arguments, QString(), environment);
}

} // namespace

class TestCOFFCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dumpsFixtures_data();
    void dumpsFixtures();
    void notAPEImage_data();
    void notAPEImage();
    void unreadableFile();
    void usage_data();
    void usage();
    void help();
};

void TestCOFFCli::initTestCase()
{
    qputenv("TZ", "UTC");
    tzset();
}

void TestCOFFCli::dumpsFixtures_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("32-bit exe") << "hello32.exe";
    QTest::newRow("64-bit exe") << "hello64.exe";
    QTest::newRow("dll") << "exports32.dll";
    QTest::newRow("compact dll") << "compact32.dll";
}

void TestCOFFCli::dumpsFixtures()
{
    QFETCH(QString, name);
    const ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), fixtures + name});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());

    // The command prints exactly the record's own dump.
    QFile file(fixtures + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    COFFFile record(name.toStdString());
    QCOMPARE(record.parse(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size())), 1);
    std::FILE* sink = std::tmpfile();
    QVERIFY(sink);
    record.print(sink);
    std::rewind(sink);
    QByteArray expected;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, sink)) > 0)
        expected.append(buffer, qsizetype(got));
    std::fclose(sink);
    QVERIFY(expected.startsWith("File Header\n"));
    QCOMPARE(run.out, expected);
}

void TestCOFFCli::notAPEImage_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("text file") << QByteArray("just some text, long enough to hold an e_lfanew field somewhere\n");
    QByteArray mz(0x80, '\0');
    mz[0] = 'M';
    mz[1] = 'Z';
    mz[0x3C] = 0x40;
    QTest::newRow("MZ without PE") << mz;
}

void TestCOFFCli::notAPEImage()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fake.exe"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), path});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "not a PE image: " + path.toLocal8Bit() + "\n");
    QVERIFY(run.out.isEmpty());
}

void TestCOFFCli::unreadableFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.exe"));
    ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), missing});
    QCOMPARE(run.exitCode, 17);
    QVERIFY2(run.err.contains(missing.toLocal8Bit()), run.err.constData());
    QVERIFY2(run.err.contains("No such file"), run.err.constData());
    QVERIFY(run.out.isEmpty());

    run = runCliInUtc({QStringLiteral("pe-dump"), dir.path()});
    QCOMPARE(run.exitCode, 17);
    QVERIFY2(run.err.contains("Is a directory"), run.err.constData());
}

void TestCOFFCli::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no file") << QStringList{QStringLiteral("pe-dump")};
    QTest::newRow("two files") << QStringList{QStringLiteral("pe-dump"), QStringLiteral("a.exe"),
                                              QStringLiteral("b.exe")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("pe-dump"), QStringLiteral("--bogus"),
                                                   QStringLiteral("a.exe")};
}

void TestCOFFCli::usage()
{
    QFETCH(QStringList, arguments);
    const ProcessRun run = runCliInUtc(arguments);
    QCOMPARE(run.exitCode, 16);
    QVERIFY(!run.err.isEmpty());
    QVERIFY(run.out.isEmpty());
}

void TestCOFFCli::help()
{
    const ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("FILE"), run.out.constData());
    const ProcessRun list = runCliInUtc({QStringLiteral("--help")});
    QVERIFY(list.out.contains("pe-dump"));
}

QTEST_GUILESS_MAIN(TestCOFFCli)
#include "tst_coffcli.moc"
