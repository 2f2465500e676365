#include "digests.h"
#include "scan/filehash.h"
#include "scan/sha1.h"
#include "temptree.h"
#include "testdata.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

#ifndef _WIN32
#include "childrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Reading one file into a digest: what the scan learns from the system when a
// file cannot be read, and when it changes under the reader.
class TestFileHash : public QObject
{
    Q_OBJECT

private slots:
    void bothDigestsInOneRead_data();
    void bothDigestsInOneRead();
    void readFailures_data();
    void readFailures();
    void fileChangingWhileRead_data();
    void fileChangingWhileRead();
    void factsOfTheOpenFile_data();
    void factsOfTheOpenFile();
};

namespace {

enum class Writer { None, TouchTimes, Append };

} // namespace

void TestFileHash::bothDigestsInOneRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("sha1");
    QTest::addColumn<QByteArray>("sha256");
    // The published vectors (FIPS 180-2 and its examples) ...
    QTest::newRow("empty file") << QByteArray() << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709")
                                << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc: part of one chunk")
        << QByteArray("abc") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d")
        << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("448 bits: two blocks once padded")
        << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
        << QByteArray("84983e441c3bd26ebaae4aa1f95129e5e54670f1")
        << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    QTest::newRow("a million 'a': four chunks, the last one short")
        << QByteArray(1000000, 'a') << QByteArray("34aa973cd4c4daa4f61eeb2bdbad27316534016f")
        << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // ... and the reads' edges, against Qt's digests.
    const int chunk = int(FileReadChunk);
    const std::pair<const char*, int> edges[] = {{"one byte short of a chunk", chunk - 1},
                                                 {"one chunk exactly", chunk},
                                                 {"one byte past a chunk", chunk + 1},
                                                 {"two chunks and seven bytes", 2 * chunk + 7}};
    for (const auto& [name, size] : edges) {
        const QByteArray content = patterned(size);
        QTest::newRow(name) << content << sha1Hex(content) << sha256Hex(content);
    }
}

void TestFileHash::bothDigestsInOneRead()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, sha1);
    QFETCH(QByteArray, sha256);
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("file"), content);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[FileReadChunk]);
    // Every form of the reader; each call of this thread reuses its context,
    // so a digest left over from the row before would show here.
    for (int form = 0; form < 3; ++form) {
        unsigned char digest[20] = {};
        Sha256Digest strong;
        std::uint64_t bytesRead = 0;
        int errorCode = -1;
        ReadControl control;
        const FileReadResult got =
            form == 0 ? digestFile(path.toStdString(), &digest[0], &strong, bytesRead, errorCode)
            : form == 1
                ? digestFile(path.toStdString(), &digest[0], &strong, bytesRead, errorCode, buffer.get())
                : digestFile(path.toStdString(), &digest[0], &strong, bytesRead, errorCode, buffer.get(), control);
        QCOMPARE(int(got), int(FileReadResult::Ok));
        QCOMPARE(bytesRead, std::uint64_t(content.size()));
        QCOMPARE(QByteArray::fromStdString(toHex(digest, 20)), sha1);
        QVERIFY(strong.known);
        QCOMPARE(QByteArray::fromStdString(sha256Text(strong)), sha256);
    }
    // Without a place for it, no SHA-256 is taken and the SHA-1 is the same.
    unsigned char digest[20] = {};
    std::uint64_t bytesRead = 0;
    int errorCode = -1;
    QCOMPARE(int(digestFile(path.toStdString(), digest, nullptr, bytesRead, errorCode)), int(FileReadResult::Ok));
    QCOMPARE(QByteArray::fromStdString(toHex(digest, 20)), sha1);
}

void TestFileHash::readFailures_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("regularOnly");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    // ENOENT and ENOTDIR tell the scan a file is gone; anything else is a file it could not read.
    QTest::newRow("missing file") << QStringLiteral("missing") << false << int(FileReadResult::OpenFailed) << ENOENT;
    QTest::newRow("a file used as a directory")
        << QStringLiteral("plain/below") << false << int(FileReadResult::OpenFailed) << ENOTDIR;
    QTest::newRow("a directory") << QStringLiteral("dir") << false << int(FileReadResult::ReadFailed) << EISDIR;
    // A scan reads regular files only: anything else is refused unread, with no
    // error, before a read could block (a FIFO without a writer) or never end
    // (a device). Gone is still gone.
    QTest::newRow("scan: missing file") << QStringLiteral("missing") << true << int(FileReadResult::OpenFailed)
                                        << ENOENT;
    QTest::newRow("scan: a directory") << QStringLiteral("dir") << true << int(FileReadResult::NotRegular) << 0;
    QTest::newRow("scan: a FIFO with no writer")
        << QStringLiteral("pipe") << true << int(FileReadResult::NotRegular) << 0;
    QTest::newRow("scan: a link to a FIFO")
        << QStringLiteral("to-pipe") << true << int(FileReadResult::NotRegular) << 0;
    QTest::newRow("scan: a link to /dev/zero")
        << QStringLiteral("zero") << true << int(FileReadResult::NotRegular) << 0;
    QTest::newRow("scan: a dangling link")
        << QStringLiteral("dangling") << true << int(FileReadResult::OpenFailed) << ENOENT;
    QTest::newRow("scan: a link loop") << QStringLiteral("loop") << true << int(FileReadResult::OpenFailed) << ELOOP;
    // A regular file of /proc: endless (pagemap) or changing as it is read; judged on what was opened.
    QTest::newRow("scan: a link to /proc/self/pagemap")
        << QStringLiteral("pagemap") << true << int(FileReadResult::PseudoFile) << 0;
}

void TestFileHash::readFailures()
{
#ifdef _WIN32
    QSKIP("The system's error numbers differ on Windows");
#else
    QFETCH(QString, relative);
    QFETCH(bool, regularOnly);
    QFETCH(int, result);
    QFETCH(int, error);
    TempTree tree;
    QVERIFY(!tree.writeFile(QStringLiteral("plain"), "p").isEmpty());
    QVERIFY(!tree.makeDir(QStringLiteral("dir")).isEmpty());
    QVERIFY(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("pipe"))).constData(), 0644) == 0);
    QVERIFY(QFile::link(tree.path(QStringLiteral("pipe")), tree.path(QStringLiteral("to-pipe"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), tree.path(QStringLiteral("zero"))));
    QVERIFY(QFile::link(tree.path(QStringLiteral("nowhere")), tree.path(QStringLiteral("dangling"))));
    QVERIFY(QFile::link(tree.path(QStringLiteral("loop")), tree.path(QStringLiteral("loop"))));
    QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), tree.path(QStringLiteral("pagemap"))));
    if (relative == QStringLiteral("pagemap") && !QFileInfo(QStringLiteral("/proc/self/pagemap")).isFile())
        QSKIP("/proc is not mounted here");

    // A reader that blocks on the FIFO or reads /dev/zero for ever fails here
    // instead of holding the run.
    const ChildRun run = runInChild(60, [&] {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[FileReadChunk]);
        ReadControl control;
        unsigned char digest[20] = {};
        Sha256Digest strong;
        strong.known = true;
        std::uint64_t bytesRead = 1;
        int errorCode = -1;
        const std::string path = tree.path(relative).toStdString();
        // Without control, the reader of any kind of file that "hash" uses.
        const FileReadResult got = regularOnly
                                       ? digestFile(path, digest, &strong, bytesRead, errorCode, buffer.get(), control)
                                       : digestFile(path, digest, &strong, bytesRead, errorCode);
        return QByteArray::number(int(got)) + ' ' + QByteArray::number(errorCode) + ' ' +
               QByteArray::number(qulonglong(bytesRead)) + ' ' + QByteArray::number(strong.known ? 1 : 0);
    });
    QVERIFY2(run.ended, qPrintable(run.failure));
    const QList<QByteArray> answer = run.answer.split(' ');
    QCOMPARE(answer.size(), 4);
    QCOMPARE(answer[0].toInt(), result);
    QCOMPARE(answer[1].toInt(), error);
    QCOMPARE(answer[2].toULongLong(), 0ull);
    // A file not read has no SHA-256 but for a directory's failed read, whose
    // digests are those of nothing, as its SHA-1 is.
    QCOMPARE(answer[3].toInt(), result == int(FileReadResult::ReadFailed) ? 1 : 0);
#endif
}

void TestFileHash::fileChangingWhileRead_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<int>("result");
    QTest::newRow("left alone: read once") << int(Writer::None) << int(FileReadResult::Ok);
    QTest::newRow("times touched throughout every read") << int(Writer::TouchTimes) << int(FileReadResult::Unsteady);
    QTest::newRow("appended to throughout every read") << int(Writer::Append) << int(FileReadResult::Unsteady);
}

void TestFileHash::fileChangingWhileRead()
{
#ifdef _WIN32
    QSKIP("Only the POSIX reader compares the file's state before and after reading");
#else
    QFETCH(int, writer);
    QFETCH(int, result);
    TempTree tree;
    // Large enough that every read takes many times longer than one change by the writer.
    const QByteArray content = patterned(32 * 1024 * 1024);
    const QString path = tree.writeFile(QStringLiteral("busy.bin"), content);
    QVERIFY(!path.isEmpty());

    // The writer runs on a thread of its own and a busy machine may not give it
    // the processor during a whole read; such a try legitimately answers Ok, so
    // a changing file is tried until a try overlaps every read, a bounded number of times.
    FileReadResult got = FileReadResult::Ok;
    unsigned char digest[20] = {};
    Sha256Digest strong;
    std::uint64_t bytesRead = 0;
    int errorCode = -1;
    std::atomic<long> changes{0};
    const int tries = Writer(writer) == Writer::None ? 1 : 20;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        QVERIFY(fd >= 0);
        std::atomic<bool> readerDone{false};
        changes.store(0);
        // The writer keeps changing the file until the reader has returned.
        std::thread changer([&] {
            if (Writer(writer) == Writer::None)
                return;
            for (long n = 1; !readerDone.load(); ++n) {
                if (Writer(writer) == Writer::TouchTimes) {
                    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + n / 1000000000, n % 1000000000}};
                    if (::futimens(fd, times) != 0)
                        break;
                } else if (::write(fd, "+", 1) != 1) {
                    break;
                }
                changes.store(n);
            }
        });
        if (Writer(writer) != Writer::None) {
            while (changes.load() == 0)
                std::this_thread::yield();
        }
        got = digestFile(path.toStdString(), digest, &strong, bytesRead, errorCode);
        readerDone.store(true);
        changer.join();
        ::close(fd);
        // A try the writer did not overlap reads the file once, steadily.
        QVERIFY2(got == FileReadResult::Ok || got == FileReadResult(result), qPrintable(QString::number(int(got))));
        if (got == FileReadResult(result))
            break;
    }

    QCOMPARE(int(got), result);
    QCOMPARE(errorCode, 0);
    if (Writer(writer) != Writer::None)
        QVERIFY2(changes.load() > 0, "the writer made no change");
    // The digest is that of the last read, whatever it covered: appends only add
    // bytes after it, so the file's first bytesRead bytes are what was read.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray now = file.readAll();
    QVERIFY(bytesRead >= std::uint64_t(content.size()));
    QVERIFY(bytesRead <= std::uint64_t(now.size()));
    if (Writer(writer) != Writer::Append)
        QCOMPARE(bytesRead, std::uint64_t(content.size()));
    QCOMPARE(QByteArray::fromStdString(toHex(digest, 20)), sha1Hex(now.left(qsizetype(bytesRead))));
    // The SHA-256 starts afresh with each read, as the SHA-1 does.
    QVERIFY(strong.known);
    QCOMPARE(QByteArray::fromStdString(sha256Text(strong)), sha256Hex(now.left(qsizetype(bytesRead))));
#endif
}

void TestFileHash::factsOfTheOpenFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("capability");
    QTest::addColumn<QString>("securityText");
    QTest::newRow("plain file") << 0640 << QString() << QString();
    QTest::newRow("setuid program with a capability")
        << 04755 << QStringLiteral("cap_net_raw+ep") << QStringLiteral("capabilities cap_net_raw=ep");
}

void TestFileHash::factsOfTheOpenFile()
{
#ifdef _WIN32
    QSKIP("The Windows reader fills no facts yet");
#else
    QFETCH(int, mode);
    QFETCH(QString, capability);
    QFETCH(QString, securityText);
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("program"), "#!/bin/sh\necho hi\n");
    const QByteArray name = QFile::encodeName(path);
    if (!capability.isEmpty()) {
        QProcess setcap;
        if (QStandardPaths::findExecutable(QStringLiteral("setcap")).isEmpty())
            QSKIP("setcap is not installed");
        setcap.start(QStringLiteral("setcap"), {capability, path});
        if (!setcap.waitForFinished(60000) || setcap.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("setcap cannot set a capability here: ") +
                             QString::fromUtf8(setcap.readAllStandardError())));
    }
    QCOMPARE(::chmod(name.constData(), static_cast<mode_t>(mode)), 0);
    // Times with nanoseconds that a seconds-only record would lose.
    const timespec times[2] = {{1600000000, 111111111}, {1700000000, 987654321}};
    QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    struct stat state;
    QCOMPARE(::stat(name.constData(), &state), 0);

    FileFacts facts;
    ReadControl control;
    control.facts = &facts;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[FileReadChunk]);
    unsigned char digest[20] = {};
    std::uint64_t bytesRead = 0;
    int errorCode = -1;
    QCOMPARE(int(digestFile(path.toStdString(), digest, nullptr, bytesRead, errorCode, buffer.get(), control)),
             int(FileReadResult::Ok));
    QVERIFY(facts.known);
    QCOMPARE(facts.mode, std::uint32_t(S_IFREG | mode));
    QCOMPARE(facts.uid, std::uint32_t(state.st_uid));
    QCOMPARE(facts.gid, std::uint32_t(state.st_gid));
    QCOMPARE(facts.size, std::uint64_t(18));
    QCOMPARE(facts.inode, std::uint64_t(state.st_ino));
    QCOMPARE(facts.device, std::uint64_t(state.st_dev));
    QCOMPARE(facts.modifiedNs, std::int64_t(1700000000987654321));
    QCOMPARE(facts.changedNs, std::int64_t(state.st_ctim.tv_sec) * 1000000000 + state.st_ctim.tv_nsec);
    QCOMPARE(facts.modified, 1700000000ll);
    // The tests run as root, who owns what they write.
    QCOMPARE(QString::fromStdString(facts.ownerName), QStringLiteral("root"));
    QCOMPARE(QString::fromStdString(facts.groupName), QStringLiteral("root"));
    QCOMPARE(facts.security.error, 0);
    // A system that labels every file adds its label to what is expected.
    QString text = QString::fromStdString(facts.security.text);
    if (text.startsWith(QStringLiteral("label ")) || text.startsWith(QStringLiteral("security.")))
        QSKIP("This system labels every file; the expected text holds no label");
    QCOMPARE(text, securityText);
    QCOMPARE(facts.security.digest.empty(), securityText.isEmpty());
    QVERIFY(facts.linkTarget.empty()); // the walk's to fill, not the reader's
#endif
}

QTEST_GUILESS_MAIN(TestFileHash)
#include "tst_filehash.moc"
