#include "scan/filehash.h"
#include "scan/sha1.h"
#include "temptree.h"
#include "testdata.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <thread>

#ifndef _WIN32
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
    void readFailures_data();
    void readFailures();
    void fileChangingWhileRead_data();
    void fileChangingWhileRead();
};

namespace {

QByteArray sha1Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

enum class Writer { None, TouchTimes, Append };

} // namespace

void TestFileHash::readFailures_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    // ENOENT and ENOTDIR tell the scan a file is gone; anything else is a file it could not read.
    QTest::newRow("missing file") << QStringLiteral("missing") << int(FileReadResult::OpenFailed) << ENOENT;
    QTest::newRow("a file used as a directory")
        << QStringLiteral("plain/below") << int(FileReadResult::OpenFailed) << ENOTDIR;
    QTest::newRow("a directory") << QStringLiteral("dir") << int(FileReadResult::ReadFailed) << EISDIR;
}

void TestFileHash::readFailures()
{
#ifdef _WIN32
    QSKIP("The system's error numbers differ on Windows");
#else
    QFETCH(QString, relative);
    QFETCH(int, result);
    QFETCH(int, error);
    TempTree tree;
    QVERIFY(!tree.writeFile(QStringLiteral("plain"), "p").isEmpty());
    QVERIFY(!tree.makeDir(QStringLiteral("dir")).isEmpty());

    unsigned char digest[20] = {};
    std::uint64_t bytesRead = 1;
    int errorCode = 0;
    const FileReadResult got = digestFile(tree.path(relative).toStdString(), digest, bytesRead, errorCode);
    QCOMPARE(int(got), result);
    QCOMPARE(errorCode, error);
    QCOMPARE(bytesRead, std::uint64_t(0));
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

    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    QVERIFY(fd >= 0);
    std::atomic<bool> readerDone{false};
    std::atomic<long> changes{0};
    // The writer keeps changing the file until the reader has returned, so
    // every read the reader makes overlaps with changes.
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

    unsigned char digest[20] = {};
    std::uint64_t bytesRead = 0;
    int errorCode = -1;
    const FileReadResult got = digestFile(path.toStdString(), digest, bytesRead, errorCode);
    readerDone.store(true);
    changer.join();
    ::close(fd);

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
#endif
}

QTEST_GUILESS_MAIN(TestFileHash)
#include "tst_filehash.moc"
