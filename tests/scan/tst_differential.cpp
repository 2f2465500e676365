/*
 * Plays seeded random edits on a temporary tree and predicts what each scan must do, apart from
 * the scanner itself. One database, one History and one model Store live through all rounds of a
 * seed, so each round builds on what the earlier ones left. A round edits the disk while History
 * keeps its map in step, then drives a new ScanSession over the tree. That map and the session's
 * own file order go to modelScan, which updates the model in place. Stored rows, counts and the
 * latest journal are then compared with it as text.
 */
#include "rawdatabase.h"
#include "digests.h"
#include "scan/scansession.h"
#include "scanrun.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

// Random histories of a small tree, each scanned after every round of changes,
// against an independent model of what every stored row must then hold.
class TestDifferential : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void randomHistories_data();
    void randomHistories();
};

namespace {

// Digest that modelScan gives an unreadable file that was never stored. It is as long as a SHA-1
// in hex. Once the file can be read its real digest differs, so that scan expects "Changed" with
// these zeros as the old digest.
const std::string zeroDigest(40, '0');
// Parents stand before their children, as the test creates the directories in this order.
const std::array<const char*, 4> directories = {"root", "root/a", "root/b", "root/a/deep"};
const int namesPerDirectory = 8; // f0 .. f7
// Below the 32 possible paths (4 directories with 8 names each), so at least two paths stay free
// as targets for a move when no more files may be added.
const std::size_t maxFiles = 30;

std::string fileName(const std::string& path)
{
    // Without a slash rfind answers npos, npos + 1 wraps to 0 and the whole path comes back.
    return path.substr(path.rfind('/') + 1);
}

struct DiskFile
{
    // Kept up to date while the file is unreadable too, so the model can work out its digest once
    // it becomes readable again.
    QByteArray content;
    bool unreadable = false;
};

struct Record
{
    // Held as the text of the Status column, since model and database are compared as joined
    // strings.
    std::string status;
    std::string digest;
};

// Paths relative to the tree, in both.
using Disk = std::map<std::string, DiskFile>;
using Store = std::map<std::string, Record>;

struct Outcome
{
    // One file can raise two counts: an unreadable file that was never stored adds to both
    // unreadable and newFiles. newlyDeleted can also go down again, when a record marked in this
    // scan turns out to have moved.
    std::size_t newFiles = 0, matched = 0, changed = 0, renamed = 0, newlyDeleted = 0, unreadable = 0;
    QStringList journal; // "action|path|old path|digest|old digest", sorted
};

QString journalLine(const std::string& action, const std::string& path, const std::string& oldPath,
                    const std::string& hash, const std::string& oldHash)
{
    return QString::fromStdString(action + '|' + path + '|' + oldPath + '|' + hash + '|' + oldHash);
}

// What one scan must do to the store, by the classifier's rules: the deletion
// pass first, then every file in the order the session processes them.
Outcome modelScan(const Disk& disk, Store& store, const std::vector<std::string>& order)
{
    Outcome out;
    std::set<std::string> vanishedNow; // marked Deleted by this scan, not moved since
    for (auto& [path, record] : store) {
        // A record that is already "Deleted" is passed over, so a file that stays away is counted
        // and journalled by the first scan that misses it and not by the later ones.
        if (!disk.count(path) && record.status != "Deleted") {
            record.status = "Deleted";
            ++out.newlyDeleted;
            vanishedNow.insert(path);
            out.journal.append(journalLine("Deleted", path, "", record.digest, ""));
        }
    }
    // The order decides the outcome. If two new files hold the content of one "Deleted" record,
    // the first one processed becomes "Renamed" and uses the record up; the second finds none and
    // becomes "New".
    for (const std::string& path : order) {
        // at() throws for a path that is not in disk; the test compares the walk with the disk
        // before it calls this.
        const DiskFile& file = disk.at(path);
        const auto stored = store.find(path);
        if (file.unreadable) {
            // The record stays as it was; a file never stored is known to exist.
            ++out.unreadable;
            if (stored == store.end()) {
                store[path] = {"New", zeroDigest};
                ++out.newFiles;
                out.journal.append(journalLine("New", path, "", zeroDigest, ""));
            }
            // A "Deleted" record whose file is back but unreadable therefore stays "Deleted", and
            // a later file with the same content can still take it over.
            continue;
        }
        const std::string digest = sha1Of(file.content);
        if (stored != store.end()) {
            // The old status plays no part. A "Deleted" file that returns with its old content
            // becomes "Match" without a journal line; with other content it becomes "Changed".
            if (stored->second.digest == digest) {
                stored->second.status = "Match";
                ++out.matched;
            } else {
                // Comes before the assignment, which overwrites the old digest this line records.
                out.journal.append(journalLine("Changed", path, "", digest, stored->second.digest));
                stored->second = {"Changed", digest};
                ++out.changed;
            }
            continue;
        }
        // A "Deleted" record with this content moves here: one this scan marked
        // first, then one with the same file name, then the first by path (byte order).
        auto moved = store.end();
        // The lower pair wins, and false sorts before true. A record marked by this scan under
        // another file name gives (false, true) and beats an older record with the same file name,
        // (true, false).
        const auto rank = [&](const std::string& candidate) {
            return std::make_pair(!vanishedNow.count(candidate), fileName(candidate) != fileName(path));
        };
        for (auto it = store.begin(); it != store.end(); ++it) {
            if (it->second.status != "Deleted" || it->second.digest != digest)
                continue;
            // Only a strictly lower rank replaces the choice, so on a tie the record met earlier
            // in the map stays.
            if (moved == store.end() || rank(it->first) < rank(moved->first))
                moved = it;
        }
        if (moved != store.end()) {
            // A move counts once: the deletion this scan recorded for its old
            // path is superseded.
            if (vanishedNow.erase(moved->first))
                --out.newlyDeleted;
            // Written before the erase, which invalidates moved. The "Deleted" line of the first
            // pass stays in the journal: after f1 is moved to f2 between two scans, the second one
            // expects a "Deleted" line for f1 and a "Renamed" line for f2, yet newlyDeleted is 0.
            out.journal.append(journalLine("Renamed", path, moved->first, digest, ""));
            store.erase(moved);
            store[path] = {"Renamed", digest};
            ++out.renamed;
        } else {
            store[path] = {"New", digest};
            ++out.newFiles;
            out.journal.append(journalLine("New", path, "", digest, ""));
        }
    }
    out.journal.sort();
    return out;
}

// Lines of a and b that the other lacks, to show in a failure.
QString difference(const QStringList& actual, const QStringList& expected)
{
    QString text;
    for (const QString& line : actual) {
        if (!expected.contains(line))
            text += QStringLiteral("\n  only stored:   ") + line;
    }
    for (const QString& line : expected) {
        if (!actual.contains(line))
            text += QStringLiteral("\n  only expected: ") + line;
    }
    return text;
}

// One random history on one tree.
class History
{
public:
    History(TempTree& tree, quint32 seed, bool canLock) : tree(tree), random(seed), canLock(canLock), seed(seed) {}

    // Applies operations random operations (one to four when 0); answers their descriptions.
    QStringList round(int operations);
    const Disk& disk() const { return files; }
    std::string absolute(const std::string& relative) const
    {
        return tree.path(QString::fromStdString(relative)).toStdString();
    }

private:
    QString apply();
    QByteArray someContent();
    std::string anyPath();
    // A random path on disk other than other (only readable ones when asked), or "" when none.
    std::string existing(bool readableOnly, const std::string& other = std::string());
    std::string absent();
    bool write(const std::string& path, const QByteArray& content);

    // Held by reference, so the tree must outlive the history.
    TempTree& tree;
    QRandomGenerator random;
    bool canLock;
    quint32 seed;
    int unique = 0;
    // What the tree holds now. An entry changes only after the operation on disk has succeeded,
    // because modelScan takes this map as the truth.
    Disk files;
};

QByteArray History::someContent()
{
    // Mostly a few shared contents, so that copies, moves onto known content and
    // several "Deleted" candidates for one digest come up often.
    if (random.bounded(5) != 0)
        return "content " + QByteArray::number(random.bounded(6));
    // The counter makes this content differ from every earlier one of the same history; the first
    // for seed 7 is "unique 7 1".
    return "unique " + QByteArray::number(seed) + ' ' + QByteArray::number(++unique);
}

std::string History::anyPath()
{
    return std::string(directories[std::size_t(random.bounded(int(directories.size())))]) + "/f" +
           std::to_string(random.bounded(namesPerDirectory));
}

std::string History::existing(bool readableOnly, const std::string& other)
{
    std::vector<std::string> candidates;
    for (const auto& [path, file] : files) {
        if (path != other && (!readableOnly || !file.unreadable))
            candidates.push_back(path);
    }
    // The bound is exclusive, so the draw is a valid index; an empty list is answered before
    // anything is drawn.
    return candidates.empty() ? std::string() : candidates[std::size_t(random.bounded(int(candidates.size())))];
}

std::string History::absent()
{
    if (files.size() >= maxFiles)
        return std::string();
    // Guesses rather than lists the free paths. With 29 files only 3 of the 32 are free, so many
    // guesses may miss; after 100 the answer is "", which callers take as no path.
    for (int tries = 0; tries < 100; ++tries) {
        std::string path = anyPath();
        if (!files.count(path))
            return path;
    }
    return std::string();
}

bool History::write(const std::string& path, const QByteArray& content)
{
    QFile file(QString::fromStdString(absolute(path)));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString History::apply()
{
    // Lock and Unlock must stay the last two before Kinds. Without locking the draw is bounded by
    // Lock and gives 0 to 4, Create to Delete; with it the draw gives 0 to 6.
    enum { Create, Modify, Copy, Move, Delete, Lock, Unlock, Kinds };
    // Permissions do not stop root, who runs the tests in CI: as root no file can
    // be made unreadable in place, so the lock and unlock operations are left out.
    const int kinds = canLock ? Kinds : Lock;
    // A break inside the switch means the drawn operation has nothing to work on, and the loop
    // draws again. On an empty tree, for instance, only Create can succeed.
    for (int tries = 0; tries < 50; ++tries) {
        switch (random.bounded(kinds)) {
        case Create: {
            const std::string path = absent();
            if (path.empty())
                break;
            const QByteArray content = someContent();
            // Every failure returns a text starting with "FAILED" before files is touched;
            // randomHistories looks for that word and ends the seed.
            if (!write(path, content))
                return QStringLiteral("FAILED create ") + QString::fromStdString(path);
            files[path] = {content, false};
            return QStringLiteral("create %1 (%2)").arg(QString::fromStdString(path), QString::fromUtf8(content));
        }
        case Modify: {
            const std::string path = existing(true);
            if (path.empty())
                break;
            QByteArray content = someContent();
            // The same content again would be no change at all. The loop ends because someContent
            // sooner or later draws another shared content or a unique one.
            while (content == files[path].content)
                content = someContent();
            if (!write(path, content))
                return QStringLiteral("FAILED modify ") + QString::fromStdString(path);
            files[path].content = content;
            return QStringLiteral("modify %1 (%2)").arg(QString::fromStdString(path), QString::fromUtf8(content));
        }
        case Copy: {
            const std::string from = existing(true);
            if (from.empty())
                break;
            const bool over = random.bounded(2) == 0;
            // Leaving out from keeps a file from being copied onto itself. Only readable targets
            // are taken, as the copy has to open them for writing.
            const std::string to = over ? existing(true, from) : absent();
            if (to.empty())
                break;
            if (!write(to, files[from].content))
                return QStringLiteral("FAILED copy ") + QString::fromStdString(from);
            const bool unreadable = over && files[to].unreadable;
            files[to] = {files[from].content, unreadable};
            return QStringLiteral("copy %1 -> %2%3")
                .arg(QString::fromStdString(from), QString::fromStdString(to),
                     over ? QStringLiteral(" (over it)") : QString());
        }
        case Move: {
            // Unreadable files may move too, since a rename does not open the file.
            const std::string from = existing(false);
            if (from.empty())
                break;
            const bool over = random.bounded(2) == 0;
            // A move to a new path does not add a file: the limit does not apply.
            std::string to = over ? existing(false, from) : std::string();
            for (int i = 0; !over && i < 100 && to.empty(); ++i) {
                const std::string path = anyPath();
                if (!files.count(path))
                    to = path;
            }
            if (to.empty())
                break;
            std::error_code error;
            std::filesystem::rename(absolute(from), absolute(to), error); // replaces a file at to
            if (error)
                return QStringLiteral("FAILED move ") + QString::fromStdString(from);
            // Carries the unreadable flag along, as the mode bits travel with the file, and
            // replaces the entry of a file overwritten at to. Inserting into a std::map leaves the
            // reference to files[from] valid.
            files[to] = files[from];
            files.erase(from);
            return QStringLiteral("move %1 -> %2%3")
                .arg(QString::fromStdString(from), QString::fromStdString(to),
                     over ? QStringLiteral(" (over it)") : QString());
        }
        case Delete: {
            const std::string path = existing(false);
            if (path.empty())
                break;
            if (!QFile::remove(QString::fromStdString(absolute(path))))
                return QStringLiteral("FAILED delete ") + QString::fromStdString(path);
            files.erase(path);
            return QStringLiteral("delete ") + QString::fromStdString(path);
        }
#ifndef _WIN32
        case Lock:
        case Unlock: {
            // Both labels share this code, and the coin, not the label, picks the direction.
            // Locking chooses among readable files, unlocking among unreadable ones, so each chmod
            // really changes the state.
            const bool lock = random.bounded(2) == 0;
            std::vector<std::string> candidates;
            for (const auto& [path, file] : files) {
                if (file.unreadable != lock)
                    candidates.push_back(path);
            }
            if (candidates.empty())
                break;
            const std::string path = candidates[std::size_t(random.bounded(int(candidates.size())))];
            if (::chmod(absolute(path).c_str(), lock ? 0 : 0644) != 0)
                return QStringLiteral("FAILED chmod ") + QString::fromStdString(path);
            files[path].unreadable = lock;
            return (lock ? QStringLiteral("make unreadable ") : QStringLiteral("make readable ")) +
                   QString::fromStdString(path);
        }
#endif
        default:
            break;
        }
    }
    return QStringLiteral("(nothing to do)");
}

QStringList History::round(int operations)
{
    QStringList done;
    if (operations <= 0)
        operations = 1 + random.bounded(4);
    for (int i = 0; i < operations; ++i)
        done.append(apply());
    return done;
}

// Every row of a query on the database, columns joined by "|", sorted; paths
// under prefix are made relative.
QStringList readRows(const QString& db, const char* sql, const QString& prefix)
{
    const RawDatabase raw(db);
    QStringList rows;
    for (const RawDatabase::Row& row : raw.rows(sql)) {
        QStringList columns;
        for (const std::string& text : row) {
            QString column = QString::fromStdString(text);
            // Applied to every column, so old paths in the journal become relative as well as
            // current ones.
            if (column.startsWith(prefix))
                column.remove(0, prefix.size());
            columns.append(column);
        }
        rows.append(columns.join(QLatin1Char('|')));
    }
    rows.sort();
    return rows;
}

} // namespace

void TestDifferential::initTestCase()
{
    // The store lists every path it reads; thousands of lines would hide a failure.
    setDiagnosticStream(nullptr);
}

void TestDifferential::cleanupTestCase()
{
    setDiagnosticStream(stdout);
}

void TestDifferential::randomHistories_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("rounds");
    const quint32 seeds[] = {1, 7, 42, 1234, 2024, 31337, 65521, 987654321};
    // Gives 15 to 25 rounds: seed 7 gets 15 + 7 = 22, seed 2024 gets 15 + 0 = 15.
    for (const quint32 seed : seeds)
        QTest::addRow("seed %u", seed) << seed << int(15 + seed % 11);
}

void TestDifferential::randomHistories()
{
    QFETCH(quint32, seed);
    QFETCH(int, rounds);
    TempTree tree;
    QVERIFY(tree.isValid());
    for (const char* directory : directories)
        QVERIFY(!tree.makeDir(QString::fromLatin1(directory)).isEmpty());
    // Lies beside "root", not in it, so the scan of "root" does not meet its own database.
    const QString db = tree.path(QStringLiteral("history.db"));
    // Declared after tree and so destroyed before it, while the directory of its database still
    // exists.
    std::unique_ptr<DataModel> store(createDataModel(db.toStdString()));
    QVERIFY(store && store->canWrite());
    const QString prefix = tree.path() + QLatin1Char('/');
#ifdef _WIN32
    const bool canLock = false;
#else
    const bool canLock = ::geteuid() != 0;
#endif
    History history(tree, seed, canLock);
    // Starts empty like the database and is carried from round to round; both must see the same
    // scans.
    Store model;

    // The bound is inclusive: with rounds at 15 there are 16 scans, the first of them on the newly
    // built tree.
    for (int round = 0; round <= rounds; ++round) {
        // Round 0 builds the first tree; every later one changes it a little.
        const QStringList operations = history.round(round == 0 ? 12 : 0);
        const QString where = QStringLiteral("seed %1, round %2, operations:\n  %3")
                                  .arg(seed)
                                  .arg(round)
                                  .arg(operations.join(QStringLiteral("\n  ")));
        for (const QString& operation : operations)
            QVERIFY2(!operation.startsWith(QLatin1String("FAILED")), qPrintable(where));

        ScanOptions listing;
        listing.listFiles = true;
        ScanSession session(store.get(), {history.absolute("root")}, listing);
        // The walk's order, as the first file is classified.
        std::vector<std::string> order;
        TestScanObserver observer;
        // Runs inside drive() and captures session and order by reference, so both must live until
        // drive() returns.
        observer.beforeFiles = [&] {
            for (const std::string& path : session.files())
                order.push_back(path.substr(std::size_t(prefix.size())));
        };
        session.drive(observer);
        std::vector<std::string> onDisk;
        for (const auto& file : history.disk())
            onDisk.push_back(file.first);
        // Sorts a copy, because modelScan needs order as the session processed it. onDisk comes
        // from a map and is sorted already.
        std::vector<std::string> walked = order;
        std::sort(walked.begin(), walked.end());
        QVERIFY2(walked == onDisk, qPrintable(where + QStringLiteral("\nthe walk did not find the files on disk")));

        QVERIFY2(session.completed(), qPrintable(where));
        QVERIFY2(!session.storeFailed(),
                 qPrintable(where + QLatin1Char('\n') + QString::fromStdString(session.errorMessage())));

        // Changes model, so it must run exactly once per scan; a second call would find the new
        // files already stored and expect "Match".
        const Outcome expected = modelScan(history.disk(), model, order);
        QStringList expectedRows;
        for (const auto& [path, record] : model)
            expectedRows.append(QString::fromStdString(path + '|' + record.status + '|' + record.digest));
        expectedRows.sort();
        // The LEFT JOIN keeps a file row that has no hash row, so such a row still takes part in
        // the comparison.
        const QStringList storedRows = readRows(
            db, "SELECT f.FilePath, f.Status, h.hash FROM files f LEFT JOIN hashes h ON h.id = f.FileHash", prefix);
        QVERIFY2(storedRows == expectedRows,
                 qPrintable(where + QStringLiteral("\nstored rows differ:") + difference(storedRows, expectedRows)));

        const ScanCounts& counts = session.counts();
        const QString actualCounts = QStringLiteral("New %1 Match %2 Changed %3 Renamed %4 Deleted %5 Unreadable %6")
                                         .arg(counts.count(FileStatus::New))
                                         .arg(counts.count(FileStatus::Match))
                                         .arg(counts.count(FileStatus::Changed))
                                         .arg(counts.count(FileStatus::Renamed))
                                         .arg(counts.newlyDeleted)
                                         .arg(counts.unreadable);
        const QString expectedCounts = QStringLiteral("New %1 Match %2 Changed %3 Renamed %4 Deleted %5 Unreadable %6")
                                           .arg(expected.newFiles)
                                           .arg(expected.matched)
                                           .arg(expected.changed)
                                           .arg(expected.renamed)
                                           .arg(expected.newlyDeleted)
                                           .arg(expected.unreadable);
        QVERIFY2(actualCounts == expectedCounts, qPrintable(where + QStringLiteral("\ncounts: ") + actualCounts +
                                                            QStringLiteral("\nexpected: ") + expectedCounts));

        // Takes only the entries of the scan with the highest id, as expected.journal covers a
        // single scan. coalesce turns a missing old path or old hash into the empty field that
        // journalLine writes.
        const QStringList journal = readRows(db,
                                             "SELECT a.action, h.path, coalesce(h.old_path, ''), h.hash,"
                                             " coalesce(h.old_hash, '') FROM historys h JOIN actions a"
                                             " ON a.id = h.action_id WHERE h.scan_id = (SELECT max(id) FROM scans)",
                                             prefix);
        QVERIFY2(journal == expected.journal,
                 qPrintable(where + QStringLiteral("\njournal differs:") + difference(journal, expected.journal)));
    }
}

QTEST_GUILESS_MAIN(TestDifferential)
#include "tst_differential.moc"
