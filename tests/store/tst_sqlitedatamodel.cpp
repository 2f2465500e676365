// The SQLite store: schema, upgrade, operations, and what it tells its callers
// about a database it cannot open or cannot write. The operations' contract runs
// twice, on a database file and on an in-memory database.

#include "diagnostics.h"
#include "rawdatabase.h"
#include "temptree.h"
#include "writeprotection.h"

#include "fileinfo/fileinfo.h"
#include "store/sqlbuilder.h"
#include "store/sqlitedatamodel.h"
#include "store/storefactory.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

// QSKIP returns from the test function, so this cannot be a helper function.
#define NEEDS_FILE()                                                                                                   \
    if (inMemory)                                                                                                      \
    QSKIP("about the database file itself; runs in the file pass")

using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

namespace {

// Two different digests. Hash ids are given out in the order digests are first stored, so a test
// that stores A and then B finds them under ids 1 and 2.
const std::string digestA = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string digestB = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

// 24 distinct values in key order, each with a quote and a non-ASCII letter.
Texts sampleValues(const std::string& path, const std::string& tag)
{
    Texts values;
    for (const std::string& key : propertyKeys())
        values.push_back(key + " of " + tag + " it's \xc3\xa4");
    // Position 0 is the path, 1 the digest and 2 the status. The tests overwrite expected[1] and
    // values[2] on that footing, so a new key order has to be followed there.
    values[0] = path;
    return values;
}

std::unique_ptr<FileInfo> makeRecord(const std::string& path, const std::string& tag)
{
    std::unique_ptr<FileInfo> record(createFileInfo(path));
    record->setValues(sampleValues(path, tag));
    return record;
}

// Takes a copy, so the caller's list keeps its order. Used where a result has no promised order,
// such as a select without ORDER BY.
Texts sorted(Texts texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A file that cannot be read gives a marker and not an empty array, so it cannot be mistaken for
// an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

const Texts filesColumnsV3 = {"id",
                              "FilePath",
                              "FileHash",
                              "Status",
                              "LegalCopyright",
                              "LegalTrademarks",
                              "InternalName",
                              "FileVersion",
                              "CompanyName",
                              "Comments",
                              "ProductName",
                              "ProductVersion",
                              "PrivateBuild",
                              "SpecialBuild",
                              "OriginalFilename",
                              "Imports",
                              "BoundImports",
                              "DelayedImports",
                              "LastUpdateTime",
                              "CreateTime",
                              "LastAccessTime",
                              "Permissions",
                              "PreviousHash",
                              "FileDescription",
                              "VirusTotal"};

// The table as an older version had it: 23 columns for version 1, 24 for version 2. n must not
// exceed the 25 names in the list.
Texts firstColumns(std::size_t n)
{
    return Texts(filesColumnsV3.begin(), filesColumnsV3.begin() + static_cast<std::ptrdiff_t>(n));
}

// The columns schema version 6 appends to files: each record's attributes and stamp.
Texts withAttributes(Texts columns)
{
    // ALTER TABLE appends at the end, so these 14 names follow whatever the table held before. The
    // helpers are nested in version order for the same reason: attributes, then Sha256, then
    // ReadStartNs.
    for (const char* name :
         {"FileMode", "OwnerId", "GroupId", "OwnerName", "GroupName", "SecurityDigest", "SecurityText", "SecurityError",
          "LinkTarget", "FileSize", "Inode", "Device", "ModifiedNs", "ChangedNs"})
        columns.push_back(name);
    return columns;
}

// The column version 8 adds.
Texts withSha256(Texts columns)
{
    columns.push_back("Sha256");
    return columns;
}

// The column version 9 adds.
Texts withReadStart(Texts columns)
{
    columns.push_back("ReadStartNs");
    return columns;
}

} // namespace

// Lets the list of texts serve as a column type in the data methods, which QFETCH then reads back.
Q_DECLARE_METATYPE(Texts)

class TestSQLiteDataModel : public QObject
{
    Q_OBJECT

public:
    // main makes two objects of this class, one for each kind of database; the flag stays fixed
    // for the whole pass.
    explicit TestSQLiteDataModel(bool memory) : inMemory(memory) {}

private slots:
    void init();
    void cleanup();

    // Contract, on either kind of database.
    void accessors();
    void findOrAddHash();
    void addFileRoundTrip_data();
    void addFileRoundTrip();
    void addFileOfStoredPathFails();
    void findFilesByHash();
    void findFileByPathUnknown();
    void updateFileUnknownPath();
    void updateFileNewDigest();
    void updateFileAtMovesThePath();
    void findDeletedByHash_data();
    void findDeletedByHash();
    void setFileStatus();
    void getFilePaths();
    void statusQuery_data();
    void statusQuery();
    void statusQueryWordWithQuote();
    void transactionGroupsWrites();

    // A database file.
    void newDatabaseSchema();
    void schemaResourceBytes();
    void upgrade_data();
    void upgrade();
    void indexesAfterOpening_data();
    void indexesAfterOpening();
    void factory();
    void foreignDatabaseOpensWithoutFailure();
    void failedOpen_data();
    void failedOpen();
    void notADatabaseStaysUnchanged_data();
    void notADatabaseStaysUnchanged();
    void writeProtectedDatabase();
    void failedHashInsertAddsNoFile();
    void busyDatabaseWaits_data();
    void busyDatabaseWaits();
    void transactionVisibleOnlyAfterCommit();
    void destroyingCommitsAndCloses();

private:
    // The name ":memory:" gives every connection a private database of its own, while the file
    // name leads each connection to the same data. The path is converted with encodeName, as
    // SQLite takes bytes and not a QString.
    std::string storeName() const
    {
        return inMemory ? std::string(":memory:") : QFile::encodeName(dbPath()).toStdString();
    }
    QString dbPath() const { return tree->path(QStringLiteral("veska.db")); }
    // On a file a second call opens the same database again, which the upgrade and protection
    // tests use. In memory every call starts with an empty one.
    std::unique_ptr<SQLiteDataModel> openStore() const { return std::make_unique<SQLiteDataModel>(storeName()); }
    // Whether the test's own connection can look at the store's database.
    bool canInspect() const { return !inMemory; }
    // Builds an old database with the schema script, then reshapes it with sql.
    void makeOldDatabase(const std::string& sql);

    // Read by NEEDS_FILE to skip tests about the file, and by canInspect to leave out checks
    // through a second connection.
    bool inMemory;
    // Holds the directory for the database file. It is replaced for each test function and each
    // data row, so no test meets another one's file.
    std::unique_ptr<TempTree> tree;
};

// Qt runs this before every test function and again for every data row; a failed check here keeps
// the test itself from running.
void TestSQLiteDataModel::init()
{
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
}

// Runs after the test function has returned, when its local stores and raw connections are already
// closed, so the directory goes away with no open database inside.
void TestSQLiteDataModel::cleanup()
{
    tree.reset();
}

// The script yields a version 2 database, and sql then turns it into the version a test wants. The
// raw connection closes on return, before the caller opens the store. A failed check ends only
// this helper, not the calling test.
void TestSQLiteDataModel::makeOldDatabase(const std::string& sql)
{
    RawDatabase raw(dbPath(), true);
    QVERIFY(raw.db);
    runSchemaScript(raw.db);
    QCOMPARE(raw.exec(sql), SQLITE_OK);
}

// ---------------------------------------------------------------- contract

void TestSQLiteDataModel::accessors()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    QVERIFY(store->isOpen());
    QVERIFY(store->canWrite());
    QCOMPARE(store->getDescription(), std::string("SQLite DataModel"));
    // Counts, headers and weights have to agree with each other: six status columns, which is also
    // the length of a row from nextStatusRow, and four detail columns that form two name and value
    // pairs. The weights don't add up to 100, so they are shares and not percentages.
    QCOMPARE(store->getStatusColumnCount(), 6);
    QCOMPARE(store->getDetailColumnCount(), 4);
    QCOMPARE(store->getStatusHeaders(),
             (Texts{"File", "Hash", "Status", "Modified Date", "Previous Hash", "Virus Total"}));
    QCOMPARE(store->getStatusColumnWeights(), (std::vector<int>{20, 40, 10, 20, 40, 40}));
    QCOMPARE(store->getDetailHeaders(), (Texts{"Name", "Value", "Name", "Value"}));
    QCOMPARE(store->getDetailColumnWeights(), (std::vector<int>{10, 50, 10, 50}));
    // A store that opened normally starts with no error text and no failed write; other tests rely
    // on this to tell their own failure from an earlier one.
    QCOMPARE(store->errorMessage(), std::string());
    QVERIFY(!store->writeFailed());
}

// A digest gets the next id when first seen and keeps it: A is 1, the second text 2, and asking
// again for either changes nothing.
void TestSQLiteDataModel::findOrAddHash()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    const std::string first = store->findOrAddHash(digestA);
    QCOMPARE(first, std::string("1"));
    QCOMPARE(store->findOrAddHash(digestA), first);
    // The quote has to survive both the lookup and the insert; if the lookup failed to match, the
    // second call would add another row and answer 3.
    const std::string quoteDigest = "it's not hex";
    const std::string second = store->findOrAddHash(quoteDigest);
    QCOMPARE(second, std::string("2"));
    QCOMPARE(store->findOrAddHash(quoteDigest), second);
    QCOMPARE(store->findOrAddHash(digestA), first);
    // Reads the table through a second connection, which only a file allows. It shows that the
    // repeated calls left two rows and not five.
    if (canInspect()) {
        RawDatabase raw(dbPath());
        QCOMPARE(raw.rows("SELECT id, hash FROM hashes ORDER BY id;"), (Rows{{"1", digestA}, {"2", quoteDigest}}));
    }
    QVERIFY(!store->writeFailed());
}

// These paths hold characters that could break a statement or an encoding: quotes, bytes outside
// ASCII, backslash, percent and a newline. Three of them also end in a suffix that makes a
// BinaryFile.
void TestSQLiteDataModel::addFileRoundTrip_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain path") << QByteArray("/data/report.txt");
    QTest::newRow("single quote in path") << QByteArray("/data/it's here/o'brien.exe");
    QTest::newRow("non-ASCII path") << QByteArray("/data/\xc3\xa4rger/\xe6\x97\xa5\xe6\x9c\xac.dll");
    QTest::newRow("windows path with blanks") << QByteArray("C:/Program Files (x86)/App/app.lib");
    QTest::newRow("backslash, percent and newline") << QByteArray("/x\\y %s\nz.txt");
}

void TestSQLiteDataModel::addFileRoundTrip()
{
    QFETCH(QByteArray, path);
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    const std::unique_ptr<FileInfo> record = makeRecord(path.toStdString(), "added");
    // The record's own hash is not what is stored: the digest argument is.
    record->setValues(sampleValues(path.toStdString(), "added"));
    store->addFile(*record, digestA);
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());

    const std::unique_ptr<FileInfo> found(store->findFileByPath(path.toStdString()));
    QVERIFY(found);
    // The sample's own text for the hash is replaced by the digest given to addFile; the other 23
    // values must come back unchanged.
    Texts expected = record->getValues();
    expected[1] = digestA;
    QCOMPARE(found->getValues(), expected);
    QCOMPARE(found->getFilePath(), path.toStdString());

    // Made through the factory, so the executable suffixes keep their record type.
    const bool executable = path.endsWith(".exe") || path.endsWith(".dll") || path.endsWith(".lib");
    // The cast gives null for a record of any other type, so this compares in both directions:
    // executables must be BinaryFile and the rest must not.
    QCOMPARE(dynamic_cast<BinaryFile*>(found.get()) != nullptr, executable);
}

// The unique index on FilePath refuses the second row. The store keeps SQLite's reason, and the
// first record stays as it was, down to its digest and values.
void TestSQLiteDataModel::addFileOfStoredPathFails()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    store->addFile(*makeRecord("/twice", "first"), digestA);
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    // A second row for a stored path would leave the path with two statuses.
    store->addFile(*makeRecord("/twice", "second"), digestB);
    QVERIFY(store->writeFailed());
    QVERIFY2(store->errorMessage().find("UNIQUE") != std::string::npos, store->errorMessage().c_str());

    // The first digest still has its one file and the refused one has none, so the failed insert
    // neither replaced nor moved the row.
    QCOMPARE(store->findFilesByHash(digestA).size(), std::size_t(1));
    QVERIFY(store->findFilesByHash(digestB).empty());
    const std::unique_ptr<FileInfo> one(store->findFileByPath("/twice"));
    QVERIFY(one);
    Texts expected = sampleValues("/twice", "first");
    expected[1] = digestA;
    QCOMPARE(one->getValues(), expected);
    if (canInspect()) {
        RawDatabase raw(dbPath());
        QCOMPARE(raw.count("SELECT count(*) FROM files;"), 1);
    }
}

// Two files share digest A and carry different tags, so values mixed up between the two records
// would show in the comparison.
void TestSQLiteDataModel::findFilesByHash()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    store->addFile(*makeRecord("/one", "1"), digestA);
    store->addFile(*makeRecord("/two", "2"), digestA);
    store->addFile(*makeRecord("/three", "3"), digestB);

    const std::vector<std::unique_ptr<FileInfo>> found = store->findFilesByHash(digestA);
    Texts paths;
    // Rows may come in either order, so the tag is chosen from the path of the record at hand and
    // the paths are sorted before the final check.
    for (const std::unique_ptr<FileInfo>& record : found) {
        paths.push_back(record->getFilePath());
        QCOMPARE(record->getFileHash(), digestA);
        Texts expected = sampleValues(record->getFilePath(), record->getFilePath() == "/one" ? "1" : "2");
        expected[1] = digestA;
        QCOMPARE(record->getValues(), expected);
    }
    QCOMPARE(sorted(paths), (Texts{"/one", "/two"}));

    // An unknown digest, an empty one and a text that would match every row if its quotes ended
    // the literal; each finds nothing.
    QVERIFY(store->findFilesByHash("0000000000000000000000000000000000000000").empty());
    QVERIFY(store->findFilesByHash("").empty());
    QVERIFY(store->findFilesByHash("' OR '1'='1").empty());
    // Looking up never adds a digest: the next new one still gets the next id.
    QCOMPARE(store->findOrAddHash("new"), std::string("3"));
}

// The lookup is exact: another case, a trailing quote or an empty path gives null. Not finding a
// path is a normal answer and sets no failure.
void TestSQLiteDataModel::findFileByPathUnknown()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    QVERIFY(!store->findFileByPath("/nothing"));
    store->addFile(*makeRecord("/a", "a"), digestA);
    QVERIFY(!store->findFileByPath("/A"));
    QVERIFY(!store->findFileByPath("/a'"));
    QVERIFY(!store->findFileByPath(""));
    QVERIFY(!store->writeFailed());
}

// An update whose condition matches no row is a success in SQL. So an unknown path adds no record,
// reports no failure and leaves the other rows alone; callers who want a new record have to use
// addFile.
void TestSQLiteDataModel::updateFileUnknownPath()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    store->addFile(*makeRecord("/kept", "kept"), digestA);
    const std::unique_ptr<FileInfo> stranger = makeRecord("/stranger", "stranger");
    stranger->setFileHash(digestB);
    store->updateFile(*stranger);
    QVERIFY(!store->writeFailed());
    QVERIFY(!store->findFileByPath("/stranger"));
    const std::unique_ptr<FileInfo> kept(store->findFileByPath("/kept"));
    QVERIFY(kept);
    Texts expected = sampleValues("/kept", "kept");
    expected[1] = digestA;
    QCOMPARE(kept->getValues(), expected);
}

void TestSQLiteDataModel::updateFileNewDigest()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    const std::string path = "/dir/it's.exe";
    store->addFile(*makeRecord(path, "old"), digestA);
    std::unique_ptr<FileInfo> record(store->findFileByPath(path));
    QVERIFY(record);
    record->setValues(sampleValues(path, "new"));
    // setFileHash moves the current digest to PreviousHash before taking the new one. Setting A
    // first replaces the sample text, and setting B then leaves B as the digest and A as the
    // previous one.
    record->setFileHash(digestA);
    record->setFileHash(digestB);
    record->setStatus("Changed");
    store->updateFile(*record);
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());

    const std::unique_ptr<FileInfo> found(store->findFileByPath(path));
    QVERIFY(found);
    // The record was changed in memory and then written, so the stored values must equal the
    // record's own, with nothing left of the old tag.
    QCOMPARE(found->getValues(), record->getValues());
    QCOMPARE(found->getFileHash(), digestB);
    QCOMPARE(found->getValue("PreviousHash"), digestA);
    QCOMPARE(found->getStatus(), std::string("Changed"));
    // The old digest keeps its row and id; the new one got the next id.
    QCOMPARE(store->findOrAddHash(digestA), std::string("1"));
    QCOMPARE(store->findOrAddHash(digestB), std::string("2"));
    if (canInspect()) {
        RawDatabase raw(dbPath());
        // FileHash holds the id of a row in hashes and not the digest, so after the update it
        // reads 2 and still belongs to the single file row.
        QCOMPARE(raw.rows("SELECT FileHash, FilePath FROM files;"), (Rows{{"2", path}}));
    }
}

// The second argument says which stored row to change, and the record carries the path to write
// into it. updateFile would look for the new path, find no row and change nothing.
void TestSQLiteDataModel::updateFileAtMovesThePath()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    store->addFile(*makeRecord("/old name", "r"), digestA);
    std::unique_ptr<FileInfo> record(store->findFileByPath("/old name"));
    QVERIFY(record);
    record->setFilePath("/new name");
    record->setStatus("Renamed");
    store->updateFileAt(*record, "/old name");
    QVERIFY(!store->writeFailed());
    QVERIFY(!store->findFileByPath("/old name"));
    const std::unique_ptr<FileInfo> moved(store->findFileByPath("/new name"));
    QVERIFY(moved);
    // The path and the status changed and everything else moved along, so the row was updated in
    // place and not built anew.
    QCOMPARE(moved->getValues(), record->getValues());
}

void TestSQLiteDataModel::findDeletedByHash_data()
{
    // Stored records as "Status digest path" (digest A or B); then the path a file
    // with digest A appears at, and the record it moved from ("" for none).
    QTest::addColumn<Texts>("stored");
    // The path of the newly seen file decides twice: its file name picks the preferred record, and
    // a record at that very path is left out.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("nothing stored") << Texts{} << QByteArray("/c/report.txt") << QByteArray();
    // /a/x.txt comes first by path, but only /b/report.txt shares the name, and the name counts
    // before the order.
    QTest::newRow("same file name before path order") << Texts{"Deleted A /a/x.txt", "Deleted A /b/report.txt"}
                                                      << QByteArray("/c/report.txt") << QByteArray("/b/report.txt");
    // Two candidates share the name, so the path order decides between them: /m before /z.
    // /a/other would be first by path but has another name.
    QTest::newRow("several with the name: the first by path")
        << Texts{"Deleted A /z/report.txt", "Deleted A /m/report.txt", "Deleted A /a/other"}
        << QByteArray("/c/report.txt") << QByteArray("/m/report.txt");
    // Byte order puts capital B (0x42) before a (0x61) and z, and the non-ASCII letter (0xc3)
    // after them. A collation that ignores case or follows a language would pick another record.
    QTest::newRow("no same name: the first by path, in byte order")
        << Texts{"Deleted A /z/one", "Deleted A /\xc3\xa4/two", "Deleted A /a/x", "Deleted A /B/three"}
        << QByteArray("/c/four") << QByteArray("/B/three");
    // A plain test for the ending would take myreport.txt, which is also first by path. The
    // comparison has to cover the whole name after the last slash.
    QTest::newRow("a longer name ending in the same letters is another name")
        << Texts{"Deleted A /a/myreport.txt", "Deleted A /z/report.txt"} << QByteArray("/c/report.txt")
        << QByteArray("/z/report.txt");
    QTest::newRow("a name differing in case is another name")
        << Texts{"Deleted A /a/Report.txt", "Deleted A /z/report.txt"} << QByteArray("/c/report.txt")
        << QByteArray("/z/report.txt");
    QTest::newRow("non-ASCII and quoted names compare as bytes")
        << Texts{"Deleted A /a/x", "Deleted A /z/it's \xc3\xa4.txt"} << QByteArray("/c/it's \xc3\xa4.txt")
        << QByteArray("/z/it's \xc3\xa4.txt");
    // Four live records share the digest and the name and come earlier by path. The deleted one
    // with another name still wins, because the status is a condition and not a preference.
    QTest::newRow("a live record with the digest is never taken")
        << Texts{"Match A /a/report.txt", "New A /b/report.txt", "Changed A /c/report.txt", "Renamed A /d/report.txt",
                 "Deleted A /z/other"}
        << QByteArray("/e/report.txt") << QByteArray("/z/other");
    QTest::newRow("only live records: none")
        << Texts{"Match A /a/report.txt", "Renamed A /b/x"} << QByteArray("/c/report.txt") << QByteArray();
    QTest::newRow("status words are exact")
        << Texts{"deleted A /a/report.txt", "DELETED A /b/report.txt"} << QByteArray("/c/report.txt") << QByteArray();
    QTest::newRow("another digest is never taken")
        << Texts{"Deleted B /a/report.txt"} << QByteArray("/c/report.txt") << QByteArray();
    // The only candidate sits at the path being asked about. A file cannot have moved from where
    // it is, so the answer is none.
    QTest::newRow("the path itself is never taken")
        << Texts{"Deleted A /c/report.txt"} << QByteArray("/c/report.txt") << QByteArray();
    QTest::newRow("the path itself skipped, the next one taken")
        << Texts{"Deleted A /c/report.txt", "Deleted A /d/report.txt"} << QByteArray("/c/report.txt")
        << QByteArray("/d/report.txt");
    // Without a slash the whole path is the name, so report.txt still prefers /z/report.txt over
    // the earlier /a/x.
    QTest::newRow("a path without a directory still has a name")
        << Texts{"Deleted A /a/x", "Deleted A /z/report.txt"} << QByteArray("report.txt")
        << QByteArray("/z/report.txt");
}

void TestSQLiteDataModel::findDeletedByHash()
{
    QFETCH(Texts, stored);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, expected);
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    for (const std::string& entry : stored) {
        // Only the first two blanks separate the fields, so a path may contain blanks. In "Deleted
        // A /a/x.txt" they are at 7 and 9: the status is the first 7 characters, the digest letter
        // is at 8 and the path starts at 10.
        const std::size_t first = entry.find(' ');
        const std::size_t second = entry.find(' ', first + 1);
        const std::string status = entry.substr(0, first);
        const std::string digest = entry.substr(first + 1, second - first - 1) == "A" ? digestA : digestB;
        const std::unique_ptr<FileInfo> record = makeRecord(entry.substr(second + 1), "stored");
        // Set after makeRecord, which fills the status with a sample text.
        record->setStatus(status);
        store->addFile(*record, digest);
    }
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());

    const std::unique_ptr<FileInfo> found(store->findDeletedByHash(digestA, path.toStdString(), ""));
    if (expected.isEmpty()) {
        QVERIFY2(!found, found ? found->getFilePath().c_str() : "");
    } else {
        QVERIFY(found);
        // Position 1 and 2 are the digest and the status, which the loop above stored in place of
        // the sample texts.
        Texts values = sampleValues(expected.toStdString(), "stored");
        values[1] = digestA;
        values[2] = "Deleted";
        QCOMPARE(found->getValues(), values);
    }
    // Null may mean no candidate or a read that failed; this tells the two apart, also for the
    // rows that expect none.
    QVERIFY(!store->readFailed());
}

// Only the named row changes. A path that isn't stored is neither added nor reported as a failure,
// since the update just matches no row.
void TestSQLiteDataModel::setFileStatus()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    store->addFile(*makeRecord("/q'uote", "q"), digestA);
    store->addFile(*makeRecord("/other", "o"), digestA);
    store->setFileStatus("/q'uote", "Deleted");
    store->setFileStatus("/missing", "Deleted");
    QVERIFY(!store->writeFailed());
    const std::unique_ptr<FileInfo> changed(store->findFileByPath("/q'uote"));
    const std::unique_ptr<FileInfo> other(store->findFileByPath("/other"));
    QVERIFY(changed && other);
    QCOMPARE(changed->getStatus(), std::string("Deleted"));
    QCOMPARE(other->getStatus(), sampleValues("/other", "o")[2]);
    QVERIFY(!store->findFileByPath("/missing"));
}

void TestSQLiteDataModel::getFilePaths()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    {
        // The block ends the first capture before the second begins, and shows that an empty store
        // prints nothing.
        CapturedDiagnostics diagnostics;
        QVERIFY(store->getFilePaths().empty());
        QCOMPARE(diagnostics.text(), QByteArray());
    }
    store->addFile(*makeRecord("/b'x", "b"), digestA);
    store->addFile(*makeRecord("/a \xc3\xa4", "a"), digestB);
    CapturedDiagnostics diagnostics;
    const Texts paths = store->getFilePaths();
    QCOMPARE(sorted(paths), (Texts{"/a \xc3\xa4", "/b'x"}));
    // getFilePaths also prints one line for each path. The expected output is built from the
    // returned list because the order of the rows isn't fixed, but both must follow the same one.
    QByteArray expected;
    for (const std::string& path : paths)
        expected += "file " + QByteArray::fromStdString(path) + "\n";
    QCOMPARE(diagnostics.text(), expected);
}

void TestSQLiteDataModel::statusQuery_data()
{
    QTest::addColumn<Texts>("words");
    QTest::addColumn<Texts>("expectedPaths");
    QTest::newRow("New and Deleted") << Texts{"New", "Deleted"} << Texts{"/deleted", "/new"};
    QTest::newRow("one word") << Texts{"Match"} << Texts{"/match"};
    // No words means no condition, so /odd appears, whose status is none of the known words.
    // Naming all five words, as the next row does, leaves it out.
    QTest::newRow("no words: every file") << Texts{} << Texts{"/changed", "/deleted", "/match", "/new", "/odd"};
    QTest::newRow("all five words") << Texts{"New", "Match", "Changed", "Renamed", "Deleted"}
                                    << Texts{"/changed", "/deleted", "/match", "/new"};
    QTest::newRow("word nobody has") << Texts{"Renamed"} << Texts{};
    // Stored words are compared with their case, so "new" doesn't find "New".
    QTest::newRow("case matters") << Texts{"new"} << Texts{};
}

void TestSQLiteDataModel::statusQuery()
{
    QFETCH(Texts, words);
    QFETCH(Texts, expectedPaths);
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    for (const char* status : {"New", "Match", "Changed", "Deleted", "something else"}) {
        // The path is made from the status: "New" is stored as /new, and "something else" becomes
        // /odd.
        std::string path = status == std::string("something else") ? "/odd" : std::string("/") + status;
        std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::unique_ptr<FileInfo> record = makeRecord(path, status);
        record->setStatus(status);
        // One record gets the other digest, so a join that paired files with the wrong hash row
        // would show in the check of row[1].
        store->addFile(*record, path == "/match" ? digestB : digestA);
    }

    SQLBuilder builder;
    // The store prepares its statement into the builder, which keeps it while the rows are read
    // and finalizes it when destroyed. The builder is declared after the store, so it goes first,
    // while the connection is still open.
    QVERIFY(store->statusQuery(builder, words));
    QVERIFY(builder.statement);
    Texts paths;
    // An empty row marks the end. Each call steps the statement once, so the loop has to fetch the
    // next row itself.
    for (Texts row = store->nextStatusRow(builder); !row.empty(); row = store->nextStatusRow(builder)) {
        QCOMPARE(row.size(), std::size_t(6));
        const Texts values = sampleValues(row[0], "");
        // Another statement runs on the same connection while the status query is half read. The
        // loop must go on from where it was.
        const std::unique_ptr<FileInfo> stored(store->findFileByPath(row[0]));
        QVERIFY(stored);
        // FilePath, digest, Status, LastUpdateTime, PreviousHash, InternalName.
        QCOMPARE(row, (Texts{stored->getFilePath(), stored->getFileHash(), stored->getStatus(),
                             stored->getValue("LastUpdateTime"), stored->getValue("PreviousHash"),
                             stored->getValue("InternalName")}));
        QCOMPARE(row[1], row[0] == "/match" ? digestB : digestA);
        paths.push_back(row[0]);
    }
    QCOMPARE(sorted(paths), expectedPaths);
}

// The word comes from the caller and goes into the condition, so its quote has to be doubled to
// match the stored text.
void TestSQLiteDataModel::statusQueryWordWithQuote()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    const std::unique_ptr<FileInfo> record = makeRecord("/x", "x");
    record->setStatus("it's");
    store->addFile(*record, digestA);
    SQLBuilder builder;
    QVERIFY(store->statusQuery(builder, {"it's"}));
    const Texts row = store->nextStatusRow(builder);
    QCOMPARE(row.size(), std::size_t(6));
    QCOMPARE(row[2], std::string("it's"));
}

void TestSQLiteDataModel::transactionGroupsWrites()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    QVERIFY(store->beginTransaction());
    QVERIFY(store->beginTransaction()); // nested begin is a no-op, not an error
    // Odd numbers get digest A and even ones B, so the 50 files split into 25 and 25, and /t7 is
    // one of A's.
    for (int i = 0; i < 50; ++i)
        store->addFile(*makeRecord("/t" + std::to_string(i), "t"), i % 2 ? digestA : digestB);
    // Reads inside the transaction see its own writes.
    const std::unique_ptr<FileInfo> inside(store->findFileByPath("/t7"));
    QVERIFY(inside);
    QVERIFY(store->commitTransaction());
    // A second commit finds no open transaction and is accepted too. The nested begin opened no
    // inner level, so the first commit already ended everything.
    QVERIFY(store->commitTransaction());
    QVERIFY(!store->writeFailed());
    // Takes up the lines getFilePaths prints, which would otherwise fill the test's output.
    CapturedDiagnostics quiet;
    QCOMPARE(store->getFilePaths().size(), std::size_t(50));
    QCOMPARE(store->findFilesByHash(digestA).size(), std::size_t(25));
}

// ---------------------------------------------------------------- the file

void TestSQLiteDataModel::newDatabaseSchema()
{
    NEEDS_FILE();
    QVERIFY(!QFile::exists(dbPath()));
    {
        // Opening is enough to create the file and its tables. The block closes the store before
        // the raw connection looks at the result.
        const std::unique_ptr<SQLiteDataModel> store = openStore();
        QVERIFY(store->isOpen());
    }
    RawDatabase raw(dbPath());
    // SQLite makes sqlite_sequence itself as soon as a table uses AUTOINCREMENT, so it is left out
    // of the comparison.
    QCOMPARE(sorted(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence';")),
             sorted({"version", "hosts", "hostfiles", "actions", "historys", "hashes", "files", "sections", "scans",
                     "baselineset", "signatures"}));
    // The script writes version 2, and a new database still ends at 9: it has the later tables and
    // columns as well.
    QCOMPARE(raw.column("SELECT version FROM version;"), Texts{"9"});

    // name, declared type, primary key
    QCOMPARE(raw.column("SELECT name FROM pragma_table_info('files');"),
             withReadStart(withSha256(withAttributes(filesColumnsV3))));
    // Position 0 is the key and 2 the id of the digest. 3 to 23 are the text columns, and 24 is
    // VirusTotal, which has no declared type. The last two are checked from the end, so columns
    // put in between don't shift them.
    const Rows types = raw.rows("SELECT type, pk FROM pragma_table_info('files');");
    QCOMPARE(types.front(), (Texts{"INTEGER", "1"}));
    QCOMPARE(types[2], (Texts{"INTEGER", "0"}));
    for (std::size_t i = 3; i < 24; ++i)
        QCOMPARE(types[i], (Texts{"VARCHAR", "0"}));
    QCOMPARE(types[24], (Texts{"", "0"}));
    QCOMPARE(types[types.size() - 2], (Texts{"VARCHAR", "0"})); // Sha256
    QCOMPARE(types.back(), (Texts{"INTEGER", "0"}));            // ReadStartNs

    // Turns each column into one text, such as "id INTEGER PK" or "hash VARCHAR", so a table's
    // names, types, key and order are compared at once.
    const auto columnsOf = [&](const char* table) {
        Texts out;
        for (const Texts& r : raw.rows(std::string("SELECT name, type, pk FROM pragma_table_info('") + table + "');"))
            out.push_back(r[0] + " " + r[1] + (r[2] == "1" ? " PK" : ""));
        return out;
    };
    QCOMPARE(columnsOf("version"), (Texts{"version VARCHAR"}));
    QCOMPARE(columnsOf("hosts"), (Texts{"id INTEGER PK", "guid VARCHAR", "cpuid VARCHAR", "osname VARCHAR",
                                        "mac VARCHAR", "ip VARCHAR", "rootdevice VARCHAR", "lastupdate DATE"}));
    QCOMPARE(columnsOf("hostfiles"), (Texts{"id INTEGER PK", "host_id INTEGER", "file_id INTEGER"}));
    QCOMPARE(columnsOf("actions"), (Texts{"id INTEGER PK", "action VARCHAR"}));
    QCOMPARE(columnsOf("historys"),
             (Texts{"id INTEGER PK", "datetime DATE", "action_id VARCHAR", "host_id INTEGER", "file_id1 INTEGER",
                    "file_id2 INTEGER", "scan_id INTEGER", "path VARCHAR", "old_path VARCHAR", "hash VARCHAR",
                    "old_hash VARCHAR", "detail VARCHAR", "chain_prev VARCHAR", "chain VARCHAR"}));
    QCOMPARE(columnsOf("signatures"),
             (Texts{"id INTEGER PK", "scan_id INTEGER", "signed_at VARCHAR", "root VARCHAR", "records_digest VARCHAR",
                    "record_count INTEGER", "set_digest VARCHAR", "scans_digest VARCHAR", "scan_count INTEGER",
                    "journal_head VARCHAR", "entry_count INTEGER", "signature VARCHAR", "fingerprint VARCHAR"}));
    QCOMPARE(columnsOf("scans"),
             (Texts{"id INTEGER PK", "started DATE", "ended DATE", "roots VARCHAR", "options VARCHAR", "state VARCHAR",
                    "found INTEGER", "processed INTEGER", "new INTEGER", "match INTEGER", "changed INTEGER",
                    "renamed INTEGER", "deleted INTEGER", "unreadable INTEGER"}));
    // Ordered by id, so this fixes the number of each action: New is 1 and Altered is 5. The
    // history refers to actions by that id, so the order must not change.
    QCOMPARE(raw.column("SELECT action FROM actions ORDER BY id;"),
             (Texts{"New", "Changed", "Renamed", "Deleted", "Altered"}));
    QCOMPARE(columnsOf("hashes"), (Texts{"id INTEGER PK", "hash VARCHAR"}));
    QCOMPARE(columnsOf("sections"),
             (Texts{"id INTEGER PK", "file_id INTEGER", "name VARCHAR", "flags VARCHAR", "virtualaddress VARCHAR",
                    "virtualsize VARCHAR", "actualsize VARCHAR", "entropy VARCHAR", "hash_id INTEGER"}));

    // AUTOINCREMENT everywhere but historys.
    for (const char* table : {"hosts", "hostfiles", "actions", "hashes", "files", "sections", "scans"})
        QVERIFY2(raw.count(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + table +
                           "' AND sql LIKE '%AUTOINCREMENT%';") == 1,
                 table);
    QCOMPARE(raw.count("SELECT count(*) FROM sqlite_master WHERE name = 'historys' AND sql LIKE '%AUTOINCREMENT%';"),
             0);

    const auto keysOf = [&](const char* table) {
        Texts out;
        for (const Texts& r : raw.rows(std::string("SELECT \"from\", \"table\", \"to\", on_delete FROM "
                                                   "pragma_foreign_key_list('") +
                                       table + "') ORDER BY \"from\";"))
            out.push_back(r[0] + "->" + r[1] + "(" + r[2] + ") " + r[3]);
        return out;
    };
    QCOMPARE(keysOf("files"), (Texts{"FileHash->hashes(id) CASCADE"}));
    QCOMPARE(keysOf("hostfiles"), (Texts{"file_id->files(id) CASCADE", "host_id->hosts(id) CASCADE"}));
    QCOMPARE(keysOf("historys"),
             (Texts{"action_id->actions(id) CASCADE", "file_id1->files(id) CASCADE", "file_id2->files(id) CASCADE",
                    "host_id->hosts(id) CASCADE", "scan_id->scans(id) CASCADE"}));
    QCOMPARE(keysOf("sections"), (Texts{"file_id->files(id) CASCADE", "hash_id->hashes(id) CASCADE"}));
    // Opening fills only the version and the actions; the tables for recorded data start empty.
    QCOMPARE(raw.count("SELECT count(*) FROM hashes;"), 0);
    QCOMPARE(raw.count("SELECT count(*) FROM files;"), 0);
    QCOMPARE(raw.count("SELECT count(*) FROM scans;"), 0);
    QCOMPARE(raw.count("SELECT count(*) FROM historys;"), 0);
}

void TestSQLiteDataModel::schemaResourceBytes()
{
    NEEDS_FILE();
    // The leading colon names a file built into the program as a Qt resource, so this reads the
    // script as it was compiled in.
    QFile script(QStringLiteral(":/data/create.sql"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QByteArray bytes = script.readAll();
    QVERIFY(!bytes.isEmpty());
    for (char c : bytes)
        QVERIFY2(static_cast<unsigned char>(c) < 0x80, "plain ASCII");
    // CR LF everywhere: as many CR as LF, each CR followed by LF.
    QCOMPARE(bytes.count('\r'), bytes.count('\n'));
    // Equal counts of CR and LF alone would allow them to stand apart. As many pairs as LF means
    // every LF has its CR, and with the line above no CR is left over.
    QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
    QVERIFY(bytes.endsWith(");\r\n"));
    QVERIFY(!bytes.endsWith("\r\n\r\n"));

    // The text ends with LF, so the split gives one empty piece at the end, which is taken off and
    // checked before the lines are grouped.
    QList<QByteArray> lines = bytes.split('\n');
    QVERIFY(lines.takeLast().isEmpty());
    // Starts with one open group, and each blank line begins the next. Two blank lines in a row
    // would leave an empty group, which the loop below refuses.
    QList<QList<QByteArray>> groups(1);
    for (QByteArray line : lines) {
        line.chop(1); // the CR
        if (line.isEmpty())
            groups.append(QList<QByteArray>());
        else
            groups.last().append(line);
    }
    QCOMPARE(groups.size(), 8);
    const char* const heads[] = {"CREATE TABLE version (", "CREATE TABLE hosts (",    "CREATE TABLE hostfiles (",
                                 "CREATE TABLE actions (", "CREATE TABLE historys (", "CREATE TABLE hashes (",
                                 "CREATE TABLE files (",   "CREATE TABLE sections ("};
    for (int g = 0; g < groups.size(); ++g) {
        const QList<QByteArray>& group = groups[g];
        QVERIFY(!group.isEmpty());
        QCOMPARE(group.first(), QByteArray(heads[g]));
        for (int i = 1; i < group.size(); ++i) {
            const QByteArray& line = group[i];
            if (line == ");") {
                // Only files and sections close on a line of their own, after a line ending in a blank.
                QVERIFY(g == 6 || g == 7);
                QVERIFY(group[i - 1].endsWith(' '));
                continue;
            }
            // The two exceptions of the version group: the insert stands without indent, and the
            // line of four blanks isn't empty, so it doesn't split the group.
            if (g == 0 && (line == "INSERT INTO version VALUES('2');" || line == "    "))
                continue;
            // Exactly four blanks and then text: a fifth blank or a line of nothing else is
            // refused.
            QVERIFY2(line.size() > 4 && line.startsWith("    ") && line.at(4) != ' ', line.constData());
        }
    }
    // The version table and its row are one group: the line between holds four blanks.
    QCOMPARE(groups[0], (QList<QByteArray>{"CREATE TABLE version (", "    version VARCHAR);", "    ",
                                           "INSERT INTO version VALUES('2');"}));
    QCOMPARE(groups[6].size(), 1 + 24 + 1 + 1); // head, 24 columns, the key, ");"
    // The head is at 0, so the 24th and last column is at 24. It is the one that came with version
    // 2; VirusTotal is added on opening and must not be in the script.
    QCOMPARE(groups[6][24], QByteArray("    FileDescription VARCHAR,"));
    QVERIFY(!bytes.contains("VirusTotal"));
    // In sections the hash_id key comes before the file_id key, without a comma between.
    const QByteArray sections = groups[7].join('\n');
    QVERIFY(sections.indexOf("FOREIGN KEY(hash_id)") < sections.indexOf("FOREIGN KEY(file_id)"));
    QVERIFY(sections.contains("ON DELETE CASCADE\n    FOREIGN KEY(file_id)"));
}

void TestSQLiteDataModel::upgrade_data()
{
    QTest::addColumn<QByteArray>("reshape"); // run on a version 2 database from the script
    QTest::addColumn<Texts>("expectedColumns");
    // Every upgrade ends at 9: 4 adds the journal (its scans table), 5 its detail column, 6 the
    // attributes and stamp of each record, 7 the baseline set's table, 8 each record's SHA-256,
    // 9 the start of the scan that took each record's stamp.
    QTest::addColumn<Texts>("expectedVersions");
    QTest::addColumn<bool>("gainsJournal");

    // The script's table already has FileDescription, so taking it away gives the table of version
    // 1.
    const QByteArray dropDescription = "ALTER TABLE files DROP COLUMN FileDescription;";
    // Replaces the script's version row by whatever rows the text inserts; an empty text leaves
    // the table without any.
    const auto setVersion = [](const QByteArray& values) { return QByteArray("DELETE FROM version;") + values; };
    const Texts v1Columns = firstColumns(23);
    const Texts upgradedFromV1 = withReadStart(withSha256(withAttributes(filesColumnsV3)));
    const Texts v2Columns = firstColumns(24);
    // For a database that calls itself 2 but lacks FileDescription: the upgrade goes by the number
    // and not by the columns, so only VirusTotal and the later ones are added.
    Texts onlyVirusTotal = v1Columns;
    onlyVirusTotal.push_back("VirusTotal");
    onlyVirusTotal = withReadStart(withSha256(withAttributes(onlyVirusTotal)));

    QTest::newRow("version 2 gains VirusTotal")
        << setVersion("INSERT INTO version VALUES('2');") << withReadStart(withSha256(withAttributes(filesColumnsV3)))
        << Texts{"9"} << true;
    QTest::newRow("version 1 gains both columns")
        << dropDescription + setVersion("INSERT INTO version VALUES('1');") << upgradedFromV1 << Texts{"9"} << true;
    // The script's version column is text and may hold anything. What cannot be read as a number
    // is treated as the oldest version, so every step runs.
    QTest::newRow("empty version text counts as 1")
        << dropDescription + setVersion("INSERT INTO version VALUES('');") << upgradedFromV1 << Texts{"9"} << true;
    QTest::newRow("non-numeric version counts as 1")
        << dropDescription + setVersion("INSERT INTO version VALUES('abc');") << upgradedFromV1 << Texts{"9"} << true;
    // The step from 1 would add a column that is there already. It must not appear twice, and the
    // steps after it still have to run.
    QTest::newRow("version 1 with the column already there")
        << setVersion("INSERT INTO version VALUES('1');") << withReadStart(withSha256(withAttributes(filesColumnsV3)))
        << Texts{"9"} << true;
    QTest::newRow("2.9 counts as 2") << dropDescription + setVersion("INSERT INTO version VALUES('2.9');")
                                     << onlyVirusTotal << Texts{"9"} << true;
    // Left completely alone: no column, no table, and the stored text stays -1.
    QTest::newRow("-1 counts as newer") << setVersion("INSERT INTO version VALUES('-1');") << v2Columns << Texts{"-1"}
                                        << false;
    // VirusTotal is missing from the result because the database claims to have passed that step.
    // The journal and the later columns are added.
    QTest::newRow("version 3 gains the attributes only")
        << setVersion("INSERT INTO version VALUES('3');") << withReadStart(withSha256(withAttributes(v2Columns)))
        << Texts{"9"} << true;
    // Claims 4 without the journal's tables: only the detail column is added.
    QTest::newRow("version 4 gains the journal's detail column and the attributes")
        << setVersion("INSERT INTO version VALUES('4');") << withReadStart(withSha256(withAttributes(v2Columns)))
        << Texts{"9"} << false;
    QTest::newRow("version 5 gains the attributes")
        << setVersion("INSERT INTO version VALUES('5');") << withReadStart(withSha256(withAttributes(v2Columns)))
        << Texts{"9"} << false;
    // A database that claims 6 should have the attributes, so they aren't added, and the result
    // goes straight from FileDescription to Sha256.
    QTest::newRow("version 6 gains the baseline set") << setVersion("INSERT INTO version VALUES('6');")
                                                      << withReadStart(withSha256(v2Columns)) << Texts{"9"} << false;
    // The rows that claim version 7 or later have to bring this table themselves: the step that
    // creates it is behind them, and the test expects it in every database that ends at 9.
    const QByteArray baselineSetTable =
        "CREATE TABLE baselineset (position INTEGER PRIMARY KEY, kind VARCHAR NOT NULL, value BLOB NOT NULL);";
    QTest::newRow("version 7 gains the SHA-256 column")
        << setVersion("INSERT INTO version VALUES('7');") + baselineSetTable << withReadStart(withSha256(v2Columns))
        << Texts{"9"} << false;
    QTest::newRow("version 8 gains the read start column")
        << setVersion("INSERT INTO version VALUES('8');") + baselineSetTable +
               "ALTER TABLE files ADD COLUMN Sha256 VARCHAR;"
        << withReadStart(withSha256(v2Columns)) << Texts{"9"} << false;
    QTest::newRow("version 9 unchanged") << setVersion("INSERT INTO version VALUES('9');") + baselineSetTable +
                                                "ALTER TABLE files ADD COLUMN Sha256 VARCHAR;"
                                                "ALTER TABLE files ADD COLUMN ReadStartNs INTEGER;"
                                         << withReadStart(withSha256(v2Columns)) << Texts{"9"} << false;
    // Without a version row or table the store cannot tell how old the database is, so it changes
    // nothing and writes no version.
    QTest::newRow("no version row") << setVersion("") << v2Columns << Texts{} << false;
    QTest::newRow("no version table") << QByteArray("DROP TABLE version;") << v2Columns << Texts{} << false;
    // The first row decides that the upgrade runs, and the new version is then written to every
    // row, so both read 9.
    QTest::newRow("several rows, first is old")
        << dropDescription + setVersion("INSERT INTO version VALUES('1'); INSERT INTO version VALUES('9');")
        << upgradedFromV1 << Texts{"9", "9"} << true;
    // 10 is newer than this code knows, so neither the columns nor the second row with 1 are
    // touched.
    QTest::newRow("several rows, first is new")
        << setVersion("INSERT INTO version VALUES('10'); INSERT INTO version VALUES('1');") << v2Columns
        << Texts{"10", "1"} << false;
}

void TestSQLiteDataModel::upgrade()
{
    NEEDS_FILE();
    QFETCH(QByteArray, reshape);
    QFETCH(Texts, expectedColumns);
    QFETCH(Texts, expectedVersions);
    QFETCH(bool, gainsJournal);
    makeOldDatabase(reshape.toStdString());
    {
        // Puts in a digest of its own to show later that the upgrade keeps the data. The block
        // closes this connection before the store opens.
        RawDatabase raw(dbPath());
        raw.exec("INSERT INTO hashes (hash) VALUES ('kept');");
    }

    // The first pass upgrades and the second opens the result; both must give the same columns,
    // versions and tables, so no step may run twice.
    for (int pass = 0; pass < 2; ++pass) { // opening again changes nothing
        {
            const std::unique_ptr<SQLiteDataModel> store = openStore();
            QVERIFY(store->isOpen());
        }
        RawDatabase raw(dbPath());
        QCOMPARE(raw.column("SELECT name FROM pragma_table_info('files');"), expectedColumns);
        QCOMPARE(raw.column("SELECT version FROM version;"), expectedVersions);
        QCOMPARE(raw.column("SELECT hash FROM hashes;"), Texts{"kept"});
        QCOMPARE(raw.count("SELECT count(*) FROM sqlite_master WHERE name = 'scans';"), gainsJournal ? 1 : 0);
        // The journal's table and the scan_id column in historys come with the same step, so they
        // are expected together.
        QCOMPARE(raw.count("SELECT count(*) FROM pragma_table_info('historys') WHERE name = 'scan_id';"),
                 gainsJournal ? 1 : 0);
        // The set's table must be there exactly when the database ends at version 9; one left
        // alone, with no version or a newer one, doesn't get it.
        QCOMPARE(raw.count("SELECT count(*) FROM sqlite_master WHERE name = 'baselineset';"),
                 !expectedVersions.empty() && expectedVersions.front() == "9" ? 1 : 0);
        // Columns added by the upgrade carry no declared type.
        for (const Texts& row : raw.rows("SELECT name, type FROM pragma_table_info('files');")) {
            // VirusTotal is in no script, so it always comes from the upgrade. FileDescription
            // does so only in the rows that dropped it first; elsewhere it keeps the type the
            // script gave it.
            if (row[0] == "VirusTotal" || (row[0] == "FileDescription" && reshape.contains("DROP COLUMN")))
                QCOMPARE(row[1], std::string());
        }
    }
}

void TestSQLiteDataModel::indexesAfterOpening_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::newRow("new database") << QByteArray();
    // The statement changes nothing; it only makes the text non-empty, so that the old database is
    // built and left as the script made it.
    QTest::newRow("existing version 2 database") << QByteArray("SELECT 1;");
    QTest::newRow("existing version 3 database without indexes")
        << QByteArray("ALTER TABLE files ADD COLUMN VirusTotal; UPDATE version SET version = '3';");
}

void TestSQLiteDataModel::indexesAfterOpening()
{
    NEEDS_FILE();
    QFETCH(QByteArray, setup);
    if (!setup.isEmpty()) {
        makeOldDatabase(setup.toStdString());
        RawDatabase raw(dbPath());
        // Indexes SQLite makes for its own constraints have no sql text, so the condition leaves
        // them out. Zero here means that those found later come from opening the store.
        QCOMPARE(raw.count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;"), 0);
    }
    {
        // Nothing is done with the store: opening alone has to create the indexes, and closing it
        // makes way for the raw connection.
        const std::unique_ptr<SQLiteDataModel> store = openStore();
    }
    RawDatabase raw(dbPath());
    Texts indexed;
    for (const Texts& index : raw.rows("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql "
                                       "IS NOT NULL;")) {
        std::string columns;
        for (const std::string& column : raw.column("SELECT name FROM pragma_index_info('" + index[0] + "');"))
            columns += (columns.empty() ? "" : ",") + column;
        // What kind of index it is gets read from its own text, and each becomes one entry, such
        // as "unique files(FilePath)" or "files(FileHash,FilePath) partial".
        const bool unique = index[2].find("UNIQUE") != std::string::npos;
        const bool partial = index[2].find(" WHERE ") != std::string::npos;
        indexed.push_back((unique ? "unique " : "") + index[1] + "(" + columns + ")" + (partial ? " partial" : ""));
    }
    // One row per path; the "Deleted" records of a digest without walking its live copies,
    // also by file name (an expression, which index_info names with an empty text).
    QCOMPARE(sorted(indexed), (Texts{"files(FileHash)", "files(FileHash,,FilePath) partial",
                                     "files(FileHash,FilePath) partial", "hashes(hash)", "historys(old_path)",
                                     "historys(path)", "historys(scan_id)", "unique files(FilePath)"}));
    QCOMPARE(raw.column("SELECT version FROM version;"), Texts{"9"});
}

void TestSQLiteDataModel::factory()
{
    NEEDS_FILE();
    const QString before = QDir::currentPath();
    // The names below are relative, so the files they create land in the test's own directory. The
    // old directory is set again at the end, before cleanup removes this one.
    QVERIFY(QDir::setCurrent(tree->path()));
    // The exact word "None" stands for no store and gives null. Another case or a blank after it
    // makes it an ordinary file name, as the loop shows.
    QVERIFY(!createDataModel("None"));
    QVERIFY(!QFile::exists(QStringLiteral("None")));
    for (const char* name : {"none", "None ", "NONE"}) {
        std::unique_ptr<DataModel> store(createDataModel(name));
        QVERIFY2(store, name);
        QVERIFY(store->isOpen());
        QCOMPARE(store->getDescription(), std::string("SQLite DataModel"));
        QVERIFY(QFile::exists(QString::fromLatin1(name)));
    }
    // An in-memory database works through the factory too.
    std::unique_ptr<DataModel> memory(createDataModel(":memory:"));
    QVERIFY(memory && memory->isOpen() && memory->canWrite());
    QVERIFY(!QFile::exists(QStringLiteral(":memory:")));
    QVERIFY(QDir::setCurrent(before));
}

void TestSQLiteDataModel::foreignDatabaseOpensWithoutFailure()
{
    NEEDS_FILE();
    // Another program's database: valid SQLite, none of our tables. Opening it is
    // no write failure; the first statement that needs our tables reports one.
    {
        RawDatabase raw(dbPath(), true);
        QVERIFY(raw.db);
        QCOMPARE(raw.exec("CREATE TABLE notes (body TEXT);"), SQLITE_OK);
    }
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    QVERIFY(store->isOpen());
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    store->setFileStatus("/x", "Deleted");
    QVERIFY(store->writeFailed());
}

void TestSQLiteDataModel::failedOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory that does not exist") << QStringLiteral("missing");
    QTest::newRow("file that is not a database") << QStringLiteral("text");
    QTest::newRow("a directory") << QStringLiteral("directory");
}

void TestSQLiteDataModel::failedOpen()
{
    NEEDS_FILE();
    QFETCH(QString, kind);
    QString path;
    if (kind == QLatin1String("missing"))
        path = tree->path(QStringLiteral("no/such/dir/veska.db"));
    else if (kind == QLatin1String("text"))
        path = tree->writeFile(QStringLiteral("notes.db"), "these are notes, not a database\n");
    else
        path = tree->makeDir(QStringLiteral("adir"));

    SQLiteDataModel store(QFile::encodeName(path).toStdString());
    QVERIFY(!store.isOpen());
    QVERIFY(!store.canWrite());
    QVERIFY2(!store.errorMessage().empty(), "SQLite's reason is kept");
    // The path's first missing directory is checked, so a store that made folders on its way to
    // the file would be noticed.
    if (kind == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(tree->path(QStringLiteral("no"))));

    CapturedDiagnostics diagnostics;
    // Each statement run without a connection prints this line once, so the total tells how many
    // statements an operation tried: 1 for the hash lookup, 2 more for the next two reads, then 3
    // for addFile, 3 for updateFile and 1 for setFileStatus.
    const QByteArray once = "Database id NULL!!!!\n";
    QVERIFY(store.findFilesByHash(digestA).empty());
    QCOMPARE(diagnostics.text(), once);
    QVERIFY(!store.findFileByPath("/a"));
    QVERIFY(store.getFilePaths().empty());
    QCOMPARE(diagnostics.text(), once.repeated(3));
    const std::unique_ptr<FileInfo> record = makeRecord("/a", "a");
    store.addFile(*record, digestA);
    QCOMPARE(diagnostics.text(), once.repeated(6));
    store.updateFile(*record);
    QCOMPARE(diagnostics.text(), once.repeated(9));
    store.setFileStatus("/a", "Deleted");
    QCOMPARE(diagnostics.text(), once.repeated(10));
    QCOMPARE(store.findOrAddHash(digestA), std::string());

    SQLBuilder builder;
    // Remembers how much was printed so far, so that the comparison below sees only what the
    // status query adds: its own message with the full text, and not the line about the
    // connection.
    const QByteArray before = diagnostics.text();
    QVERIFY(!store.statusQuery(builder, {"New"}));
    QCOMPARE(builder.statement, nullptr);
    QCOMPARE(diagnostics.text().mid(before.size()),
             QByteArray("Status query [SELECT FilePath,h.hash,Status,LastUpdateTime,PreviousHash,InternalName FROM "
                        "Files f INNER JOIN Hashes AS h ON f.FileHash = h.id WHERE Status = 'New';] failed!\n"));
    // The builder holds no statement after the failure, and reading from it gives an empty row,
    // which a caller's loop takes as the end.
    QVERIFY(store.nextStatusRow(builder).empty());
    QVERIFY(!store.beginTransaction());
    // What describes the store needs no connection, so a caller can still lay out its columns.
    QCOMPARE(store.getDescription(), std::string("SQLite DataModel"));
    QCOMPARE(store.getStatusColumnCount(), 6);
}

void TestSQLiteDataModel::notADatabaseStaysUnchanged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text file") << QByteArray("hello\r\nworld\n");
    QByteArray noise(8192, '\0');
    // The bytes are calculated and not random, so a failure can be repeated. They run through 0 to
    // 250, starting 7, 138, 18.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 131 + 7) % 251);
    QTest::newRow("binary noise") << noise;
    // SQLite's files begin with this text and a zero byte, 16 bytes in all, which is why the
    // length is given. With 4080 more it fills 4096 bytes, so the beginning looks right and only
    // the rest gives it away.
    QByteArray header("SQLite format 3", 16);
    header.append(QByteArray(4080, '\x5a'));
    QTest::newRow("SQLite header over garbage") << header;
}

void TestSQLiteDataModel::notADatabaseStaysUnchanged()
{
    NEEDS_FILE();
    QFETCH(QByteArray, content);
    const QString path = tree->writeFile(QStringLiteral("data.db"), content);
    QVERIFY(!path.isEmpty());
    {
        std::unique_ptr<DataModel> store(createDataModel(QFile::encodeName(path).toStdString()));
        // A file that cannot be opened still gives a store object; only isOpen and errorMessage
        // tell, so callers have to ask.
        QVERIFY(store);
        QVERIFY(!store->isOpen());
        QVERIFY(!store->errorMessage().empty());
        // Keeps the diagnostics of the calls below out of the output. The writes and the
        // transaction are tried on purpose: none of them may touch the file.
        CapturedDiagnostics quiet;
        store->addFile(*makeRecord("/a", "a"), digestA);
        store->setFileStatus("/a", "New");
        store->beginTransaction();
        store->commitTransaction();
    }
    QCOMPARE(fileBytes(path), content);
    // The original must be the only file left, so no journal or other companion was put beside it.
    QCOMPARE(QDir(tree->path()).entryList(QDir::Files), QStringList{QStringLiteral("data.db")});
}

void TestSQLiteDataModel::writeProtectedDatabase()
{
    NEEDS_FILE();
    {
        const std::unique_ptr<SQLiteDataModel> store = openStore();
        const std::unique_ptr<FileInfo> record = makeRecord("/kept", "kept");
        record->setStatus("Match");
        store->addFile(*record, digestA);
    }
    // Taken after the first store has closed, so the bytes are complete and can be compared at the
    // end.
    const QByteArray before = fileBytes(dbPath());
    // Declared before the second store and so released after it: the file stays protected while
    // that store closes.
    WriteProtection protection(dbPath());
    if (!protection.isActive())
        QSKIP("cannot make the database file write-protected here (root without chattr +i)");

    const std::unique_ptr<SQLiteDataModel> store = openStore();
    QVERIFY(store->isOpen());
    // The store opens for reading and says why it cannot write. That is no failed write, since
    // none has been asked for yet; the flag is set only by the refused change further down.
    QVERIFY(!store->canWrite());
    QVERIFY(!store->errorMessage().empty());
    QVERIFY(!store->writeFailed());

    // Reading works as usual.
    const std::unique_ptr<FileInfo> found(store->findFileByPath("/kept"));
    QVERIFY(found);
    QCOMPARE(found->getFileHash(), digestA);
    {
        CapturedDiagnostics quiet;
        QCOMPARE(store->getFilePaths(), Texts{"/kept"});
    }
    SQLBuilder builder;
    QVERIFY(store->statusQuery(builder, {"Match"}));
    QCOMPARE(store->nextStatusRow(builder).at(0), std::string("/kept"));

    // Writing is refused, and said so.
    store->setFileStatus("/kept", "Deleted");
    QVERIFY(store->writeFailed());
    store->addFile(*makeRecord("/new", "n"), digestB);
    QVERIFY(!store->findFileByPath("/new"));
    QCOMPARE(fileBytes(dbPath()), before);
}

void TestSQLiteDataModel::failedHashInsertAddsNoFile()
{
    NEEDS_FILE();
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    store->addFile(*makeRecord("/first", "f"), digestA);
    QVERIFY(!store->writeFailed());
    {
        RawDatabase raw(dbPath());
        // Added through a second connection while the store is open. The trigger refuses new
        // digests only, so later calls with a stored one must still work.
        QCOMPARE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON hashes BEGIN "
                          "SELECT RAISE(ABORT, 'hashes are frozen'); END;"),
                 SQLITE_OK);
    }
    // The connection's last inserted row is the first file's: a failed insert must not answer it.
    QCOMPARE(store->addHash(digestB), std::string());
    QVERIFY(store->writeFailed());
    QVERIFY2(store->errorMessage().find("hashes are frozen") != std::string::npos, store->errorMessage().c_str());
    // The failure stays set until it is cleared, so without this the next check would pass because
    // of the earlier call.
    store->clearWriteFailure();

    store->addFile(*makeRecord("/second", "s"), digestB);
    // addFile needs the id of its digest first. With none to be had it must stop, or the file
    // would be stored under a hash that doesn't exist.
    QVERIFY(store->writeFailed());
    QVERIFY(!store->findFileByPath("/second"));

    // An update to a digest that cannot be stored leaves the row as it was.
    std::unique_ptr<FileInfo> first(store->findFileByPath("/first"));
    QVERIFY(first);
    const Texts stored = first->getValues();
    first->setFileHash(digestB);
    first->setStatus("Changed");
    store->updateFile(*first);
    const std::unique_ptr<FileInfo> again(store->findFileByPath("/first"));
    QCOMPARE(again->getValues(), stored);

    // A digest already stored still works.
    store->clearWriteFailure();
    // Digest A has its row already, so nothing is inserted into hashes and the trigger isn't
    // reached.
    store->addFile(*makeRecord("/third", "t"), digestA);
    QVERIFY(!store->writeFailed());
    QVERIFY(std::unique_ptr<FileInfo>(store->findFileByPath("/third")));
    RawDatabase raw(dbPath());
    // /first and /third; the refused /second left nothing behind.
    QCOMPARE(raw.count("SELECT count(*) FROM files;"), 2);
}

void TestSQLiteDataModel::busyDatabaseWaits_data()
{
    QTest::addColumn<bool>("lockBeforeOpening");
    QTest::newRow("locked while writing") << false;
    QTest::newRow("locked while opening") << true;
}

void TestSQLiteDataModel::busyDatabaseWaits()
{
    NEEDS_FILE();
    QFETCH(bool, lockBeforeOpening);
    {
        // Creates the database and closes it again, so that the locked opening below meets an
        // existing file with its schema in place.
        const std::unique_ptr<SQLiteDataModel> store = openStore();
    }
    std::unique_ptr<SQLiteDataModel> store;
    if (!lockBeforeOpening)
        store = openStore();

    // Another program holds the database exclusively for a moment.
    RawDatabase other(dbPath());
    // An exclusive lock keeps others from writing, so the store can succeed only by waiting until
    // the thread commits.
    QCOMPARE(other.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    // The thread uses the connection by reference, and this function leaves it alone until the
    // join. 200 ms is long enough for the store to meet the lock.
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.exec("COMMIT;");
    });
    if (lockBeforeOpening)
        store = openStore();
    store->addFile(*makeRecord("/waited", "w"), digestA);
    // Joined before the checks, because a failed one returns at once, and destroying a thread that
    // is still joinable ends the program.
    release.join();

    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    QVERIFY(std::unique_ptr<FileInfo>(store->findFileByPath("/waited")));
}

void TestSQLiteDataModel::transactionVisibleOnlyAfterCommit()
{
    NEEDS_FILE();
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    RawDatabase other(dbPath());
    store->addFile(*makeRecord("/auto", "a"), digestA);
    // Outside a transaction each addFile is committed by itself, so the other connection sees the
    // file at once.
    QCOMPARE(other.count("SELECT count(*) FROM files;"), 1);

    QVERIFY(store->beginTransaction());
    for (int i = 0; i < 3; ++i)
        store->addFile(*makeRecord("/grouped" + std::to_string(i), "g"), digestB);
    // Three files are written but not committed, and the other connection still counts the one
    // from before. After the commit it counts 1 + 3 = 4.
    QCOMPARE(other.count("SELECT count(*) FROM files;"), 1);
    QVERIFY(store->commitTransaction());
    QCOMPARE(other.count("SELECT count(*) FROM files;"), 4);
    QVERIFY(!store->writeFailed());
}

void TestSQLiteDataModel::destroyingCommitsAndCloses()
{
    NEEDS_FILE();
    {
        // Held through the base class, as the program's callers get it from the factory.
        // Destroying it that way has to reach the SQLite store's own cleanup, which commits what
        // is open.
        std::unique_ptr<DataModel> store(createDataModel(storeName()));
        QVERIFY(store->beginTransaction());
        store->addFile(*makeRecord("/pending", "p"), digestA);
    }
    // Without a busy timeout: any lock still held would fail at once.
    RawDatabase other(dbPath());
    // The lock is granted only if the destroyed store has let go of the file; the count of 1 then
    // shows that the pending file was committed and not rolled back.
    QCOMPARE(other.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    QCOMPARE(other.count("SELECT count(*) FROM files;"), 1);
    QCOMPARE(other.exec("COMMIT;"), SQLITE_OK);
}

// Written by hand because one test class runs twice, which the QTEST macros don't offer. The
// application object comes first, as Qt's tests expect one.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TestSQLiteDataModel onFile(false);
    int result = QTest::qExec(&onFile, argc, argv);
    // The same operations on an in-memory database; the file's own tests skip.
    TestSQLiteDataModel inMemory(true);
    // The results are combined bit by bit, so a failure in either pass makes the exit code
    // non-zero and a clean second pass cannot hide the first.
    result |= QTest::qExec(&inMemory, argc, argv);
    return result;
}

#include "tst_sqlitedatamodel.moc"
