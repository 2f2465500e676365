// The store opened for reading only (what the listing commands use), and what a
// store tells its callers when a read fails halfway (a corrupt page): never a
// short answer that passes for a whole one.

#include "diagnostics.h"
#include "journalentries.h"
#include "rawdatabase.h"
#include "temptree.h"

#include "fileinfo/fileinfo.h"
#include "store/sqlbuilder.h"
#include "store/sqlitedatamodel.h"
#include "store/storefactory.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <memory>

using Texts = std::vector<std::string>;

namespace {

const std::string digestA = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string digestB = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";
const std::string sha256Kept = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string digestC = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// A stored value as read, empty or not (getValue shows an empty one as "Not Defined").
std::string storedValue(FileInfo& record, const std::string& key)
{
    // The keys and a record's values are parallel lists, so a key's place in the first is its
    // value's place in the second. An unknown key gives the position past the last key, where at()
    // throws if the lists are equally long.
    const Texts& keys = propertyKeys();
    return record.getValues().at(static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin()));
}

Texts sorted(Texts texts)
{
    // The argument is a copy, so the caller's list keeps its order. Comparing sorted lists leaves
    // the store's own order out of the test.
    std::sort(texts.begin(), texts.end());
    return texts;
}

} // namespace

// Each test builds a database file, takes a snapshot of it or learns what a whole answer is, then
// opens it through SQLiteDataModel and checks both the answers and the flags. The flags matter
// because a failed read can look like a short but valid answer. RawDatabase prepares and inspects
// the file beside the store, and blocks limit how long each opening lasts, so that one does not
// disturb the next.
class TestReadOnlyStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsEveryVersionWithoutWriting_data();
    void readsEveryVersionWithoutWriting();
    void refusesWhatIsNotOurDatabase_data();
    void refusesWhatIsNotOurDatabase();
    void readFailureIsReported_data();
    void readFailureIsReported();

private:
    QString dbPath() const { return tree->path(QStringLiteral("veska.db")); }
    // The store takes the name as bytes, so the path is put in the encoding used for file names.
    std::string dbName() const { return QFile::encodeName(dbPath()).toStdString(); }
    // Listing the whole directory shows any file SQLite might leave beside the database, such as a
    // journal.
    QStringList entries() const { return QDir(tree->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // Made in init and dropped in cleanup, which Qt Test runs around every data row, so no row
    // sees another's files.
    std::unique_ptr<TempTree> tree;
};

void TestReadOnlyStore::init()
{
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
}

void TestReadOnlyStore::cleanup()
{
    tree.reset();
}

void TestReadOnlyStore::readsEveryVersionWithoutWriting_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version 1 (no FileDescription, no VirusTotal)") << 1;
    QTest::newRow("version 2 (no VirusTotal)") << 2;
    QTest::newRow("version 3 (no journal)") << 3;
    QTest::newRow("version 4 (a journal without its detail column)") << 4;
    QTest::newRow("version 5 (a journal with its detail column)") << 5;
    QTest::newRow("version 6 (records with their attributes)") << 6;
    QTest::newRow("version 7 (the baseline set)") << 7;
    QTest::newRow("version 8 (each record's SHA-256)") << 8;
    QTest::newRow("version 9 (the read start of each stamp)") << 9;
}

void TestReadOnlyStore::readsEveryVersionWithoutWriting()
{
    QFETCH(int, version);
    // At most version 3 is built directly. Later ones start from 3, are brought up by a writer and
    // then stripped back to the version asked for.
    QVERIFY(createOldDatabase(dbPath(), std::min(version, 3)));
    {
        RawDatabase raw(dbPath());
        // FileHash holds the row number in hashes: 1 is the first digest inserted, 2 the second.
        QCOMPARE(raw.exec("INSERT INTO hashes (hash) VALUES ('" + digestA + "'), ('" + digestB +
                          "');"
                          "INSERT INTO files (FilePath, FileHash, Status, InternalName, LastUpdateTime) VALUES"
                          " ('/kept', 1, 'Match', 'kept inside', '1 May 2020'), ('/gone', 2, 'Deleted', '', '');"),
                 SQLITE_OK);
        // Each later column is filled only where the version has it, as the statement would fail
        // otherwise.
        if (version >= 2)
            QCOMPARE(raw.exec("UPDATE files SET FileDescription = 'described' WHERE FilePath = '/kept';"), SQLITE_OK);
        if (version >= 3)
            QCOMPARE(raw.exec("UPDATE files SET VirusTotal = 'vt' WHERE FilePath = '/kept';"), SQLITE_OK);
    }
    if (version >= 4) {
        {
            // Opening for writing brings the file to the newest layout, which the steps below rely
            // on. The inner block ends the writer before the raw connection changes the tables.
            SQLiteDataModel writer(dbName());
            const std::int64_t scan = writer.beginScan("/", "");
            JournalEntry entry = journalEntry("Deleted", "/gone", digestB);
            // A value to look for later: version 5 must return it, while version 4 has lost the
            // column.
            entry.detail = "FIFO";
            writer.recordChange(scan, entry);
            BaselineSet set;
            set.roots = {"/"};
            set.excludes = {"*.log"};
            writer.setBaselineSet(set);
            writer.endScan(scan, scanEnded(ScanState::Completed));
            QVERIFY2(!writer.writeFailed(), writer.errorMessage().c_str());
        }
        // Version 8 is version 9 without the read start of the records' stamps.
        // Version 7 is version 8 without the records' SHA-256, the journal's
        // chain and the signatures, version 6 is
        // version 7 without the baseline set, version 5 is version 6 without
        // the records' attributes and stamp, and version 4 is version 5
        // without the journal's detail column.
        RawDatabase raw(dbPath());
        // Filled while all the columns still exist, so each version is tested with data in the
        // columns it keeps.
        QCOMPARE(raw.exec("UPDATE files SET Sha256 = '" + sha256Kept + "' WHERE FilePath = '/kept';"), SQLITE_OK);
        QCOMPARE(raw.exec("UPDATE files SET FileSize = 5, Inode = 6, Device = 7, ModifiedNs = 8, ChangedNs = 9,"
                          " ReadStartNs = 77 WHERE FilePath = '/kept';"),
                 SQLITE_OK);
        // The steps go from the newest version down, and each applies to all older ones too.
        // Version 6 passes through 8 and 7 first; version 9 skips them all. The last step taken
        // leaves its number in the version table.
        if (version <= 8)
            QCOMPARE(raw.exec("ALTER TABLE files DROP COLUMN ReadStartNs; UPDATE version SET version = '8';"),
                     SQLITE_OK);
        if (version <= 7)
            QCOMPARE(raw.exec("ALTER TABLE files DROP COLUMN Sha256; ALTER TABLE historys DROP COLUMN chain_prev;"
                              " ALTER TABLE historys DROP COLUMN chain; DROP TABLE signatures;"
                              " UPDATE version SET version = '7';"),
                     SQLITE_OK);
        if (version <= 6)
            QCOMPARE(raw.exec("DROP TABLE baselineset; UPDATE version SET version = '6';"), SQLITE_OK);
        if (version <= 5) {
            // SQLite drops one column per ALTER TABLE, hence a statement for each.
            for (const char* column :
                 {"FileMode", "OwnerId", "GroupId", "OwnerName", "GroupName", "SecurityDigest", "SecurityText",
                  "SecurityError", "LinkTarget", "FileSize", "Inode", "Device", "ModifiedNs", "ChangedNs"})
                QCOMPARE(raw.exec(std::string("ALTER TABLE files DROP COLUMN ") + column + ";"), SQLITE_OK);
            QCOMPARE(raw.exec("UPDATE version SET version = '5';"), SQLITE_OK);
        }
        // Only 4 can still be lower than 5 inside this branch.
        if (version == 4)
            QCOMPARE(raw.exec("ALTER TABLE historys DROP COLUMN detail; UPDATE version SET version = '4';"), SQLITE_OK);
    }
    // Taken once the file is finished, so a difference at the end can only come from what follows.
    const FileSnapshot before = FileSnapshot::of(dbPath());
    const QStringList entriesBefore = entries();

    {
        // The block closes the store before the file is compared, so whatever closing does is
        // covered as well.
        SQLiteDataModel store(dbName(), StoreMode::ReadOnly);
        QVERIFY2(store.isOpen(), store.errorMessage().c_str());
        QVERIFY(!store.canWrite());

        const std::unique_ptr<FileInfo> kept(store.findFileByPath("/kept"));
        QVERIFY(kept);
        // The columns a version lacks read as empty.
        QCOMPARE(kept->getFileHash(), digestA);
        QCOMPARE(kept->getStatus(), std::string("Match"));
        QCOMPARE(storedValue(*kept, "InternalName"), std::string("kept inside"));
        // Version 1 lacks this column and answers with an empty text, not with a failure.
        QCOMPARE(storedValue(*kept, "FileDescription"), std::string(version >= 2 ? "described" : ""));
        QCOMPARE(storedValue(*kept, "VirusTotal"), std::string(version >= 3 ? "vt" : ""));
        QCOMPARE(kept->sha256(), version >= 8 ? sha256Kept : std::string());
        const std::optional<StoredState> keptState = store.findStateByPath("/kept");
        QVERIFY(keptState);
        // The lookup of the state alone must agree with the full record, in the versions without
        // the column too.
        QCOMPARE(keptState->sha256, kept->sha256());
        // A missing number reads as 0, where a missing text reads as empty.
        QCOMPARE(kept->stamp().readStartNs, std::int64_t(version >= 9 ? 77 : 0));
        QCOMPARE(keptState->stamp.readStartNs, kept->stamp().readStartNs);
        QVERIFY(!store.findFileByPath("/missing"));
        // The deleted record is found by its digest for a new path with the same file name. The
        // test stores no SHA-256 for /gone, so the one passed here does not rule it out.
        const std::unique_ptr<FileInfo> moved(store.findDeletedByHash(digestB, "/elsewhere/gone", sha256Kept));
        QVERIFY(moved);
        QCOMPARE(moved->getFilePath(), std::string("/gone"));
        {
            CapturedDiagnostics quiet;
            QCOMPARE(sorted(store.getFilePaths()), (Texts{"/gone", "/kept"}));
        }
        SQLBuilder builder;
        QVERIFY(store.statusQuery(builder, {"Match", "Deleted"}));
        Texts rows;
        // An empty row ends the loop, and a failed read would end it too; the readFailed check
        // below tells the two apart. The columns kept are path, digest, status, time and, at 5,
        // the internal name.
        for (Texts row = store.nextStatusRow(builder); !row.empty(); row = store.nextStatusRow(builder))
            rows.push_back(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "|" + row[5]);
        QCOMPARE(sorted(rows),
                 (Texts{"/gone|" + digestB + "|Deleted||", "/kept|" + digestA + "|Match|1 May 2020|kept inside"}));

        QCOMPARE(store.hasJournal(), version >= 4);
        // A file with no journal gives an empty list here, which must not count as a failed read.
        const std::vector<JournalEntry> history = store.history(std::string(), nullptr);
        QCOMPARE(history.size(), std::size_t(version >= 4 ? 1 : 0));
        if (version >= 4) {
            QCOMPARE(history.front().path, std::string("/gone"));
            QCOMPARE(history.front().detail, std::string(version >= 5 ? "FIFO" : ""));
        }
        QCOMPARE(store.unreportedChanges().total(), std::size_t(0));
        // Only version 7 has a set; an older file has none, and that is no failure.
        const std::optional<BaselineSet> set = store.baselineSet();
        // True for versions 7, 8 and 9, which all keep the table of the set.
        QCOMPARE(set.has_value(), version >= 7);
        if (set)
            QCOMPARE(set->excludes, std::vector<std::string>{"*.log"});
        // This has to come before the write attempted next, which sets the write flag on purpose.
        QVERIFY(!store.readFailed());
        QVERIFY(!store.writeFailed());

        // A write asked of a reader fails and says so; it reaches nothing.
        store.setFileStatus("/kept", "Deleted");
        QVERIFY(store.writeFailed());
        // Zero stands for no scan: none was begun.
        QCOMPARE(store.beginScan("/", ""), std::int64_t(0));
        // The record is read again through the same store to show that the refused change did not
        // get in.
        const std::unique_ptr<FileInfo> still(store.findFileByPath("/kept"));
        QVERIFY(still);
        QCOMPARE(still->getStatus(), std::string("Match"));
    }
    // Not a byte, not a touch, not a journal file left beside it.
    QCOMPARE(FileSnapshot::of(dbPath()), before);
    QCOMPARE(entries(), entriesBefore);
    // Opened only after the comparisons, so this connection cannot affect them. The version must
    // be the one built: reading upgrades nothing.
    RawDatabase raw(dbPath());
    QCOMPARE(raw.column("SELECT version FROM version;"), Texts{std::to_string(version)});
}

void TestReadOnlyStore::refusesWhatIsNotOurDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason"); // part of the message
    // Whether the probe a writer runs first calls it another program's file:
    // one that is no database at all fails the writer's own opening anyway.
    QTest::addColumn<bool>("foreign");
    QTest::newRow("an empty file") << QStringLiteral("empty") << QByteArray("no files table") << true;
    QTest::newRow("an SQLite database without tables")
        << QStringLiteral("no tables") << QByteArray("no files table") << true;
    QTest::newRow("another program's SQLite database")
        << QStringLiteral("foreign") << QByteArray("no files table") << true;
    QTest::newRow("a text file") << QStringLiteral("text") << QByteArray("not a database") << false;
    QTest::newRow("no such file") << QStringLiteral("missing") << QByteArray("unable to open") << false;
}

void TestReadOnlyStore::refusesWhatIsNotOurDatabase()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    QFETCH(bool, foreign);
    // Each kind of file is made in its own way; for the missing one nothing is made, and the
    // directory stays empty.
    if (kind == QLatin1String("empty")) {
        QVERIFY(!tree->writeFile(QStringLiteral("veska.db"), QByteArray()).isEmpty());
    } else if (kind == QLatin1String("text")) {
        QVERIFY(!tree->writeFile(QStringLiteral("veska.db"), "notes, not a database\n").isEmpty());
    } else if (kind != QLatin1String("missing")) {
        RawDatabase raw(dbPath(), true);
        QVERIFY(raw.db);
        // Setting user_version makes SQLite write its header, so the file is a real database
        // without tables. With no write at all it would stay at zero bytes, which is the empty
        // case.
        QCOMPARE(
            raw.exec(kind == QLatin1String("foreign") ? "CREATE TABLE notes (body TEXT);" : "PRAGMA user_version = 7;"),
            SQLITE_OK);
    }
    // For the missing file these record that nothing is there, so a reader that created it would
    // be caught below.
    const FileSnapshot before = FileSnapshot::of(dbPath());
    const QStringList entriesBefore = entries();
    {
        SQLiteDataModel store(dbName(), StoreMode::ReadOnly);
        QVERIFY(!store.isOpen());
        QVERIFY(!store.canWrite());
        QVERIFY2(QByteArray::fromStdString(store.errorMessage()).contains(reason), store.errorMessage().c_str());
        // Asking a store that did not open is allowed and answers no.
        QVERIFY(!store.hasJournal());
        QCOMPARE(store.foreignFile(), foreign);
    }
    // The probe returns its reason as text, empty when it does not call the file another
    // program's. It must agree with what the store itself said.
    const std::string probed = foreignDatabaseFile(dbName());
    QCOMPARE(!probed.empty(), foreign);
    if (foreign)
        QVERIFY2(QByteArray::fromStdString(probed).contains(reason), probed.c_str());
    QCOMPARE(FileSnapshot::of(dbPath()), before);
    QCOMPARE(entries(), entriesBefore);
}

void TestReadOnlyStore::readFailureIsReported_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("readOnly");
    // True: the answer is empty; false: it may hold what was read before the
    // failure, which only the flag tells apart from a whole answer.
    QTest::addColumn<bool>("answersNothing");
    QTest::newRow("every stored path, read-only") << QStringLiteral("paths") << true << true;
    QTest::newRow("every stored path, read-write (a scan's deletion pass)") << QStringLiteral("paths") << false << true;
    QTest::newRow("the status rows, read-only") << QStringLiteral("status") << true << false;
    QTest::newRow("the files of a digest, read-write") << QStringLiteral("digest") << false << false;
    QTest::newRow("the record of a path on a spoiled page, read-only") << QStringLiteral("path") << true << true;
    QTest::newRow("the record of a path on a spoiled page, read-write") << QStringLiteral("path") << false << true;
}

void TestReadOnlyStore::readFailureIsReported()
{
    QFETCH(QString, operation);
    QFETCH(bool, readOnly);
    QFETCH(bool, answersNothing);
    // Divisible by three, as the records share three digests: 1000 for each.
    const int count = 3000;
    QVERIFY(createLargeDatabase(dbPath(), count, {digestA, digestB, digestC}));

    // What the operation answers: a number of records (or status rows) found.
    QString path;
    // The path is captured by reference and still empty at this point; it is filled only after the
    // pages are spoiled, before the call that needs it.
    const auto run = [&](SQLiteDataModel& store) -> std::size_t {
        if (operation == QLatin1String("paths")) {
            CapturedDiagnostics quiet;
            return store.getFilePaths().size();
        }
        if (operation == QLatin1String("status")) {
            SQLBuilder builder;
            std::size_t rows = 0;
            // The loop stops at the end and at a failure alike, so the count alone cannot tell
            // which it was.
            if (store.statusQuery(builder, {}))
                while (!store.nextStatusRow(builder).empty())
                    ++rows;
            return rows;
        }
        if (operation == QLatin1String("digest")) {
            return store.findFilesByHash(digestB).size();
        }
        return store.findFileByPath(QFile::encodeName(path).toStdString()) ? 1 : 0;
    };
    const StoreMode mode = readOnly ? StoreMode::ReadOnly : StoreMode::ReadWrite;

    // The whole answer is 1000 records for a digest, 1 for a path and 3000 for the rest.
    const std::size_t whole = operation == QLatin1String("digest") ? count / 3
                              : operation == QLatin1String("path") ? 1
                                                                   : count;
    // A path is not looked up here, since the one to ask for is known only once a page is chosen.
    // For the others the block closes this store before the damage, so pages it had read cannot
    // hide it.
    if (operation != QLatin1String("path")) {
        // The whole answer while the pages are sound.
        SQLiteDataModel store(dbName(), mode);
        QCOMPARE(run(store), whole);
        QVERIFY(!store.readFailed());
    }
    const std::vector<QByteArray> pages = spoilLeafPages(dbPath(), "files");
    if (pages.empty())
        QSKIP("cannot find the pages of the files table (this SQLite lacks the dbstat table)");
    // Taken from a spoiled page itself, so that looking it up has to run into the damage.
    path = textOfMiddleCell(pages.front(), QRegularExpression(QStringLiteral("/data/dir-\\d\\d/file-\\d{5}\\.bin")));
    // A path the database holds: the one made for its number.
    QCOMPARE(path, largeDatabasePath(path.mid(path.size() - 9, 5).toInt()));

    SQLiteDataModel store(dbName(), mode);
    QVERIFY2(store.isOpen(), store.errorMessage().c_str());
    // Opening must not have met the damage already, so that the failure checked next comes from
    // the operation.
    QVERIFY(!store.readFailed());
    const std::size_t found = run(store);
    QVERIFY2(store.readFailed(), qPrintable(QStringLiteral("answered %1").arg(found)));
    // SQLite's own text for a corrupt database contains this word, so the cause reaches the
    // caller.
    QVERIFY2(QByteArray::fromStdString(store.errorMessage()).contains("malformed"), store.errorMessage().c_str());
    QVERIFY(!store.writeFailed());
    // Where part of an answer may remain, it must at least be shorter than the whole: fewer than
    // 3000 status rows, or fewer than 1000 files of the digest.
    if (answersNothing)
        QCOMPARE(found, std::size_t(0));
    else
        QVERIFY(found < whole);
}

QTEST_GUILESS_MAIN(TestReadOnlyStore)
#include "tst_readonlystore.moc"
