#include "digests.h"
#include "scan/digestprefetcher.h"
#include "scan/sha1.h"
#include "temptree.h"

#include <QtTest>

// The hashing thread that runs ahead of classification.
class TestDigestPrefetcher : public QObject
{
    Q_OBJECT

private slots:
    void digestsInListOrder_data();
    void digestsInListOrder();
    void unreadableFileReported();
    void stopsEarlyWithoutHanging();
    void readyPathsAreTheNextInOrder();
};

void TestDigestPrefetcher::digestsInListOrder_data()
{
    QTest::addColumn<int>("window");
    QTest::newRow("window of one: strictly alternating") << 1;
    QTest::newRow("window smaller than the list") << 3;
    QTest::newRow("window larger than the list") << 64;
}

void TestDigestPrefetcher::digestsInListOrder()
{
    QFETCH(int, window);
    TempTree tree;
    std::vector<std::string> paths;
    QList<QByteArray> contents;
    for (int i = 0; i < 20; ++i) {
        // Sizes around the read chunk catch a buffer shared with another reader.
        const QByteArray content(i * 37 + (i % 4 == 0 ? int(FileReadChunk) : 0), char('a' + i));
        contents.append(content);
        paths.push_back(tree.writeFile(QStringLiteral("f%1").arg(i), content).toStdString());
    }
    DigestPrefetcher prefetcher(paths, static_cast<std::size_t>(window));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const DigestPrefetcher::Digest digest = prefetcher.take(i);
        QCOMPARE(digest.result, FileReadResult::Ok);
        QCOMPARE(digest.size, std::uint64_t(contents[int(i)].size()));
        QCOMPARE(QByteArray::fromStdString(toHex(digest.bytes, 20)), sha1Hex(contents[int(i)]));
        // Each hashing thread keeps one SHA-256 context for all its files: a
        // context shared between threads, or not begun afresh, shows here.
        QVERIFY(digest.sha256.known);
        QCOMPARE(QByteArray::fromStdString(sha256Text(digest.sha256)), sha256Hex(contents[int(i)]));
    }
}

void TestDigestPrefetcher::unreadableFileReported()
{
    TempTree tree;
    const std::vector<std::string> paths = {tree.path(QStringLiteral("missing")).toStdString(),
                                            tree.writeFile(QStringLiteral("present"), "x").toStdString()};
    DigestPrefetcher prefetcher(paths, 4);
    QCOMPARE(prefetcher.take(0).result, FileReadResult::OpenFailed);
    QCOMPARE(prefetcher.take(1).result, FileReadResult::Ok);
}

void TestDigestPrefetcher::stopsEarlyWithoutHanging()
{
    TempTree tree;
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i)
        paths.push_back(tree.writeFile(QStringLiteral("f%1").arg(i), QByteArray::number(i)).toStdString());
    // Destroying it with 199 files untaken must stop the worker rather than
    // block on a full window; a hang fails the test through ctest's time-out.
    DigestPrefetcher prefetcher(paths, 2);
    QCOMPARE(prefetcher.take(0).result, FileReadResult::Ok);
}

void TestDigestPrefetcher::readyPathsAreTheNextInOrder()
{
    TempTree tree;
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i)
        paths.push_back(tree.writeFile(QStringLiteral("f%1").arg(i), QByteArray::number(i)).toStdString());
    // A window of 8: after the first is taken, the next 7 or 8 are ready. The
    // workers had filled the window when it was taken, they wait until half of
    // it is free again.
    DigestPrefetcher prefetcher(paths, 8);
    QCOMPARE(prefetcher.take(0).result, FileReadResult::Ok);
    std::vector<std::string> ready;
    QTRY_VERIFY_WITH_TIMEOUT((ready.clear(), prefetcher.readyPaths(ready, 100), ready.size() >= 7), 10000);
    QVERIFY(ready.size() <= 8);
    QCOMPARE(ready, std::vector<std::string>(paths.begin() + 1, paths.begin() + 1 + std::ptrdiff_t(ready.size())));
    // At most as many as asked, appended after what the list held.
    std::vector<std::string> some = {"kept"};
    prefetcher.readyPaths(some, 3);
    QCOMPARE(some, (std::vector<std::string>{"kept", paths[1], paths[2], paths[3]}));
    // Looking does not take: the next digest is still the second file's.
    const DigestPrefetcher::Digest next = prefetcher.take(1);
    QCOMPARE(next.path, paths[1]);
    prefetcher.stop();
    some.clear();
    prefetcher.readyPaths(some, 100);
    QVERIFY(some.empty());
}

QTEST_GUILESS_MAIN(TestDigestPrefetcher)
#include "tst_digestprefetcher.moc"
