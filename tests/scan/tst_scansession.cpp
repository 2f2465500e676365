#include "scan/scansession.h"
#include "fileinfo/fileinfo.h"
#include "digests.h"
#include "scan/filescanner.h"
#include "scan/scansummary.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "rawdatabase.h"
#include "scanrun.h"
#include "temptree.h"

#include <QCryptographicHash>
#include <QSet>
#include <QThreadPool>
#include <QScopeGuard>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#ifndef _WIN32
#include "childrun.h"
#include "scanchecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const std::string zeroDigest(40, '0');

// A journal entry as one comparable line.
QString entryLine(const JournalEntry& entry)
{
    return QString::fromStdString(entry.action + '|' + entry.path + '|' + entry.oldPath + '|' + entry.hash + '|' +
                                  entry.oldHash);
}

// What a session ended with, also when it ran in another process.
struct SessionResult
{
    ScanCounts counts;
    std::vector<ScanProblem> problems;
    bool completed = false;
    QString failure; // why the session could not be run at all
};

SessionResult runSession(DataModel* store, const std::vector<std::string>& roots)
{
    ScanSession session(store, roots, {});
    driveScan(session);
    SessionResult result;
    result.counts = session.counts();
    result.problems = session.problems();
    result.completed = session.completed();
    if (session.storeFailed())
        result.failure = QString::fromStdString(session.errorMessage());
    return result;
}

} // namespace

// Whole scans through the session both front ends use, on real trees.
class TestScanSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstScanNewThenRescanMatch();
    void stoppedScanKeepsTheOldManifest();
    void changedMovedAndDeleted();
    void vanishedFileMarkedByUnrelatedRoot();
    void vanishedFilesBeyondOneBatch();
    void deletionPassAgreesWithALookAtEachPath_data();
    void deletionPassAgreesWithALookAtEachPath();
    void cancelAfterKFiles();
    void cancelledManifestKeepsTheOldOne();
    void failingWritesAreReported();
    void fileVanishesBeforeItsHashing_data();
    void fileVanishesBeforeItsHashing();
    void unreadableFiles_data();
    void unreadableFiles();
    void repeatedRootsProcessEachPathOnce_data();
    void repeatedRootsProcessEachPathOnce();
    void journalHoldsEveryChange();
    void interruptedScansReportedByTheNextCompleted();
    void observerDrivesTheScan_data();
    void observerDrivesTheScan();
    void summaryLines_data();
    void summaryLines();
    void recordsKeepFactsAndLinkTargets_data();
    void recordsKeepFactsAndLinkTargets();

private:
    ScanCounts scan(const QString& root, ScanOptions options = {}, std::size_t stopAfter = SIZE_MAX);
    QString statusOf(const QString& path) const;
    int rowCount() const;
    // Every stored row as "path status digest", path relative to the tree, sorted.
    QStringList storedRows() const;
    // Every result row of a query on the database, columns joined by "|".
    QStringList queryRows(const char* sql) const;
    // Journal entries by scan id, each scan's as sorted lines.
    std::map<std::int64_t, QStringList> journalByScan() const;
    // A whole scan run by a user whom file permissions stop: in a child process
    // that has given up root when the test runs as root.
    SessionResult scanWithoutPrivileges(const std::vector<std::string>& roots);

    std::unique_ptr<TempTree> tree;
    std::unique_ptr<DataModel> store;
    QString dbPath;
    std::size_t processed = 0;
};

void TestScanSession::init()
{
    setDiagnosticStream(nullptr);
    tree = std::make_unique<TempTree>();
    dbPath = tree->path(QStringLiteral("scan.db"));
    store = createDataModel(dbPath.toStdString());
    QVERIFY(store && store->canWrite());
    tree->writeFile(QStringLiteral("root/a.txt"), "alpha");
    tree->writeFile(QStringLiteral("root/sub/b.txt"), "beta");
    tree->writeFile(QStringLiteral("root/sub/c.txt"), "gamma");
}

void TestScanSession::cleanup()
{
    store.reset();
    tree.reset();
    setDiagnosticStream(stdout);
}

ScanCounts TestScanSession::scan(const QString& root, ScanOptions options, std::size_t stopAfter)
{
    ScanSession session(store.get(), {root.toStdString()}, options);
    TestScanObserver observer;
    observer.stopAfter = stopAfter;
    session.drive(observer);
    processed = session.progress().done;
    return session.counts();
}

QString TestScanSession::statusOf(const QString& path) const
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT group_concat(Status) FROM files WHERE FilePath = ?", -1, &st, nullptr);
    const QByteArray utf8 = path.toUtf8();
    sqlite3_bind_text(st, 1, utf8.constData(), -1, SQLITE_TRANSIENT);
    QString status;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        status = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return status;
}

int TestScanSession::rowCount() const
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM files", -1, &st, nullptr);
    const int count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
}

QStringList TestScanSession::queryRows(const char* sql) const
{
    const RawDatabase raw(dbPath);
    QStringList rows;
    for (const RawDatabase::Row& row : raw.rows(sql)) {
        QStringList columns;
        for (const std::string& column : row)
            columns.append(QString::fromStdString(column));
        rows.append(columns.join(QLatin1Char('|')));
    }
    return rows;
}

QStringList TestScanSession::storedRows() const
{
    const QString prefix = tree->path() + QLatin1Char('/');
    QStringList rows;
    for (const QString& row :
         queryRows("SELECT f.FilePath, f.Status, h.hash FROM files f LEFT JOIN hashes h ON h.id = f.FileHash")) {
        QStringList columns = row.split(QLatin1Char('|'));
        if (columns.front().startsWith(prefix))
            columns.front().remove(0, prefix.size());
        rows.append(columns.join(QLatin1Char(' ')));
    }
    rows.sort();
    return rows;
}

std::map<std::int64_t, QStringList> TestScanSession::journalByScan() const
{
    std::map<std::int64_t, QStringList> scans;
    for (const JournalEntry& entry : store->history(std::string(), nullptr))
        scans[entry.scan].append(entryLine(entry));
    for (auto& scan : scans)
        scan.second.sort();
    return scans;
}

SessionResult TestScanSession::scanWithoutPrivileges(const std::vector<std::string>& roots)
{
#ifdef _WIN32
    return runSession(store.get(), roots);
#else
    if (::geteuid() != 0)
        return runSession(store.get(), roots);

    SessionResult result;
    // The child opens the database itself; this process's connection stays closed meanwhile.
    store.reset();
    // The child must reach the tree and write the database and its journal file.
    const bool owned = giveToUnprivilegedUser(tree->path());
    const ChildRun child =
        owned ? runInChild(120,
                           [&] {
                               becomeUnprivileged();
                               std::unique_ptr<DataModel> own(createDataModel(dbPath.toStdString()));
                               if (!own || !own->canWrite())
                                   ::_exit(4);
                               const SessionResult ran = runSession(own.get(), roots);
                               own.reset();
                               QByteArray text;
                               for (const std::size_t count : ran.counts.byStatus)
                                   text += QByteArray::number(qulonglong(count)) + ' ';
                               text += QByteArray::number(qulonglong(ran.counts.newlyDeleted)) + ' ' +
                                       QByteArray::number(qulonglong(ran.counts.unreadable)) + ' ' +
                                       (ran.completed ? "1" : "0") + '\n' + ran.failure.toUtf8() + '\n';
                               for (const ScanProblem& p : ran.problems)
                                   text += QByteArray::number(int(p.kind)) + ' ' + QByteArray::number(p.error) + ' ' +
                                           QByteArray::fromStdString(p.path) + '\n';
                               return text;
                           })
              : ChildRun();
    if (!owned) {
        result.failure = QStringLiteral("cannot hand the tree to an unprivileged user");
    } else if (!child.ended) {
        result.failure = QStringLiteral("the unprivileged scan did not finish: ") + child.failure;
    } else {
        const QByteArray& received = child.answer;
        const QList<QByteArray> lines = received.split('\n');
        const QList<QByteArray> numbers = lines.value(0).split(' ');
        if (numbers.size() != int(StatusCount) + 3) {
            result.failure = QStringLiteral("unexpected report from the child: ") + QString::fromUtf8(received);
        } else {
            for (std::size_t i = 0; i < StatusCount; ++i)
                result.counts.byStatus[i] = numbers[int(i)].toULongLong();
            result.counts.newlyDeleted = numbers[int(StatusCount)].toULongLong();
            result.counts.unreadable = numbers[int(StatusCount) + 1].toULongLong();
            result.completed = numbers[int(StatusCount) + 2] == "1";
            result.failure = QString::fromUtf8(lines.value(1));
            for (int i = 2; i < lines.size(); ++i) {
                const QList<QByteArray> parts = lines[i].split(' ');
                if (parts.size() >= 3) {
                    const QByteArray path = lines[i].mid(parts[0].size() + parts[1].size() + 2);
                    result.problems.push_back(
                        {ScanProblem::Kind(parts[0].toInt()), path.toStdString(), parts[1].toInt(), std::string()});
                }
            }
        }
    }
    store = createDataModel(dbPath.toStdString());
    return result;
#endif
}

void TestScanSession::firstScanNewThenRescanMatch()
{
    const ScanCounts first = scan(tree->path(QStringLiteral("root")));
    QCOMPARE(first.count(FileStatus::New), std::size_t(3));
    QCOMPARE(rowCount(), 3);
    const ScanCounts second = scan(tree->path(QStringLiteral("root")));
    QCOMPARE(second.count(FileStatus::Match), std::size_t(3));
    QCOMPARE(second.count(FileStatus::New), std::size_t(0));
    QCOMPARE(second.newlyDeleted, std::size_t(0));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/sub/b.txt"))), QStringLiteral("Match"));
    QVERIFY(!store->writeFailed());
}

void TestScanSession::changedMovedAndDeleted()
{
    scan(tree->path(QStringLiteral("root")));
    tree->writeFile(QStringLiteral("root/a.txt"), "alpha, edited");
    QVERIFY(
        QFile::rename(tree->path(QStringLiteral("root/sub/b.txt")), tree->path(QStringLiteral("root/b-moved.txt"))));
    QVERIFY(tree->remove(QStringLiteral("root/sub/c.txt")));

    const ScanCounts counts = scan(tree->path(QStringLiteral("root")));
    QCOMPARE(counts.count(FileStatus::Changed), std::size_t(1));
    QCOMPARE(counts.count(FileStatus::Renamed), std::size_t(1));
    QCOMPARE(counts.newlyDeleted, std::size_t(1)); // c; b's move counts once, as Renamed
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/a.txt"))), QStringLiteral("Changed"));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/b-moved.txt"))), QStringLiteral("Renamed"));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/sub/b.txt"))), QString()); // the row moved
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/sub/c.txt"))), QStringLiteral("Deleted"));
}

void TestScanSession::vanishedFileMarkedByUnrelatedRoot()
{
    scan(tree->path(QStringLiteral("root")));
    tree->writeFile(QStringLiteral("elsewhere/x.txt"), "unrelated");
    QVERIFY(tree->remove(QStringLiteral("root/a.txt")));

    ScanCounts counts = scan(tree->path(QStringLiteral("elsewhere")));
    QCOMPARE(counts.newlyDeleted, std::size_t(1));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/a.txt"))), QStringLiteral("Deleted"));
    // Files outside the scanned root keep their status.
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/sub/b.txt"))), QStringLiteral("New"));

    // Already "Deleted" is not news a second time.
    counts = scan(tree->path(QStringLiteral("elsewhere")));
    QCOMPARE(counts.newlyDeleted, std::size_t(0));
}

void TestScanSession::vanishedFilesBeyondOneBatch()
{
    // More vanished files than the deletion pass gathers at once; the one that
    // moved is among the last records, so its Deleted mark comes in a later
    // batch than the first, and the move still pairs with it.
    const int files = 5000;
    for (int i = 0; i < files; ++i)
        tree->writeFile(QStringLiteral("many/f%1").arg(i, 5, 10, QLatin1Char('0')), "content " + QByteArray::number(i));
    scan(tree->path(QStringLiteral("many")));
    const QString moved = QStringLiteral("many/f%1").arg(files - 2, 5, 10, QLatin1Char('0'));
    QVERIFY(QFile::rename(tree->path(moved), tree->path(QStringLiteral("many/moved"))));
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("many/f%1").arg(i, 5, 10, QLatin1Char('0'));
        if (name != moved)
            QVERIFY(tree->remove(name));
    }

    const ScanCounts counts = scan(tree->path(QStringLiteral("many")));
    QCOMPARE(counts.newlyDeleted, std::size_t(files - 1));
    QCOMPARE(counts.count(FileStatus::Renamed), std::size_t(1));
    QCOMPARE(statusOf(tree->path(QStringLiteral("many/moved"))), QStringLiteral("Renamed"));
    QCOMPARE(statusOf(tree->path(moved)), QString()); // the row moved
    QCOMPARE(queryRows("SELECT Status, count(*) FROM files GROUP BY Status ORDER BY Status;"),
             (QStringList{QStringLiteral("Deleted|%1").arg(files - 1), QStringLiteral("Renamed|1")}));
    // Every vanished path journaled once; the moved one's Deleted entry stays, superseded by its Renamed entry.
    QCOMPARE(queryRows("SELECT count(*), count(DISTINCT path) FROM historys h JOIN actions a ON a.id = h.action_id"
                       " WHERE a.action = 'Deleted';"),
             QStringList{QStringLiteral("%1|%1").arg(files)});
    QCOMPARE(queryRows("SELECT h.path, h.old_path, h.detail FROM historys h JOIN actions a ON a.id = h.action_id"
                       " WHERE a.action = 'Renamed';"),
             QStringList{tree->path(QStringLiteral("many/moved")) + '|' + tree->path(moved) + '|' +
                         QString::fromUtf8(supersedesDeleted)});
}

void TestScanSession::deletionPassAgreesWithALookAtEachPath_data()
{
    QTest::addColumn<bool>("wholeWalkFirst");
    QTest::addColumn<int>("waitingLimit"); // 0: the session's own
    QTest::newRow("the whole walk first, as the window scans") << true << 0;
    QTest::newRow("files taken while the walk runs, as veska-cli scans") << false << 0;
    QTest::newRow("the pass run early, when one new file waits") << false << 1;
}

// The deletion pass takes the walk's word for the paths it met; every other
// stored path is looked at as before. Its answer must be the one a look at
// each stored path gives, whatever the walk left out, could not list or met twice.
void TestScanSession::deletionPassAgreesWithALookAtEachPath()
{
#ifdef _WIN32
    QSKIP("File modes do not stop listing on Windows");
#else
    QFETCH(bool, wholeWalkFirst);
    QFETCH(int, waitingLimit);
    const QString root = tree->path(QStringLiteral("root"));
    const QString outside = tree->path(QStringLiteral("outside"));
    tree->writeFile(QStringLiteral("root/gone.txt"), "gone");
    tree->writeFile(QStringLiteral("root/sub/moved.txt"), "moved");
    tree->writeFile(QStringLiteral("root/dir-now.txt"), "a directory soon");
    const QString target = tree->writeFile(QStringLiteral("root/target.txt"), "target");
    QVERIFY(QFile::link(target, tree->path(QStringLiteral("root/link.txt"))));
    tree->writeFile(QStringLiteral("root/locked/inside.txt"), "inside");
    tree->writeFile(QStringLiteral("root/locked/gone-inside.txt"), "gone inside");
    tree->writeFile(QStringLiteral("root/.hidden.txt"), "hidden");
    tree->writeFile(QStringLiteral("outside/elsewhere.txt"), "elsewhere");
    tree->writeFile(QStringLiteral("outside/still.txt"), "still");
    // Owned by the user that scans again, so that no owner changes between the scans.
    QVERIFY(giveToUnprivilegedUser(tree->path()));
    ScanOptions everything;
    everything.includeHidden = true;
    {
        ScanSession baseline(store.get(), {root.toStdString(), outside.toStdString()}, everything);
        driveScan(baseline);
        QVERIFY(baseline.completed());
    }

    QVERIFY(QFile::remove(tree->path(QStringLiteral("root/gone.txt"))));
    QVERIFY(
        QFile::rename(tree->path(QStringLiteral("root/sub/moved.txt")), tree->path(QStringLiteral("root/moved.txt"))));
    QVERIFY(QFile::remove(tree->path(QStringLiteral("root/dir-now.txt"))));
    QVERIFY(QDir().mkdir(tree->path(QStringLiteral("root/dir-now.txt"))));
    QVERIFY(QFile::remove(target));
    QVERIFY(QFile::remove(tree->path(QStringLiteral("root/locked/gone-inside.txt"))));
    QVERIFY(QFile::remove(tree->path(QStringLiteral("outside/elsewhere.txt"))));
    for (int i = 0; i < 5; ++i)
        tree->writeFile(QStringLiteral("root/new%1.txt").arg(i), QByteArray("new ") + QByteArray::number(i));
    QVERIFY(giveToUnprivilegedUser(tree->path()));
    const QByteArray locked = QFile::encodeName(tree->path(QStringLiteral("root/locked")));
    QVERIFY(::chmod(locked.constData(), 0) == 0);
    const auto relock = qScopeGuard([&] { ::chmod(locked.constData(), 0755); });

    // As the scanning user sees them: a path it cannot look at is no answer.
    QStringList looked;
    QStringList deleted;
    std::int64_t scanId = 0;
    bool completed = false;
    {
        UnprivilegedScope unprivileged;
        std::int64_t last = 0;
        QVERIFY(
            store->visitLiveRecordsAfter(0, last, [&](const std::string& path, const std::string&, const std::string&) {
                const StoredEntry entry = lookAtStoredPath(path);
                if (entry.kind == StoredEntry::Gone || entry.kind == StoredEntry::NotRegular)
                    looked.append(QString::fromStdString(path + '|' + entry.what));
                return true;
            }));
        ScanSession session(store.get(), {root.toStdString(), root.toStdString()}, {});
        session.setWaitingLimit(std::size_t(waitingLimit));
        TestScanObserver observer;
        observer.wholeWalkFirst = wholeWalkFirst;
        session.drive(observer);
        completed = session.completed();
        scanId = session.scanNumber();
        QCOMPARE(session.counts().count(FileStatus::Renamed), std::size_t(1));
        QCOMPARE(session.counts().count(FileStatus::New), std::size_t(5));
        QCOMPARE(session.counts().newlyDeleted, std::size_t(looked.size() - 1));
    }
    QVERIFY(completed);
    for (const JournalEntry& entry : store->history(std::string(), nullptr)) {
        if (entry.scan == scanId && entry.action == "Deleted")
            deleted.append(QString::fromStdString(entry.path + '|' + entry.detail));
    }
    looked.sort();
    deleted.sort();
    QCOMPARE(deleted, looked);
    // What the look judged gone includes the file that moved, paired with its new path.
    QVERIFY(looked.contains(tree->path(QStringLiteral("root/sub/moved.txt")) + QLatin1Char('|')));
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/moved.txt"))), QStringLiteral("Renamed"));
    // Neither left out by the walk nor met by it: still as stored.
    QCOMPARE(statusOf(tree->path(QStringLiteral("root/.hidden.txt"))), QStringLiteral("New"));
    QCOMPARE(statusOf(tree->path(QStringLiteral("outside/still.txt"))), QStringLiteral("New"));
#endif
}

void TestScanSession::cancelAfterKFiles()
{
    for (int i = 0; i < 10; ++i)
        tree->writeFile(QStringLiteral("many/f%1").arg(i), QByteArray::number(i));
    const ScanCounts counts = scan(tree->path(QStringLiteral("many")), {}, 4);
    QCOMPARE(processed, std::size_t(4));
    QCOMPARE(counts.count(FileStatus::New), std::size_t(4));
    QCOMPARE(rowCount(), 4);
}

void TestScanSession::cancelledManifestKeepsTheOldOne()
{
    for (int i = 0; i < 6; ++i)
        tree->writeFile(QStringLiteral("m/f%1").arg(i), QByteArray::number(i));
    ScanOptions options;
    options.writeHashFiles = true;
    const QString manifestPath = tree->path(QStringLiteral("m/voscan.txt"));
    const auto manifestLines = [&] {
        QFile manifest(manifestPath);
        return manifest.open(QIODevice::ReadOnly) ? manifest.readAll().split('\n') : QList<QByteArray>();
    };

    // A scan stopped part-way writes no manifest at all...
    scan(tree->path(QStringLiteral("m")), options, 3);
    QVERIFY(!QFile::exists(manifestPath));
    QCOMPARE(QDir(tree->path(QStringLiteral("m"))).entryList(QDir::Files | QDir::Hidden).size(), 6);

    // ...a whole one writes every file's line...
    scan(tree->path(QStringLiteral("m")), options);
    const QList<QByteArray> whole = manifestLines();
    // First line, six file lines, and the empty text after the last line end.
    QCOMPARE(whole.size(), 8);
    QVERIFY(whole.front().startsWith("#vOSScan master for: "));

    // ...and the next stopped scan leaves that one as it was, drafts removed.
    tree->writeFile(QStringLiteral("m/f0"), "changed");
    scan(tree->path(QStringLiteral("m")), options, 2);
    QCOMPARE(manifestLines(), whole);
    QCOMPARE(QDir(tree->path(QStringLiteral("m"))).entryList(QDir::Files | QDir::Hidden).size(), 7);
}

void TestScanSession::failingWritesAreReported()
{
    // Another program renames the table under the store's feet: every write fails.
    store.reset();
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    store = createDataModel(dbPath.toStdString());

    ScanSession session(store.get(), {tree->path(QStringLiteral("root")).toStdString()}, {});
    driveScan(session);
    QVERIFY(session.storeFailed());
    QVERIFY(QString::fromStdString(session.errorMessage()).contains(QStringLiteral("refused")));

    // Once the cause is gone, the next scan starts without the old failure.
    sqlite3* fixer = nullptr;
    QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &fixer), SQLITE_OK);
    QCOMPARE(sqlite3_exec(fixer, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(fixer);
    ScanSession next(store.get(), {tree->path(QStringLiteral("root")).toStdString()}, {});
    driveScan(next);
    QVERIFY2(!next.storeFailed(), next.errorMessage().c_str());
    QCOMPARE(next.counts().count(FileStatus::New), std::size_t(3));
}

void TestScanSession::fileVanishesBeforeItsHashing_data()
{
    QTest::addColumn<bool>("storedBefore");
    QTest::addColumn<QByteArray>("replacement"); // what takes its place: nothing, or a FIFO
    QTest::newRow("stored: Deleted in the same scan") << true << QByteArray();
    QTest::newRow("never stored: no record at all") << false << QByteArray();
    // The walk saw a regular file; the read finds a FIFO.
    QTest::newRow("stored, swapped for a FIFO: Deleted, the journal names it") << true << QByteArray("FIFO");
    QTest::newRow("never stored, swapped for a FIFO: skipped, no record") << false << QByteArray("FIFO");
}

void TestScanSession::fileVanishesBeforeItsHashing()
{
    QFETCH(bool, storedBefore);
    QFETCH(QByteArray, replacement);
    // Far more files than the hashing thread reads ahead of classification, so
    // that the last ones are not yet opened when the scan starts classifying.
    for (int i = 0; i < 300; ++i)
        tree->writeFile(QStringLiteral("root/many/f%1").arg(i), "many " + QByteArray::number(i));
    const QString root = tree->path(QStringLiteral("root"));
    ScanOptions options;
    options.writeHashFiles = true;
    options.listFiles = true;
    if (storedBefore)
        scan(root, options);

#ifdef _WIN32
    if (!replacement.isEmpty())
        QSKIP("no FIFOs here");
#endif
    ScanSession session(store.get(), {root.toStdString()}, options);
    // Between the walk and the hashing of the files it found: the file goes.
    std::string victim;
    std::string victimDigest;
    TestScanObserver observer;
    observer.beforeFiles = [&] {
        // The last file found that is not the manifest being written.
        const std::vector<std::string>& files = session.files();
        auto last = std::find_if(files.rbegin(), files.rend(),
                                 [](const std::string& path) { return path.find("/many/") != std::string::npos; });
        QVERIFY(last != files.rend());
        victim = *last;
        QVERIFY2(files.size() - std::size_t(last - files.rbegin()) > 200, "the file chosen is too early in the walk");
        QFile victimFile(QString::fromStdString(victim));
        QVERIFY(victimFile.open(QIODevice::ReadOnly));
        victimDigest = sha1Of(victimFile.readAll());
        victimFile.close();
        QVERIFY(victimFile.remove());
#ifndef _WIN32
        if (!replacement.isEmpty())
            QVERIFY(::mkfifo(victim.c_str(), 0644) == 0);
#endif
    };
    session.drive(observer);
    if (QTest::currentTestFailed())
        return;
    const std::vector<std::string>& files = session.files();

    QVERIFY(session.completed());
    QCOMPARE(session.progress().done, files.size());
    QCOMPARE(session.counts().newlyDeleted, std::size_t(storedBefore ? 1 : 0));
    // Gone is not unreadable; a FIFO in its place is skipped, never opened to wait.
    QCOMPARE(session.counts().unreadable, std::size_t(0));
    QCOMPARE(session.counts().skipped, std::size_t(replacement.isEmpty() ? 0 : 1));
    QCOMPARE(session.problemCount(), std::size_t(replacement.isEmpty() ? 0 : 1));
    QCOMPARE(statusOf(QString::fromStdString(victim)), storedBefore ? QStringLiteral("Deleted") : QString());
    QCOMPARE(rowCount(), int(storedBefore ? files.size() : files.size() - 1));

    const std::string* onlyVictim = &victim;
    QStringList victimHistory;
    for (const JournalEntry& entry : store->history(std::string(), onlyVictim))
        victimHistory.append(entryLine(entry));
    if (storedBefore) {
        QCOMPARE(victimHistory, (QStringList{QString::fromStdString("Deleted|" + victim + "||" + victimDigest + "|"),
                                             QString::fromStdString("New|" + victim + "||" + victimDigest + "|")}));
        QCOMPARE(QByteArray::fromStdString(store->history(std::string(), onlyVictim).front().detail), replacement);
    } else {
        QCOMPARE(victimHistory, QStringList());
    }

    // One line for every other file, none for the one that was gone.
    QFile manifest(root + QStringLiteral("/voscan.txt"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = manifest.readAll().split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), int(files.size())); // the first line, and every file but one
    const QByteArray victimName = QByteArray::fromStdString(victim.substr(root.toStdString().size() + 1));
    for (const QByteArray& line : lines)
        QVERIFY2(!line.endsWith(' ' + victimName), line.constData());
}

namespace {

// How a file is made unreadable between the first scan and the second.
enum class Lock { ChangedFile, NewFile, MovedFile, Directory };

} // namespace

void TestScanSession::unreadableFiles_data()
{
    QTest::addColumn<int>("lock");
    // Rows "path status content", "-" for the digest of an unread file.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QList<int>>("counts"); // New, Match, newly Deleted, unreadable
    QTest::addColumn<QString>("problemPath");
    QTest::addColumn<int>("problemKind");
    // Once it can be read again, a plain scan sets the record right.
    QTest::addColumn<QStringList>("readableAgain");

    QTest::newRow("stored file changed, then unreadable: its record stays as it was")
        << int(Lock::ChangedFile)
        << QStringList{"root/a.txt New alpha", "root/sub/b.txt Match beta", "root/sub/c.txt Match gamma"}
        << QList<int>{0, 2, 0, 1} << QStringLiteral("root/a.txt") << int(ScanProblem::UnreadableFile)
        << QStringList{"root/a.txt Changed edited", "root/sub/b.txt Match beta", "root/sub/c.txt Match gamma"};
    QTest::newRow("never stored and unreadable: recorded New with the zero digest")
        << int(Lock::NewFile)
        << QStringList{"root/a.txt Match alpha", "root/new.txt New -", "root/sub/b.txt Match beta",
                       "root/sub/c.txt Match gamma"}
        << QList<int>{1, 3, 0, 1} << QStringLiteral("root/new.txt") << int(ScanProblem::UnreadableFile)
        << QStringList{"root/a.txt Match alpha", "root/new.txt Changed newcomer", "root/sub/b.txt Match beta",
                       "root/sub/c.txt Match gamma"};
    QTest::newRow("moved and unreadable at its new path: the Deleted record does not move")
        << int(Lock::MovedFile)
        << QStringList{"root/a.txt Match alpha", "root/b-moved.txt New -", "root/sub/b.txt Deleted beta",
                       "root/sub/c.txt Match gamma"}
        << QList<int>{1, 2, 1, 1} << QStringLiteral("root/b-moved.txt") << int(ScanProblem::UnreadableFile)
        << QStringList{"root/a.txt Match alpha", "root/b-moved.txt Changed beta", "root/sub/b.txt Deleted beta",
                       "root/sub/c.txt Match gamma"};
    QTest::newRow("directory that cannot be listed: the files stored below it are not Deleted")
        << int(Lock::Directory)
        << QStringList{"root/a.txt Match alpha", "root/sub/b.txt New beta", "root/sub/c.txt New gamma"}
        << QList<int>{0, 1, 0, 1} << QStringLiteral("root/sub") << int(ScanProblem::UnreadableDirectory)
        << QStringList{"root/a.txt Match alpha", "root/sub/b.txt Match beta", "root/sub/c.txt Match gamma"};
}

void TestScanSession::unreadableFiles()
{
#ifdef _WIN32
    QSKIP("File modes do not stop reading on Windows");
#else
    QFETCH(int, lock);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, counts);
    QFETCH(QString, problemPath);
    QFETCH(int, problemKind);
    QFETCH(QStringList, readableAgain);
    const auto withDigests = [](QStringList rows) {
        for (QString& row : rows) {
            QStringList words = row.split(QLatin1Char(' '));
            words.back() =
                QString::fromStdString(words.back() == QLatin1String("-") ? zeroDigest : sha1Of(words.back().toUtf8()));
            row = words.join(QLatin1Char(' '));
        }
        rows.sort();
        return rows;
    };
    const std::vector<std::string> roots = {tree->path(QStringLiteral("root")).toStdString()};
    // The unprivileged scan needs the tree given to its user: given before the
    // baseline, so that the owner stored is the one that scan sees (another
    // owner would make the files Altered).
    QVERIFY(giveToUnprivilegedUser(tree->path()));
    QVERIFY(runSession(store.get(), roots).completed);

    QString locked;
    switch (Lock(lock)) {
    case Lock::ChangedFile:
        locked = tree->writeFile(QStringLiteral("root/a.txt"), "edited");
        break;
    case Lock::NewFile:
        locked = tree->writeFile(QStringLiteral("root/new.txt"), "newcomer");
        break;
    case Lock::MovedFile:
        locked = tree->path(QStringLiteral("root/b-moved.txt"));
        QVERIFY(QFile::rename(tree->path(QStringLiteral("root/sub/b.txt")), locked));
        break;
    case Lock::Directory:
        locked = tree->path(QStringLiteral("root/sub"));
        break;
    }
    QVERIFY(!locked.isEmpty());
    const QByteArray lockedName = QFile::encodeName(locked);
    struct stat before;
    QVERIFY(::stat(lockedName.constData(), &before) == 0);
    QVERIFY(::chmod(lockedName.constData(), 0) == 0);
    const SessionResult result = scanWithoutPrivileges(roots);
    // Readable again before anything can fail, so that the tree can be removed.
    QVERIFY(::chmod(lockedName.constData(), before.st_mode & 07777) == 0);

    QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
    QVERIFY(result.completed);
    QCOMPARE(storedRows(), withDigests(expected));
    QCOMPARE(int(result.counts.count(FileStatus::New)), counts[0]);
    QCOMPARE(int(result.counts.count(FileStatus::Match)), counts[1]);
    QCOMPARE(int(result.counts.count(FileStatus::Changed)), 0);
    QCOMPARE(int(result.counts.count(FileStatus::Renamed)), 0);
    QCOMPARE(int(result.counts.newlyDeleted), counts[2]);
    QCOMPARE(int(result.counts.unreadable), counts[3]);
    QCOMPARE(result.problems.size(), std::size_t(1));
    QCOMPARE(int(result.problems.front().kind), problemKind);
    QCOMPARE(QString::fromStdString(result.problems.front().path), tree->path(problemPath));
    QCOMPARE(result.problems.front().error, EACCES);

    QVERIFY(runSession(store.get(), roots).completed);
    QCOMPARE(storedRows(), withDigests(readableAgain));
#endif
}

void TestScanSession::repeatedRootsProcessEachPathOnce_data()
{
    QTest::addColumn<QStringList>("roots");
    QTest::newRow("one root given twice") << QStringList{"root", "root"};
    QTest::newRow("a root, then a directory inside it") << QStringList{"root", "root/sub"};
    QTest::newRow("a directory, then the root holding it") << QStringList{"root/sub", "root"};
    QTest::newRow("a root spelt with and without a final slash") << QStringList{"root", "root/"};
}

void TestScanSession::repeatedRootsProcessEachPathOnce()
{
    QFETCH(QStringList, roots);
    tree->writeFile(QStringLiteral("root/sub/deeper/d.txt"), "delta");
    std::vector<std::string> rootPaths;
    for (const QString& root : roots)
        rootPaths.push_back(tree->path(root).toStdString());

    // The plain walk of the same roots, repeats and all; the session keeps each
    // path where it was first met.
    FileScanner::Options walkOptions;
    walkOptions.executablesOnly = false;
    walkOptions.roots = rootPaths;
    FileScanner walk(walkOptions);
    walk.run();
    QStringList firstSeen;
    QSet<QString> seen;
    for (const std::string& path : walk.getFiles()) {
        const QString text = QString::fromStdString(path);
        if (!seen.contains(text)) {
            seen.insert(text);
            firstSeen.append(text);
        }
    }
    QVERIFY(walk.getFiles().size() > std::size_t(firstSeen.size()));

    ScanOptions listing;
    listing.listFiles = true;
    ScanSession session(store.get(), rootPaths, listing);
    // The list and the count as the first file is classified.
    QStringList files;
    std::size_t total = 0;
    TestScanObserver observer;
    observer.beforeFiles = [&] {
        for (const std::string& path : session.files())
            files.append(QString::fromStdString(path));
        total = session.progress().total;
    };
    session.drive(observer);
    QCOMPARE(files, firstSeen);
    QCOMPARE(total, std::size_t(firstSeen.size()));
    QVERIFY(session.completed());
    QCOMPARE(session.counts().count(FileStatus::New), std::size_t(firstSeen.size()));
    QCOMPARE(rowCount(), int(firstSeen.size()));
    const auto journal = journalByScan();
    QCOMPARE(journal.size(), std::size_t(1));
    QCOMPARE(journal.begin()->second.size(), firstSeen.size());
}

void TestScanSession::journalHoldsEveryChange()
{
    const QString root = tree->path(QStringLiteral("root"));
    scan(root);
    const std::string a = tree->path(QStringLiteral("root/a.txt")).toStdString();
    const std::string b = tree->path(QStringLiteral("root/sub/b.txt")).toStdString();
    const std::string c = tree->path(QStringLiteral("root/sub/c.txt")).toStdString();
    const std::string moved = tree->path(QStringLiteral("root/b-moved.txt")).toStdString();
    const std::string d = tree->path(QStringLiteral("root/d.txt")).toStdString();
    const std::string alpha = sha1Of("alpha"), beta = sha1Of("beta"), gamma = sha1Of("gamma");
    const std::string edited = sha1Of("alpha, edited"), delta = sha1Of("delta");

    tree->writeFile(QStringLiteral("root/a.txt"), "alpha, edited");
    QVERIFY(QFile::rename(QString::fromStdString(b), QString::fromStdString(moved)));
    QVERIFY(tree->remove(QStringLiteral("root/sub/c.txt")));
    tree->writeFile(QStringLiteral("root/d.txt"), "delta");
    scan(root);
    // A scan that changes nothing journals nothing.
    scan(root);

    const auto line = [](const std::string& action, const std::string& path, const std::string& oldPath,
                         const std::string& hash, const std::string& oldHash) {
        return QString::fromStdString(action + '|' + path + '|' + oldPath + '|' + hash + '|' + oldHash);
    };
    QStringList first{line("New", a, "", alpha, ""), line("New", b, "", beta, ""), line("New", c, "", gamma, "")};
    QStringList second{line("Deleted", b, "", beta, ""), line("Deleted", c, "", gamma, ""),
                       line("Changed", a, "", edited, alpha), line("Renamed", moved, b, beta, ""),
                       line("New", d, "", delta, "")};
    first.sort();
    second.sort();
    const auto journal = journalByScan();
    QCOMPARE(journal.size(), std::size_t(2));
    QCOMPARE(journal.begin()->second, first);
    QCOMPARE(std::next(journal.begin())->second, second);

    // The move's entry supersedes the deletion the same scan journaled first.
    QCOMPARE(queryRows("SELECT h.path, h.detail FROM historys h JOIN actions a ON a.id = h.action_id"
                       " WHERE a.action = 'Renamed'"),
             QStringList{QString::fromStdString(moved) + "|supersedes the Deleted entry of this scan"});
    // state, found, processed, new, match, changed, renamed, deleted (b's move is no deletion), unreadable
    QCOMPARE(queryRows("SELECT id, state, found, processed, new, match, changed, renamed, deleted, unreadable"
                       " FROM scans ORDER BY id"),
             (QStringList{QString::number(journal.begin()->first) + "|completed|3|3|3|0|0|0|0|0",
                          QString::number(std::next(journal.begin())->first) + "|completed|3|3|1|0|1|1|1|0",
                          QString::number(std::next(journal.begin())->first + 1) + "|completed|3|3|0|3|0|0|0|0"}));
}

void TestScanSession::interruptedScansReportedByTheNextCompleted()
{
    const std::string root = tree->path(QStringLiteral("root")).toStdString();
    QVERIFY(runSession(store.get(), {root}).completed);
    QVERIFY(tree->remove(QStringLiteral("root/a.txt")));
    for (int i = 0; i < 6; ++i)
        tree->writeFile(QStringLiteral("new/n%1").arg(i), "new " + QByteArray::number(i));
    tree->writeFile(QStringLiteral("newer/x"), "newer");
    // Listed first, so that the first files processed are known to be new ones.
    const std::vector<std::string> roots = {tree->path(QStringLiteral("newer")).toStdString(),
                                            tree->path(QStringLiteral("new")).toStdString(), root};

    std::size_t foundSecond = 0;
    {
        // Stopped after marking a.txt and classifying two files of "new".
        ScanOptions listing;
        listing.listFiles = true;
        ScanSession second(store.get(), {roots[1], root}, listing);
        TestScanObserver stopped;
        stopped.stopAfter = 2;
        second.drive(stopped);
        QCOMPARE(second.progress().done, std::size_t(2));
        QCOMPARE(second.counts().count(FileStatus::New), std::size_t(2));
        QCOMPARE(second.counts().newlyDeleted, std::size_t(1));
        QVERIFY(!second.completed());
        foundSecond = second.files().size();
    }
    {
        // Stopped while walking: nothing marked, nothing classified.
        ScanSession third(store.get(), roots, {});
        TestScanObserver walking;
        walking.stopWhileWalking = true;
        third.drive(walking);
        QCOMPARE(third.unreported().scans, std::size_t(1));
    }
    {
        // Stopped after the one file of "newer": a second scan with changes.
        ScanSession fourth(store.get(), roots, {});
        TestScanObserver stopped;
        stopped.stopAfter = 1;
        fourth.drive(stopped);
        QCOMPARE(fourth.progress().done, std::size_t(1));
        QCOMPARE(fourth.counts().count(FileStatus::New), std::size_t(1));
        QCOMPARE(fourth.counts().newlyDeleted, std::size_t(0)); // already Deleted: not news again
    }

    ScanSession fifth(store.get(), roots, {});
    driveScan(fifth);
    const UnreportedChanges carried = fifth.unreported();
    QCOMPARE(carried.scans, std::size_t(2));
    QCOMPARE(carried.newFiles, std::size_t(3));
    QCOMPARE(carried.deleted, std::size_t(1));
    QCOMPARE(carried.changed, std::size_t(0));
    QCOMPARE(carried.renamed, std::size_t(0));
    QVERIFY(fifth.completed());
    // What the stopped scans classified is not classified as new again.
    QCOMPARE(fifth.counts().count(FileStatus::New), std::size_t(4));
    QCOMPARE(fifth.counts().count(FileStatus::Match), std::size_t(5));

    ScanSession sixth(store.get(), roots, {});
    driveScan(sixth);
    QCOMPARE(sixth.unreported().total(), std::size_t(0));
    QCOMPARE(sixth.unreported().scans, std::size_t(0));

    const QString first = QStringLiteral("completed|3|3");
    QCOMPARE(queryRows("SELECT state, found, processed FROM scans ORDER BY id"),
             (QStringList{first, QStringLiteral("interrupted|%1|2").arg(foundSecond), QStringLiteral("interrupted|0|0"),
                          QStringLiteral("interrupted|9|1"), QStringLiteral("completed|9|9"),
                          QStringLiteral("completed|9|9")}));
}

void TestScanSession::observerDrivesTheScan_data()
{
    QTest::addColumn<int>("stopAfter");    // the file after which fileProcessed answers false; -1: never
    QTest::addColumn<bool>("stopWaiting"); // waiting answers false the first time it is called
    QTest::newRow("to the end") << -1 << false;
    QTest::newRow("stopped after the first file") << 1 << false;
    QTest::newRow("stopped after the last file: nothing left, so complete") << 4 << false;
    QTest::newRow("stopped while a large file is read") << -1 << true;
}

void TestScanSession::observerDrivesTheScan()
{
    QFETCH(int, stopAfter);
    QFETCH(bool, stopWaiting);
    // Large enough (and sparse, so cheap to make) that the front end is called
    // back while it is read.
    {
        QFile large(tree->path(QStringLiteral("root/sub/large.bin")));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(qint64(512) << 20));
    }
    const std::size_t files = 4;

    struct Recorder : ScanObserver
    {
        int stopAfter = -1;
        bool stopWaiting = false;
        int classifyingCalls = 0;
        int waitingCalls = 0;
        std::vector<std::size_t> seen;
        void classifying(const ScanProgress& progress) override
        {
            ++classifyingCalls;
            QCOMPARE(progress.done, std::size_t(0));
        }
        bool fileProcessed(const ScanProgress& progress) override
        {
            seen.push_back(progress.done);
            return stopAfter < 0 || progress.done < std::size_t(stopAfter);
        }
        bool waiting(const ScanProgress&) override
        {
            ++waitingCalls;
            return !stopWaiting;
        }
    } recorder;
    recorder.stopAfter = stopAfter;
    recorder.stopWaiting = stopWaiting;

    // A set to store as the baseline's: a stopped scan must leave the one before.
    BaselineSet before;
    before.roots = {"/before"};
    store->setBaselineSet(before);
    ScanOptions options;
    options.baselineSet = BaselineSet();
    options.baselineSet->roots = {tree->path(QStringLiteral("root")).toStdString()};
    options.baselineSet->excludes = {"*.tmp"};
    ScanSession session(store.get(), {tree->path(QStringLiteral("root")).toStdString()}, options);
    session.drive(recorder);
    QCOMPARE(recorder.classifyingCalls, 1);
    const std::optional<BaselineSet> stored = store->baselineSet();
    QVERIFY(stored);
    QVERIFY(*stored == (session.completed() ? *options.baselineSet : before));
    // fileProcessed sees every file once, in order, up to the stop.
    for (std::size_t i = 0; i < recorder.seen.size(); ++i)
        QCOMPARE(recorder.seen[i], i + 1);
    if (stopWaiting) {
        QVERIFY(recorder.waitingCalls >= 1);
        QVERIFY(!session.completed());
        QVERIFY(session.progress().done < files);
    } else if (stopAfter > 0 && std::size_t(stopAfter) < files) {
        QCOMPARE(session.progress().done, std::size_t(stopAfter));
        QVERIFY(!session.completed());
    } else {
        QCOMPARE(session.progress().done, files);
        QVERIFY(session.completed());
    }
    // What was processed is committed, and the scan is journaled as it ended.
    QCOMPARE(rowCount(), int(session.progress().done));
    QCOMPARE(queryRows("SELECT state FROM scans"),
             QStringList{session.completed() ? QStringLiteral("completed") : QStringLiteral("interrupted")});
}

void TestScanSession::summaryLines_data()
{
    QTest::addColumn<QList<int>>("stoppedBefore"); // scans stopped after this many files, before the one summed up
    QTest::addColumn<int>("stopAfter"); // the scan summed up stops after this many files; -1: never, 0: while walking
    QTest::addColumn<QStringList>("expected"); // outcome, counts, carried
    const QString none = QStringLiteral("Unreadable: 0, Skipped: 0, Excluded: 0");
    QTest::newRow("whole") << QList<int>() << -1
                           << QStringList{QStringLiteral("Processed 3 files in: ROOTS"),
                                          "New: 3, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, " + none,
                                          QString()};
    QTest::newRow("stopped after a file")
        << QList<int>() << 1
        << QStringList{QStringLiteral("Cancelled after 1 of 3 files"),
                       "New: 1, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, " + none, QString()};
    QTest::newRow("stopped while walking: the count is not final")
        << QList<int>() << 0
        << QStringList{QStringLiteral("Cancelled after 0 of at least 0 files"),
                       "New: 0, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, " + none, QString()};
    QTest::newRow("after one interrupted scan")
        << QList<int>{1} << -1
        << QStringList{QStringLiteral("Processed 3 files in: ROOTS"),
                       "New: 2, Match: 1, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, " + none,
                       QStringLiteral("Also reported: 1 changes recorded by 1 interrupted scan since the last "
                                      "completed scan (New: 1, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0)")};
    QTest::newRow("after two interrupted scans")
        << QList<int>{1, 2} << -1
        << QStringList{QStringLiteral("Processed 3 files in: ROOTS"),
                       "New: 1, Match: 2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, " + none,
                       QStringLiteral("Also reported: 2 changes recorded by 2 interrupted scans since the last "
                                      "completed scan (New: 2, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0)")};
}

// The closing lines both front ends show come from the session's end alone.
void TestScanSession::summaryLines()
{
    QFETCH(QList<int>, stoppedBefore);
    QFETCH(int, stopAfter);
    QFETCH(QStringList, expected);
    const std::vector<std::string> roots{tree->path(QStringLiteral("root")).toStdString()};
    for (const int files : stoppedBefore) {
        ScanSession stopped(store.get(), roots, {});
        TestScanObserver observer;
        observer.stopAfter = std::size_t(files);
        stopped.drive(observer);
        QVERIFY(!stopped.completed());
    }
    ScanSession session(store.get(), roots, {});
    TestScanObserver observer;
    observer.stopWhileWalking = stopAfter == 0;
    if (stopAfter > 0)
        observer.stopAfter = std::size_t(stopAfter);
    session.drive(observer);
    const ScanSummary summary = summarizeScan(session, "ROOTS");
    QCOMPARE((QStringList{QString::fromStdString(summary.outcome), QString::fromStdString(summary.counts),
                          QString::fromStdString(summary.carried)}),
             expected);
    QCOMPARE(summary.outcomeNamesRoots, stopAfter < 0);
    // No manifest was asked for, so none failed.
    QCOMPARE(QString::fromStdString(summary.manifests), QString());
}

void TestScanSession::stoppedScanKeepsTheOldManifest()
{
    // Only a whole scan replaces the manifests, however the stop meets the walk
    // (one that outlasts the stop's wait for it ends with the session).
    TempTree tree;
    for (int d = 0; d < 40; ++d) {
        const QString directory = tree.makeDir(QStringLiteral("d%1").arg(d));
        for (int f = 0; f < 50; ++f) {
            QFile file(directory + QStringLiteral("/f%1").arg(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    const QByteArray old = "#vOSScan master for: an earlier scan\n";
    QVERIFY(!tree.writeFile(QStringLiteral("voscan.txt"), old).isEmpty());
    ScanOptions options;
    options.writeHashFiles = true;
    {
        ScanSession session(store.get(), {tree.path().toStdString()}, options);
        // As veska-cli scans: the files are taken while the walk goes on, and
        // a stop (Ctrl-C) comes after the first.
        TestScanObserver stopped;
        stopped.wholeWalkFirst = false;
        stopped.stopAfter = 1;
        session.drive(stopped);
        QVERIFY(!session.completed());
    }
    QFile manifest(tree.path(QStringLiteral("voscan.txt")));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    QCOMPARE(manifest.readAll(), old);
    // Nor is a draft left beside it.
    QCOMPARE(QDir(tree.path()).entryList({QStringLiteral(".voscan.txt.*")}, QDir::Files | QDir::Hidden), QStringList());
}

void TestScanSession::recordsKeepFactsAndLinkTargets_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("target");  // the link's own bytes; empty for no link
    QTest::addColumn<QByteArray>("reaches"); // the file read through it, relative to root
    QTest::newRow("plain file") << "a.txt" << QByteArray() << QByteArray("a.txt");
    QTest::newRow("link beside its file") << "l1" << QByteArray("a.txt") << QByteArray("a.txt");
    QTest::newRow("link through a directory") << "l2" << QByteArray("sub/../sub/b.txt") << QByteArray("sub/b.txt");
    QTest::newRow("first link of a chain") << "l3" << QByteArray("l1") << QByteArray("a.txt");
    QTest::newRow("target that is no text") << "l4" << QByteArray("sub/\xff\x01c") << QByteArray("sub/\xff\x01c");
}

// A real scan stores each file's attributes and stamp from the file it read,
// and where the path's last name is a symbolic link, that link's own target.
// A row whose attributes are unknown (as an upgrade leaves one) takes them on
// its next scan, which still reports Match.
void TestScanSession::recordsKeepFactsAndLinkTargets()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, reaches);
    const QByteArray root = tree->path(QStringLiteral("root")).toUtf8();
    QVERIFY(::symlink("a.txt", (root + "/l1").constData()) == 0);
    QVERIFY(::symlink("sub/../sub/b.txt", (root + "/l2").constData()) == 0);
    QVERIFY(::symlink("l1", (root + "/l3").constData()) == 0);
    const QByteArray odd = root + "/sub/\xff\x01c";
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    QVERIFY(fd >= 0 && ::write(fd, "odd", 3) == 3);
    ::close(fd);
    // QTemporaryDir removes by QString names, which cannot spell this one.
    const auto removeOdd = qScopeGuard([&] { ::unlink(odd.constData()); });
    QVERIFY(::symlink("sub/\xff\x01c", (root + "/l4").constData()) == 0);

    const QByteArray path = root + "/" + entry.toUtf8();
    const QByteArray file = root + "/" + reaches;
    struct stat info;
    QVERIFY(::stat(file.constData(), &info) == 0);
    const auto check = [&](const char* when) {
        const std::unique_ptr<FileInfo> record = store->findFileByPath(path.toStdString());
        QVERIFY2(record, when);
        const FileAttributes& attributes = record->attributes();
        QVERIFY2(attributes.known, when);
        QCOMPARE(QByteArray::fromStdString(attributes.linkTarget), target);
        QCOMPARE(attributes.mode, static_cast<std::uint32_t>(info.st_mode));
        QCOMPARE(attributes.uid, static_cast<std::uint32_t>(info.st_uid));
        QCOMPARE(attributes.gid, static_cast<std::uint32_t>(info.st_gid));
        const FileStamp& stamp = record->stamp();
        QVERIFY2(stamp.known, when);
        QCOMPARE(stamp.size, static_cast<std::uint64_t>(info.st_size));
        QCOMPARE(stamp.inode, static_cast<std::uint64_t>(info.st_ino));
        QCOMPARE(stamp.device, static_cast<std::uint64_t>(info.st_dev));
        QCOMPARE(stamp.modifiedNs, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
    };
    QCOMPARE(scan(QString::fromUtf8(root)).count(FileStatus::New), std::size_t(8));
    check("first scan");

    // As the upgrade to schema version 6 leaves a row stored before it.
    {
        RawDatabase raw(dbPath);
        raw.rows("UPDATE files SET FileMode = NULL, OwnerId = NULL, GroupId = NULL, OwnerName = NULL,"
                 " GroupName = NULL, SecurityDigest = NULL, SecurityText = NULL, SecurityError = NULL,"
                 " LinkTarget = NULL, FileSize = NULL, Inode = NULL, Device = NULL, ModifiedNs = NULL,"
                 " ChangedNs = NULL;");
        QCOMPARE(sqlite3_errcode(raw.db), SQLITE_OK);
    }
    store = createDataModel(dbPath.toStdString());
    QVERIFY(!store->findFileByPath(path.toStdString())->attributes().known);
    const ScanCounts again = scan(QString::fromUtf8(root));
    QCOMPARE(again.count(FileStatus::Match), std::size_t(8));
    QCOMPARE(again.count(FileStatus::New) + again.count(FileStatus::Changed), std::size_t(0));
    check("scan after the upgrade");
}

QTEST_GUILESS_MAIN(TestScanSession)
#include "tst_scansession.moc"
