#include "fileinfo/fileinfo.h"
#include "scan/baselinecheck.h"
#include "scan/classifier.h"
#include "scan/scansession.h"
#include "scan/scansummary.h"
#include "store/datamodel.h"
#include "scanrun.h"
#include "storeengines.h"
#include "temptree.h"

#include <QtTest>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The files a directory's entries were opened as, seen through inotify: a
// watch changes nothing of the files (no time, no mode), so that a file the
// scan leaves unread stays exactly as its last read found it.
class OpenWatch
{
public:
    explicit OpenWatch(const QString& directory)
    {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && ::inotify_add_watch(fd, QFile::encodeName(directory).constData(), IN_OPEN) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~OpenWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool isValid() const { return fd >= 0; }

    // The names of the files opened since the last call, each once, sorted;
    // the directory's own opens (the walk listing it) are left out.
    QStringList opened()
    {
        QSet<QString> names;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                if (event->len > 0 && (event->mask & IN_ISDIR) == 0)
                    names.insert(QFile::decodeName(event->name));
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        QStringList sorted(names.begin(), names.end());
        sorted.sort();
        return sorted;
    }

private:
    int fd = -1;
};

std::int64_t coarseNowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr std::int64_t granuleNs = 2000000000;

// Waits until a scan starting now may trust the times of a file written before
// the call: its start, taken down to two seconds, is past them.
void waitPastGranule()
{
    const std::int64_t next = (coarseNowNs() / granuleNs + 1) * granuleNs;
    while (coarseNowNs() < next + 20000000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Waits until the current two-second granule has at least a second left, so
// that what follows at once happens within it.
void waitForFreshGranule()
{
    while (coarseNowNs() % granuleNs > granuleNs / 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct QuickRun
{
    ScanCounts counts;
    std::size_t processed = 0;
    std::string readLine;
    std::int64_t scan = 0;
};

QuickRun runScan(DataModel* store, const QString& root, bool quick)
{
    ScanOptions options;
    options.quick = quick;
    ScanSession session(store, {root.toStdString()}, options);
    driveScan(session);
    QuickRun run;
    run.counts = session.counts();
    run.processed = session.progress().done;
    run.readLine = summarizeScan(session, root.toStdString()).reads;
    run.scan = session.scanNumber();
    return run;
}

bool setTimes(const QString& path, const struct timespec& modified)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

struct timespec modifiedOf(const QString& path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

enum Change {
    Untouched,
    SameSizeAndMtime, // new bytes of the same length, the mtime set back: the ctime moved
    NewInode,         // replaced by a copy of the same bytes with the old mtime
    ModeChanged,
    NoSha256Stored,   // a record stored before the SHA-256 was kept
    NoReadStartStored // a record stored before the read start was kept
};

} // namespace

Q_DECLARE_METATYPE(Change)

// Quick scans on both engines: which files they read (seen by inotify, not
// by the scan's own word), and what they report.
class TestQuickScan : public QObject
{
    Q_OBJECT

private slots:
    void init() { setDiagnosticStream(nullptr); }
    void cleanup() { setDiagnosticStream(stdout); }
    void readsOnlyWhatMoved_data();
    void readsOnlyWhatMoved();
    void fileWrittenInItsReadsGranuleIsReadAgain_data();
    void fileWrittenInItsReadsGranuleIsReadAgain();
    void acceptedFileIsNotReadAgain_data();
    void acceptedFileIsNotReadAgain();
    void stampTrust_data();
    void stampTrust();
};

namespace {

// One row for each store engine, for a test that needs no other column.
void addEngineRows()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

} // namespace

void TestQuickScan::readsOnlyWhatMoved_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("status");     // b.txt's status after the quick scan
    QTest::addColumn<QStringList>("opened"); // the files of sub the quick scan opened
    for (const QString& engine : storeEngines) {
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(engine + QLatin1String(": ") + name));
        };
        row("unchanged") << engine << Untouched << "Match" << QStringList();
        row("same size and mtime, ctime moved")
            << engine << SameSizeAndMtime << "Changed" << QStringList{QStringLiteral("b.txt")};
        row("inode changed, same bytes and mtime")
            << engine << NewInode << "Match" << QStringList{QStringLiteral("b.txt")};
        row("mode changed") << engine << ModeChanged << "Altered" << QStringList{QStringLiteral("b.txt")};
        row("no SHA-256 stored") << engine << NoSha256Stored << "Match" << QStringList{QStringLiteral("b.txt")};
        row("no read start stored") << engine << NoReadStartStored << "Match" << QStringList{QStringLiteral("b.txt")};
    }
}

// A quick scan after a full one opens only the file that moved; the others
// keep their stored digests, count as Match and are named in the read count.
void TestQuickScan::readsOnlyWhatMoved()
{
    QFETCH(QString, engine);
    QFETCH(Change, change);
    QFETCH(QString, status);
    QFETCH(QStringList, opened);
    OPEN_STORE_ENGINE(store, engine);
    TempTree tree;
    const QString root = tree.makeDir(QStringLiteral("root"));
    tree.writeFile(QStringLiteral("root/a.txt"), "alpha");
    const QString b = tree.writeFile(QStringLiteral("root/sub/b.txt"), "bravo");
    tree.writeFile(QStringLiteral("root/sub/c.txt"), "charlie");
    waitPastGranule();
    std::unique_ptr<DataModel> model = store.open();
    QVERIFY(model && model->canWrite());
    QCOMPARE(runScan(model.get(), root, false).counts.count(FileStatus::New), std::size_t(3));

    const struct timespec was = modifiedOf(b);
    switch (change) {
    case Untouched:
        break;
    case SameSizeAndMtime:
        tree.writeFile(QStringLiteral("root/sub/b.txt"), "BRAVO");
        QVERIFY(setTimes(b, was));
        break;
    case NewInode: {
        const QString copy = tree.writeFile(QStringLiteral("root/b.copy"), "bravo");
        QVERIFY(setTimes(copy, was));
        QCOMPARE(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(b).constData()), 0);
        break;
    }
    case ModeChanged:
        QCOMPARE(::chmod(QFile::encodeName(b).constData(), 0600), 0);
        break;
    case NoSha256Stored:
    case NoReadStartStored: {
        std::unique_ptr<FileInfo> record = model->findFileByPath(b.toStdString());
        QVERIFY(record);
        if (change == NoSha256Stored) {
            record->setSha256(std::string());
        } else {
            FileStamp stamp = record->stamp();
            QVERIFY(stamp.readStartNs != 0);
            stamp.readStartNs = 0;
            record->setStamp(stamp);
        }
        model->updateFile(*record);
        QVERIFY(!model->writeFailed());
        break;
    }
    }
    waitPastGranule();

    OpenWatch watch(tree.path(QStringLiteral("root/sub")));
    QVERIFY(watch.isValid());
    const QuickRun quick = runScan(model.get(), root, true);
    QCOMPARE(watch.opened(), opened);
    QCOMPARE(quick.processed, std::size_t(3));
    const std::size_t read = opened.size();
    QCOMPARE(quick.counts.notRead, 3 - read);
    QCOMPARE(QString::fromStdString(quick.readLine),
             QStringLiteral("Read: %1 of 3 files (%2 unchanged since their last read)").arg(read).arg(3 - read));
    QCOMPARE(quick.counts.count(FileStatus::Match), status == QLatin1String("Match") ? std::size_t(3) : std::size_t(2));
    const std::optional<StoredState> stored = model->findStateByPath(b.toStdString());
    QVERIFY(stored);
    QCOMPARE(QString::fromStdString(stored->status), status);
    // A file read gives its record the SHA-256 and a stamp the next quick scan trusts.
    QVERIFY(!stored->sha256.empty());
    QVERIFY(stampTrusted(stored->stamp));

    // The journal keeps which scans were quick: the row a signature covers.
    const std::optional<std::vector<JournalScan>> scans = model->scans(std::string());
    QVERIFY(scans && scans->size() == 2);
    QCOMPARE(scans->front().id, quick.scan);
    QCOMPARE(QString::fromStdString(scans->front().options), QStringLiteral("quick"));
    QCOMPARE(QString::fromStdString(scans->back().options), QString());

    // What was read is trusted from now on (its times were older than the
    // quick scan's start): the next quick scan reads nothing.
    const QuickRun again = runScan(model.get(), root, true);
    QCOMPARE(watch.opened(), QStringList());
    QCOMPARE(again.counts.notRead, std::size_t(3));
    QCOMPARE(again.counts.count(FileStatus::Match), std::size_t(3));
}

void TestQuickScan::fileWrittenInItsReadsGranuleIsReadAgain_data()
{
    addEngineRows();
}

// A file written in the same two seconds as the scan that read it could be
// written again unseen by coarse timestamps: quick scans read it until a scan
// that started later has read it unchanged, and from then on leave it.
void TestQuickScan::fileWrittenInItsReadsGranuleIsReadAgain()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(store, engine);
    TempTree tree;
    const QString root = tree.makeDir(QStringLiteral("root"));
    std::unique_ptr<DataModel> model = store.open();
    QVERIFY(model && model->canWrite());
    OpenWatch watch(root);
    QVERIFY(watch.isValid());

    waitForFreshGranule();
    const std::int64_t granule = coarseNowNs() / granuleNs;
    tree.writeFile(QStringLiteral("root/fresh.txt"), "fresh");
    QCOMPARE(runScan(model.get(), root, false).counts.count(FileStatus::New), std::size_t(1));
    QCOMPARE(watch.opened(), QStringList{QStringLiteral("fresh.txt")});
    const QuickRun sameGranule = runScan(model.get(), root, true);
    if (coarseNowNs() / granuleNs != granule)
        QSKIP("the machine took longer than a second for two scans of one file");
    QCOMPARE(watch.opened(), QStringList{QStringLiteral("fresh.txt")});
    QCOMPARE(sameGranule.counts.notRead, std::size_t(0));
    QCOMPARE(sameGranule.counts.count(FileStatus::Match), std::size_t(1));

    // The first scan of a later granule still reads it, and so confirms it.
    waitPastGranule();
    const QuickRun later = runScan(model.get(), root, true);
    QCOMPARE(watch.opened(), QStringList{QStringLiteral("fresh.txt")});
    QCOMPARE(later.counts.notRead, std::size_t(0));
    const QuickRun settled = runScan(model.get(), root, true);
    QCOMPARE(watch.opened(), QStringList());
    QCOMPARE(settled.counts.notRead, std::size_t(1));
    QCOMPARE(settled.counts.count(FileStatus::Match), std::size_t(1));
}

void TestQuickScan::acceptedFileIsNotReadAgain_data()
{
    addEngineRows();
}

// An accept reads the file it stores: the stamp it takes is one a quick scan
// trusts, as a scan's would be.
void TestQuickScan::acceptedFileIsNotReadAgain()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(store, engine);
    TempTree tree;
    const QString root = tree.makeDir(QStringLiteral("root"));
    tree.writeFile(QStringLiteral("root/a.txt"), "alpha");
    waitPastGranule();
    std::unique_ptr<DataModel> model = store.open();
    QVERIFY(model && model->canWrite());
    QCOMPARE(runScan(model.get(), root, false).counts.count(FileStatus::New), std::size_t(1));
    const QString a = tree.writeFile(QStringLiteral("root/a.txt"), "alpha, changed");
    waitPastGranule();
    const AcceptResult accepted = acceptAsRead(*model, {a.toStdString()});
    QCOMPARE(accepted.accepted.size(), std::size_t(1));
    QCOMPARE(accepted.accepted.front().status, FileStatus::Changed);

    OpenWatch watch(root);
    QVERIFY(watch.isValid());
    const QuickRun quick = runScan(model.get(), root, true);
    QCOMPARE(watch.opened(), QStringList());
    QCOMPARE(quick.counts.notRead, std::size_t(1));
    QCOMPARE(quick.counts.count(FileStatus::Match), std::size_t(1));
}

void TestQuickScan::stampTrust_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<qint64>("modified");
    QTest::addColumn<qint64>("changed");
    QTest::addColumn<qint64>("readStart");
    QTest::addColumn<bool>("trusted");
    const qint64 s = 1000000000;
    QTest::newRow("both times before the start") << true << 100 * s << 101 * s << 110 * s + 5 << true;
    QTest::newRow("no stamp") << false << 100 * s << 101 * s << 110 * s << false;
    QTest::newRow("no read start") << true << 100 * s << 101 * s << qint64(0) << false;
    QTest::newRow("mtime at the start") << true << 110 * s << 101 * s << 110 * s << false;
    QTest::newRow("ctime after the start") << true << 100 * s << 111 * s << 110 * s << false;
    // The start is taken down to two whole seconds: a file system keeping
    // seconds (or two) hides a write within them.
    QTest::newRow("ctime in the start's two seconds") << true << 100 * s << 110 * s + 1 << 111 * s + 9 << false;
    QTest::newRow("ctime just before them") << true << 100 * s << 110 * s - 1 << 111 * s + 9 << true;
    QTest::newRow("mtime in the future") << true << 200 * s << 101 * s << 110 * s << false;
}

void TestQuickScan::stampTrust()
{
    QFETCH(bool, known);
    QFETCH(qint64, modified);
    QFETCH(qint64, changed);
    QFETCH(qint64, readStart);
    QFETCH(bool, trusted);
    FileStamp stamp;
    stamp.known = known;
    stamp.modifiedNs = modified;
    stamp.changedNs = changed;
    stamp.readStartNs = readStart;
    QCOMPARE(stampTrusted(stamp), trusted);
}

QTEST_GUILESS_MAIN(TestQuickScan)
#include "tst_quickscan.moc"
