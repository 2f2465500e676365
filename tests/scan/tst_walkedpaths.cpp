#include "scan/walkedpaths.h"

#include <QtTest>

#include <string>

// The walk's memory of the files it met: every path added is found, no other
// is, across the growths of its table.
class TestWalkedPaths : public QObject
{
    Q_OBJECT

private slots:
    void answersExactlyForWhatWasAdded_data();
    void answersExactlyForWhatWasAdded();
};

void TestWalkedPaths::answersExactlyForWhatWasAdded_data()
{
    QTest::addColumn<int>("paths");
    QTest::newRow("a few, in the first table") << 10;
    QTest::newRow("a hundred thousand, after many growths") << 100000;
}

void TestWalkedPaths::answersExactlyForWhatWasAdded()
{
    QFETCH(int, paths);
    const auto pathOf = [](int i) { return "/srv/tree/" + std::to_string(i % 97) + "/file-" + std::to_string(i); };
    WalkedPaths walked;
    QVERIFY(!walked.contains(std::string()));
    for (int i = 0; i < paths; ++i)
        QVERIFY(walked.insert(pathOf(i)));
    QCOMPARE(walked.size(), std::size_t(paths));
    // A path met again (a root given twice) is not new.
    for (int i = 0; i < paths; i += 7)
        QVERIFY(!walked.insert(pathOf(i)));
    QCOMPARE(walked.size(), std::size_t(paths));
    for (int i = 0; i < paths; ++i)
        QVERIFY(walked.contains(pathOf(i)));
    // Paths never added, among them ones differing by a byte, or by a final
    // slash or a NUL, from one that was.
    for (int i = paths; i < 2 * paths; ++i)
        QVERIFY(!walked.contains(pathOf(i)));
    QVERIFY(!walked.contains(pathOf(0) + '/'));
    QVERIFY(!walked.contains(pathOf(0) + std::string(1, '\0')));
    QVERIFY(!walked.contains("/srv/tree/0/file-O"));
}

QTEST_GUILESS_MAIN(TestWalkedPaths)
#include "tst_walkedpaths.moc"
