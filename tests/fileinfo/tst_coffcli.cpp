// veska-cli pe-dump: the dump of a file on standard output, and the exit codes
// for a file that is no PE image, cannot be read, or bad usage; devices, FIFOs
// and sockets refused unread, large files decided by their headers alone.

#include "processrun.h"
#include "temptree.h"
#include "fileinfo/cofffile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Ends in a slash so that a bare file name can be appended. The path is built into the binary
// through VESKA_SOURCE_DIR, so the tests do not depend on the working directory.
const QString fixtures = QStringLiteral(VESKA_SOURCE_DIR "/tests/fileinfo/fixtures/");

// Reads a whole fixture. A file that cannot be opened gives an empty array instead of a failure,
// and cutInsideNTHeaders_data() checks the size before it reads fields out of the result.
QByteArray fixture(const QString& name)
{
    QFile file(fixtures + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads a little-endian 32-bit value by shifting in the highest byte first: 80 00 00 00 gives
// 0x80. The caller must leave four bytes from offset on. The cast to unsigned char keeps bytes of
// 0x80 and above from being sign-extended over the rest of the value.
std::uint32_t get32(const QByteArray& bytes, int offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// A DOS header: "MZ" and e_lfanew.
QByteArray dosHeader(std::uint32_t lfanew)
{
    // 0x40 bytes is the whole DOS header; e_lfanew is its last field, at 0x3C to 0x3F.
    QByteArray bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Stores the low byte first, so 0x80000000 becomes 00 00 00 80, the order get32() reads back.
    for (int i = 0; i < 4; ++i)
        bytes[0x3C + i] = static_cast<char>(lfanew >> (8 * i));
    return bytes;
}

// A socket file at path, left behind once the socket is closed.
bool makeSocketFile(const QByteArray& path)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Uses >= because sun_path also needs a terminating zero, which the memset above has already
    // put there. A longer path is refused instead of cut, since a cut one would create the socket
    // somewhere else.
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // bind() is what creates the file. Nothing listens on it, and closing the descriptor does not
    // unlink it, so the file stays until its directory is removed.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Runs the program with the caller's environment plus TZ=UTC. The child formats its own time
// stamps, so the zone has to reach it this way; initTestCase() sets the same zone for the dump
// made inside this process.
ProcessRun runCliInUtc(const QStringList& arguments)
{
    // Time stamps in the dump are local times: pin them for the expectations.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    return runCli(arguments, QString(), environment);
}

} // namespace

// The class is defined in a .cpp file, so the moc output has to be included at the end of that
// file for the Q_OBJECT code to be built.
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
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void largeSparseFiles_data();
    void largeSparseFiles();
    void cutInsideNTHeaders_data();
    void cutInsideNTHeaders();
    void usage_data();
    void usage();
    void help();
};

void TestCOFFCli::initTestCase()
{
    // dumpsFixtures() also prints a record in this process and compares the two texts, so both
    // sides must use one time zone. tzset() makes the C library take up the changed variable.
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

// Runs the command on a fixture, then parses and prints the same bytes in this process and expects
// identical output. The wording of the dump is therefore not checked here, only that the command
// adds and loses nothing.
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
    // print() writes to a C stream, so a temporary file collects the text. It must be rewound
    // before reading, because writing leaves the position at the end.
    std::FILE* sink = std::tmpfile();
    QVERIFY(sink);
    record.print(sink);
    std::rewind(sink);
    QByteArray expected;
    char buffer[4096];
    std::size_t got;
    // Appends by the count fread() returned, so a short last block adds no stale buffer bytes.
    while ((got = std::fread(buffer, 1, sizeof buffer, sink)) > 0)
        expected.append(buffer, qsizetype(got));
    std::fclose(sink);
    // Without this check, two empty dumps would compare equal and the test would pass.
    QVERIFY(expected.startsWith("File Header\n"));
    QCOMPARE(run.out, expected);
}

void TestCOFFCli::notAPEImage_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    // Exactly 64 bytes, the size of a DOS header, so the e_lfanew position is filled with text
    // ("ere" and the line feed). Only the missing "MZ" tells that this is no image.
    QTest::newRow("text file") << QByteArray("just some text, long enough to hold an e_lfanew field somewhere\n");
    // e_lfanew is 0x40, well inside the 0x80 bytes, but zeros stand there instead of the PE
    // signature.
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
    // Closing writes out QFile's buffer; the child process would otherwise find an empty or
    // partial file.
    file.close();
    const ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), path});
    // Exit code 1 means the file was read and is no PE image; 17 is used when it cannot be read or
    // is refused. This message also has no "veska-cli: " prefix, unlike the refusals below.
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

    // A directory exists but cannot be read as a file, so it gives the same exit code as a missing
    // path, with a different reason.
    run = runCliInUtc({QStringLiteral("pe-dump"), dir.path()});
    QCOMPARE(run.exitCode, 17);
    QVERIFY2(run.err.contains("Is a directory"), run.err.constData());
}

void TestCOFFCli::refusesWhatIsNoRegularFile_data()
{
    // What to make at the path given to pe-dump, and what the refusal names.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QByteArray>("named");
    QTest::newRow("/dev/zero, a device that never ends") << "device" << false << QByteArray("a character device");
    // The path given is the link, and the message has to name both the link and what it leads to.
    QTest::newRow("link to /dev/zero") << "device" << true << QByteArray("a symbolic link to a character device");
    // No writer ever opens it: a blocking open or read would wait forever.
    QTest::newRow("FIFO without a writer") << "fifo" << false << QByteArray("a FIFO (named pipe)");
    QTest::newRow("link to a FIFO") << "fifo" << true << QByteArray("a symbolic link to a FIFO (named pipe)");
    QTest::newRow("socket") << "socket" << false << QByteArray("a socket");
}

void TestCOFFCli::refusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, throughLink);
    QFETCH(QByteArray, named);
    TempTree tree;
    QVERIFY(tree.isValid());
    QString target;
    if (kind == QLatin1String("device")) {
        target = QStringLiteral("/dev/zero");
        struct stat info;
        // The expected message says "a character device", so the row only makes sense where
        // /dev/zero really is one; elsewhere it is skipped, not failed.
        if (::stat("/dev/zero", &info) != 0 || !S_ISCHR(info.st_mode))
            QSKIP("no /dev/zero here");
    } else if (kind == QLatin1String("fifo")) {
        target = tree.path(QStringLiteral("pipe.exe"));
        // Mode 0600 lets the owner open the FIFO, so the refusal must come from the kind of file
        // and not from its permissions.
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else {
        target = tree.path(QStringLiteral("socket.exe"));
        QVERIFY(makeSocketFile(QFile::encodeName(target)));
    }
    QString path = target;
    if (throughLink) {
        path = tree.path(QStringLiteral("link.exe"));
        QVERIFY(QFile::link(target, path));
    }

    const ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), path});
    QCOMPARE(run.exitCode, 17);
    // Compares the whole message, so it must show the path as given on the command line, not the
    // target of the link.
    QCOMPARE(run.err, "veska-cli: cannot read " + path.toLocal8Bit() + ": it is " + named + ", not a regular file\n");
    QVERIFY(run.out.isEmpty());
}

void TestCOFFCli::largeSparseFiles_data()
{
    // Sparse files (ftruncate past the written bytes), so no disk space is used:
    // the bytes at the start, more bytes at farOffset (when not negative), and the size.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("farOffset");
    QTest::addColumn<QByteArray>("far");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Above the signed 32-bit limit of 2147483647 but below 4294967296. The offset 0x80000000
    // therefore lies inside the file, while 0xFFFFFF00 lies past its end.
    const qint64 threeGB = Q_INT64_C(3000000000);
    const qint64 oneGiB = Q_INT64_C(1) << 30;
    // %1 is filled with the file's path in largeSparseFiles(), because the temporary directory
    // does not exist yet when the rows are made.
    const QString notPE = QStringLiteral("not a PE image: %1\n");
    const QString tooLarge = QStringLiteral("veska-cli: %1 is larger than 1 GiB; not dumped\n");

    QTest::newRow("3 GB of zeros") << QByteArray() << qint64(-1) << QByteArray() << threeGB << 1 << notPE;
    QTest::newRow("3 GB with e_lfanew past the end")
        << dosHeader(0xFFFFFF00u) << qint64(-1) << QByteArray() << threeGB << 1 << notPE;
    QTest::newRow("3 GB with no signature at e_lfanew")
        << dosHeader(0x40) << qint64(-1) << QByteArray() << threeGB << 1 << notPE;

    const QByteArray hello = fixture(QStringLiteral("hello32.exe"));
    // The smallest size over the limit, 1073741825 bytes. The image is a real one, so size alone
    // causes the refusal.
    QTest::newRow("PE image padded to 1 GiB and a byte")
        << hello << qint64(-1) << QByteArray() << oneGiB + 1 << 17 << tooLarge;
    QTest::newRow("PE image padded to 3 GB") << hello << qint64(-1) << QByteArray() << threeGB << 17 << tooLarge;
    // The NT headers are looked for where e_lfanew points, not in the first bytes only.
    const std::uint32_t lfanew = get32(hello, 0x3C);
    // 248 bytes: the signature (4), the file header (20) and the 0xE0-byte optional header of
    // hello32.exe.
    const QByteArray ntHeaders = hello.mid(lfanew, 24 + 0xE0);
    QTest::newRow("3 GB with the NT headers 2 GiB in")
        << dosHeader(0x80000000u) << qint64(0x80000000) << ntHeaders << threeGB << 17 << tooLarge;
    // The file ends 100 bytes into the 248-byte NT headers. It is also larger than 1 GiB, yet "not
    // a PE image" is expected: the headers are judged before the size.
    QTest::newRow("3 GB with the NT headers 2 GiB in, cut by the end")
        << dosHeader(0x80000000u) << qint64(0x80000000) << ntHeaders.left(100) << qint64(0x80000000) + 100 << 1
        << notPE;
}

void TestCOFFCli::largeSparseFiles()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, farOffset);
    QFETCH(QByteArray, far);
    QFETCH(qint64, size);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString path = tree.path(QStringLiteral("large.exe"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(head), head.size());
    if (farOffset >= 0) {
        // Seeking past the end and writing there leaves a hole, so the 2 GiB in between take no
        // disk space.
        QVERIFY(file.seek(farOffset));
        QCOMPARE(file.write(far), far.size());
    }
    // ftruncate() works on the descriptor and knows nothing of QFile's buffer, so the buffered
    // bytes have to be written before the size is set.
    QVERIFY(file.flush());
    QVERIFY2(::ftruncate(file.handle(), size) == 0, std::strerror(errno));
    file.close();
    // Confirms the set-up: a file of another size could give the expected exit code for the wrong
    // reason.
    QCOMPARE(QFileInfo(path).size(), size);

    const ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), path});
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err, message.arg(path).toLocal8Bit());
    QVERIFY(run.out.isEmpty());
}

void TestCOFFCli::cutInsideNTHeaders_data()
{
    // The image cut after `length` bytes counted from its NT headers, which take
    // 24 bytes (signature and file header) and then SizeOfOptionalHeader.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("exitCode");
    for (const QString& name : {QStringLiteral("hello32.exe"), QStringLiteral("hello64.exe")}) {
        const QByteArray bytes = fixture(name);
        // The reads below index into bytes, so a missing or short fixture has to stop the function
        // here.
        QVERIFY(bytes.size() > 0x200);
        // SizeOfOptionalHeader is the 16-bit field 20 bytes into the NT headers. get32() also
        // picks up the Characteristics behind it, which the mask drops: for hello32.exe 0x030600E0
        // becomes 0xE0, or 224.
        const int optionalSize = int(get32(bytes, int(get32(bytes, 0x3C)) + 20) & 0xFFFF);
        const QByteArray prefix = name.toLatin1() + ": ";
        QTest::newRow(prefix + "after the signature") << name << 4 << 1;
        QTest::newRow(prefix + "inside the file header") << name << 14 << 1;
        QTest::newRow(prefix + "after the file header") << name << 24 << 1;
        QTest::newRow(prefix + "inside the optional header's fixed fields") << name << 24 + 60 << 1;
        // A directory entry takes 8 bytes, so this cuts off the last five of them.
        QTest::newRow(prefix + "inside the data directories") << name << 24 + optionalSize - 40 << 1;
        // Together with the next row this pins the exact boundary: for hello32.exe 247 bytes fail
        // and 248 are enough.
        QTest::newRow(prefix + "one byte short of SizeOfOptionalHeader") << name << 24 + optionalSize - 1 << 1;
        // Succeeds although the section table and all section data are gone; only the NT headers
        // decide whether the file is a PE image.
        QTest::newRow(prefix + "whole NT headers, nothing after") << name << 24 + optionalSize << 0;
    }
}

void TestCOFFCli::cutInsideNTHeaders()
{
    QFETCH(QString, name);
    QFETCH(int, length);
    QFETCH(int, exitCode);
    const QByteArray whole = fixture(name);
    TempTree tree;
    QVERIFY(tree.isValid());
    // Keeps everything before the NT headers, so e_lfanew stays valid and only the headers
    // themselves are cut.
    const QString path = tree.writeFile(QStringLiteral("cut.exe"), whole.left(int(get32(whole, 0x3C)) + length));
    QVERIFY(!path.isEmpty());
    const ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), path});
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY(run.err.isEmpty());
        QVERIFY2(run.out.startsWith("File Header\n"), run.out.left(200).constData());
    } else {
        QCOMPARE(run.err, "not a PE image: " + path.toLocal8Bit() + "\n");
        QVERIFY(run.out.isEmpty());
    }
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
    // The test creates neither a.exe nor b.exe. Exit code 16 instead of 17 shows that the
    // arguments are judged before a file is looked for.
    QCOMPARE(run.exitCode, 16);
    QVERIFY(!run.err.isEmpty());
    QVERIFY(run.out.isEmpty());
}

void TestCOFFCli::help()
{
    const ProcessRun run = runCliInUtc({QStringLiteral("pe-dump"), QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("FILE"), run.out.constData());
    // The general help has to list the command too, not only the command's own help.
    const ProcessRun list = runCliInUtc({QStringLiteral("--help")});
    QVERIFY(list.out.contains("pe-dump"));
}

QTEST_GUILESS_MAIN(TestCOFFCli)
#include "tst_coffcli.moc"
