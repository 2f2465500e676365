#include "scan/vanishedpaths.h"

#include <QtTest>

#include <random>
#include <set>
#include <string>
#include <vector>

// The list answers alike whether it holds its paths in memory, in its
// temporary database, or some in each: a move paired otherwise would turn a
// Renamed file into a New one and leave its old record Deleted.
class TestVanishedPaths : public QObject
{
    Q_OBJECT

private slots:
    void answersAsGiven_data();
    void answersAsGiven();
    void spilledAgreesWithMemory_data();
    void spilledAgreesWithMemory();
};

namespace {

struct Added
{
    std::string hash;
    std::string path;
    std::string sha256;
};

// A list of the given memory limit holding added, in that order.
void fill(VanishedPaths& list, const std::vector<Added>& added)
{
    for (const Added& entry : added)
        list.add(entry.hash, entry.path, entry.sha256);
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Added>)

void TestVanishedPaths::answersAsGiven_data()
{
    QTest::addColumn<std::vector<Added>>("added");
    QTest::addColumn<QByteArray>("path"); // where the file of digest "h", SHA-256 sha256, appears
    QTest::addColumn<QByteArray>("sha256");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("the same file name before the first by path")
        << std::vector<Added>{{"h", "/a/q", ""}, {"h", "/c/p", ""}, {"h", "/b/p", ""}, {"g", "/0/p", ""}}
        << QByteArray("/new/p") << QByteArray() << QByteArray("/b/p");
    QTest::newRow("no name alike: the first by path") << std::vector<Added>{{"h", "/z", ""}, {"h", "/m/x", ""}}
                                                      << QByteArray("/p") << QByteArray() << QByteArray("/m/x");
    // Bytes, not characters: 0xC3 sorts after 'z' as memcmp has it.
    QTest::newRow("byte order, names not UTF-8")
        << std::vector<Added>{{"h", "/\xc3\xa9", ""}, {"h", "/\xff\x01", ""}, {"h", "/z", ""}} << QByteArray("/p")
        << QByteArray() << QByteArray("/z");
    QTest::newRow("the file's own path is never where it came from")
        << std::vector<Added>{{"h", "/p", ""}} << QByteArray("/p") << QByteArray() << QByteArray();
    QTest::newRow("another SHA-256 is another content") << std::vector<Added>{{"h", "/a/p", "s1"}, {"h", "/b/q", "s2"}}
                                                        << QByteArray("/p") << QByteArray("s2") << QByteArray("/b/q");
    QTest::newRow("a record without SHA-256 may be any")
        << std::vector<Added>{{"h", "/a/p", ""}} << QByteArray("/p") << QByteArray("s2") << QByteArray("/a/p");
    QTest::newRow("another digest: none")
        << std::vector<Added>{{"g", "/a/p", ""}} << QByteArray("/p") << QByteArray() << QByteArray();
}

void TestVanishedPaths::answersAsGiven()
{
    QFETCH(std::vector<Added>, added);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, sha256);
    QFETCH(QByteArray, expected);
    // In memory, all in the temporary database, and split between the two.
    for (const std::size_t limit : {std::size_t(1000), std::size_t(0), std::size_t(1)}) {
        VanishedPaths list(limit);
        fill(list, added);
        QCOMPARE(list.spilled(), limit < added.size());
        QCOMPARE(QByteArray::fromStdString(list.candidate("h", path.toStdString(), sha256.toStdString())), expected);
        if (expected.isEmpty())
            continue;
        // Taken once, then gone, and the next best is answered.
        QVERIFY(list.take("h", expected.toStdString()));
        QVERIFY(!list.take("h", expected.toStdString()));
        QVERIFY(QByteArray::fromStdString(list.candidate("h", path.toStdString(), sha256.toStdString())) != expected);
    }
}

void TestVanishedPaths::spilledAgreesWithMemory_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("limit");
    QTest::newRow("all spilled") << 1u << 0;
    QTest::newRow("spilled after a few") << 2u << 7;
    QTest::newRow("spilled half way") << 3u << 300;
}

void TestVanishedPaths::spilledAgreesWithMemory()
{
    QFETCH(unsigned, seed);
    QFETCH(int, limit);
    // Few digests and few names, so that candidates compete; adds, takes and
    // questions mixed as a scan mixes them.
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const auto someHash = [&] { return std::string(1, char('a' + pick(4))); };
    const auto somePath = [&] {
        return "/d" + std::to_string(pick(20)) + "/" + std::string(1, char(pick(2) ? 0xe9 : 'n')) +
               std::to_string(pick(6));
    };
    const auto someSha256 = [&] { return pick(3) == 0 ? std::string() : "s" + std::to_string(pick(2)); };
    VanishedPaths memory(1000000);
    VanishedPaths spilled{std::size_t(limit)};
    std::set<std::string> held;
    for (int step = 0; step < 3000; ++step) {
        const std::string hash = someHash();
        const std::string path = somePath();
        const std::string sha256 = someSha256();
        switch (pick(3)) {
        case 0:
            // A scan marks a path once: no path is held twice.
            if (held.insert(hash + '\0' + path).second) {
                memory.add(hash, path, sha256);
                spilled.add(hash, path, sha256);
            }
            break;
        case 1:
            held.erase(hash + '\0' + path);
            QCOMPARE(spilled.take(hash, path), memory.take(hash, path));
            break;
        default:
            QCOMPARE(spilled.candidate(hash, path, sha256), memory.candidate(hash, path, sha256));
            break;
        }
    }
    QVERIFY(spilled.spilled());
    QVERIFY(!memory.spilled());
}

QTEST_GUILESS_MAIN(TestVanishedPaths)
#include "tst_vanishedpaths.moc"
