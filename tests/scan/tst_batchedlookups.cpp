// Whole scans on both engines where the stored states of many files are read
// in one batch before any of them is classified: a batch must answer exactly as
// lookups one by one would, also for paths that an earlier file of the same
// batch moved a record from, and for names that are not UTF-8.

#include "digests.h"
#include "scanrun.h"
#include "storeengines.h"

#include "scan/scansession.h"
#include "store/datamodel.h"

#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

constexpr int Directories = 24;

bool writeBytes(const std::string& path, const QByteArray& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), static_cast<std::size_t>(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

QByteArray contentOf(int directory)
{
    return "content of directory " + QByteArray::number(directory);
}

// A scan whose files are all hashed before the first is classified, so that
// the store is asked for their states in as few batches as it takes.
ScanCounts scanInBatches(DataModel& store, const std::string& root)
{
    ScanSession session(&store, {root}, {});
    TestScanObserver observer;
    observer.beforeFiles = [] { QThread::msleep(300); };
    session.drive(observer);
    if (session.storeFailed())
        qWarning("store failed: %s", session.errorMessage().c_str());
    return session.counts();
}

std::string describe(const std::optional<StoredState>& state, const QByteArray& content)
{
    if (!state)
        return "no record";
    return (state->hash == sha1Of(content) ? std::string("its digest ") : "digest " + state->hash + " ") +
           state->status;
}

} // namespace

class TestBatchedLookups : public QObject
{
    Q_OBJECT

private slots:
    void renamePairsInOneBatch_data();
    void renamePairsInOneBatch();
};

void TestBatchedLookups::renamePairsInOneBatch_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestBatchedLookups::renamePairsInOneBatch()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    setDiagnosticStream(nullptr);
    TempTree tree;
    QVERIFY(tree.isValid());
    const std::string root = tree.path(QStringLiteral("root")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(root)));
    // A name that is not UTF-8 travels to the server as bytes.
    const std::string odd = root + "/odd\xff\xfe name";
    const QByteArray oddContent = "not a text name";
    QVERIFY(writeBytes(odd, oddContent));
    for (int i = 0; i < Directories; ++i) {
        const std::string directory = root + "/d" + std::to_string(i);
        QVERIFY(QDir().mkpath(QString::fromStdString(directory)));
        QVERIFY(writeBytes(directory + "/x.dat", contentOf(i)));
    }
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());

    ScanCounts counts = scanInBatches(*store, root);
    QCOMPARE(counts.count(FileStatus::New), std::size_t(Directories + 1));
    QCOMPARE(QString::fromStdString(describe(store->findStateByPath(odd), oddContent)),
             QStringLiteral("its digest New"));

    // Every x.dat goes; the next scan marks its record "Deleted".
    for (int i = 0; i < Directories; ++i)
        QVERIFY(::unlink((root + "/d" + std::to_string(i) + "/x.dat").c_str()) == 0);
    counts = scanInBatches(*store, root);
    QCOMPARE(counts.newlyDeleted, std::size_t(Directories));

    // Then x.dat is back and a copy yN.dat beside it. Whichever the walk meets
    // first decides: the copy first takes x.dat's record (Renamed) and x.dat
    // is New; x.dat first is its own record again (Match) and the copy is New.
    // In both cases each path ends with a record of its content: a batch read
    // before the copy took x.dat's record must not answer for x.dat afterwards.
    // The two are made in either order, and the copy's name differs from one
    // directory to the next, so that whether a file system lists a directory
    // in the order its entries were made, newest first, or by a hash of the
    // names, some copy comes before its x.dat.
    for (int i = 0; i < Directories; ++i) {
        const std::string directory = root + "/d" + std::to_string(i);
        const std::string copy = "/y" + std::to_string(i) + ".dat";
        const std::string first = i % 2 ? "/x.dat" : copy;
        const std::string second = i % 2 ? copy : "/x.dat";
        QVERIFY(writeBytes(directory + first, contentOf(i)));
        QVERIFY(writeBytes(directory + second, contentOf(i)));
    }
    counts = scanInBatches(*store, root);
    QVERIFY2(!store->writeFailed() && !store->readFailed(), store->errorMessage().c_str());
    std::map<std::string, std::size_t> outcomes;
    for (int i = 0; i < Directories; ++i) {
        const std::string directory = root + "/d" + std::to_string(i);
        const std::string x = describe(store->findStateByPath(directory + "/x.dat"), contentOf(i));
        const std::string y =
            describe(store->findStateByPath(directory + "/y" + std::to_string(i) + ".dat"), contentOf(i));
        ++outcomes["x " + x + ", y " + y];
    }
    std::size_t renamed = 0;
    for (const auto& [outcome, times] : outcomes) {
        QVERIFY2(outcome == "x its digest New, y its digest Renamed" ||
                     outcome == "x its digest Match, y its digest New",
                 outcome.c_str());
        if (outcome.find("Renamed") != std::string::npos)
            renamed = times;
    }
    QCOMPARE(counts.count(FileStatus::Renamed), renamed);
    QVERIFY2(renamed > 0, "the walk met no copy before its x.dat: the case this test is for did not happen");
    QCOMPARE(counts.count(FileStatus::New), std::size_t(Directories));
    QCOMPARE(counts.count(FileStatus::Match), std::size_t(Directories + 1) - renamed);

    // A steady rescan matches every file, the odd name too.
    counts = scanInBatches(*store, root);
    QCOMPARE(counts.count(FileStatus::Match), std::size_t(2 * Directories + 1));
    QCOMPARE(QString::fromStdString(describe(store->findStateByPath(odd), oddContent)),
             QStringLiteral("its digest Match"));
    // A name the tree's own cleanup cannot spell.
    QVERIFY(::unlink(odd.c_str()) == 0);
    setDiagnosticStream(stdout);
}

QTEST_GUILESS_MAIN(TestBatchedLookups)
#include "tst_batchedlookups.moc"
