// The scan journal of the SQLite store: the schema version that adds it (from
// every older version, in one transaction), and its operations: scans begun and
// ended, changes recorded, the history read back, and what stopped scans left
// unreported.

#include "journalentries.h"
#include "rawdatabase.h"
#include "temptree.h"

#include "fileinfo/fileinfo.h"
#include "store/sqlitedatamodel.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

Q_DECLARE_METATYPE(Texts)

namespace {

const std::string digestA = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string digestB = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

// Accepts only UTC times to the second at a fixed width, such as 2024-01-01T10:00:00Z; the plain
// date 2019-01-01 fails. The fixed width makes text order time order, which beginAndEndScan relies
// on when it compares started with ended.
bool isJournalTime(const std::string& text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    return form.match(QString::fromStdString(text)).hasMatch();
}

// An entry as one line, every field: action, path, old path, digest, old digest, scan, time.
std::string describe(const JournalEntry& e)
{
    return e.action + "|" + e.path + "|" + e.oldPath + "|" + e.hash + "|" + e.oldHash + "|" + std::to_string(e.scan) +
           "|" + e.time;
}

// Every table's definition and rows, in a stable order: what a database holds,
// apart from its indexes.
Texts contents(const RawDatabase& raw)
{
    Texts all;
    // table[0] is the name and table[1] the CREATE statement, so an added column shows even when
    // no row has changed. Views are left out, as their type is 'view', but the tables under them
    // are listed.
    for (const Texts& table : raw.rows("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name;")) {
        all.push_back(table[1]);
        for (const Texts& row : raw.rows("SELECT * FROM \"" + table[0] + "\" ORDER BY rowid;")) {
            // The indent sets rows apart from definitions. NULL and empty text look alike in the
            // line, as they do in the rows RawDatabase gives; queries that must tell them apart
            // use coalesce.
            std::string line = "  ";
            for (const std::string& value : row)
                line += value + "|";
            all.push_back(line);
        }
    }
    return all;
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each data row too, so every row starts with a new
    // directory and no database.
    void init();
    void cleanup();

    void upgradeToJournal_data();
    void upgradeToJournal();
    void upgradeToDetail_data();
    void upgradeToDetail();
    void notOurDatabaseIsLeftAsItWas_data();
    void notOurDatabaseIsLeftAsItWas();

    void newDatabaseHasJournal();
    void beginAndEndScan();
    void recordChangeWritesEveryField();
    void history_data();
    void history();
    void unreportedChanges_data();
    void unreportedChanges();

private:
    QString dbPath() const { return tree->path(QStringLiteral("veska.db")); }
    // Constructing the store is what runs the upgrade, so several tests open it in a block mainly
    // for that. The block's end closes it before a RawDatabase or a FileSnapshot looks at the
    // file.
    std::unique_ptr<SQLiteDataModel> openStore() const
    {
        return std::make_unique<SQLiteDataModel>(QFile::encodeName(dbPath()).toStdString());
    }

    std::unique_ptr<TempTree> tree;
};

void TestJournal::init()
{
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
}

void TestJournal::cleanup()
{
    tree.reset();
}

// ---------------------------------------------------------------- the upgrade

void TestJournal::upgradeToJournal_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("from version 1") << 1;
    QTest::newRow("from version 2") << 2;
    QTest::newRow("from version 3") << 3;
}

// Plants rows by hand in an old database, lets the store open and upgrade it, and then checks
// through a raw connection that the schema, the words of actions, the duplicate paths and the old
// history row came out as they should. The last part opens the upgraded database once more and
// compares the file with its snapshot.
void TestJournal::upgradeToJournal()
{
    QFETCH(int, version);
    QVERIFY(createOldDatabase(dbPath(), version));
    {
        // Older versions could store one path twice; actions may already hold a
        // word of the journal's, or one of another kind; an old history row.
        RawDatabase raw(dbPath());
        // The row ids follow the insert order, and the expectations below depend on them: files 1,
        // 3 and 4 are /dup, 2 is /single and 5 is /other, so 1, 2 and 5 remain. The history row
        // refers to action 2 and file 2 by number, so the upgrade must not renumber either.
        QCOMPARE(
            raw.exec("INSERT INTO hashes (hash) VALUES ('" + digestA + "'), ('" + digestB +
                     "');"
                     "INSERT INTO files (FilePath, FileHash, Status) VALUES ('/dup', 1, 'Match'),"
                     " ('/single', 2, 'New'), ('/dup', 2, 'Changed'), ('/dup', 1, 'Deleted'), ('/other', 1, 'New');"
                     "INSERT INTO actions (action) VALUES ('Changed'), ('Scanned');"
                     "INSERT INTO historys (datetime, action_id, file_id1) VALUES ('2019-01-01', 2, 2);"),
            SQLITE_OK);
    }
    {
        const std::unique_ptr<SQLiteDataModel> store = openStore();
        QVERIFY(store->isOpen());
        QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
        QVERIFY(store->hasJournal());
    }

    RawDatabase raw(dbPath());
    // One opening goes through all the steps up to version 9, whichever version it starts from.
    QCOMPARE(raw.column("SELECT version FROM version;"), Texts{"9"});
    QCOMPARE(raw.column("SELECT name FROM pragma_table_info('scans');"),
             (Texts{"id", "started", "ended", "roots", "options", "state", "found", "processed", "new", "match",
                    "changed", "renamed", "deleted", "unreadable"}));
    const Texts historyColumns = raw.column("SELECT name FROM pragma_table_info('historys');");
    // Only the tail is compared, as the columns before it belong to the older schema; at least
    // eight must be there for end() - 8 to be valid.
    QCOMPARE(Texts(historyColumns.end() - 8, historyColumns.end()),
             (Texts{"scan_id", "path", "old_path", "hash", "old_hash", "detail", "chain_prev", "chain"}));
    QCOMPARE(raw.count("SELECT count(*) FROM pragma_table_info('files') WHERE name IN ('FileDescription', "
                       "'VirusTotal');"),
             2);
    // Each word of the journal once; a word of another kind is kept.
    QCOMPARE(
        raw.rows("SELECT action, count(*) FROM actions GROUP BY action ORDER BY action;"),
        (Rows{{"Altered", "1"}, {"Changed", "1"}, {"Deleted", "1"}, {"New", "1"}, {"Renamed", "1"}, {"Scanned", "1"}}));
    // The oldest row of a path is the one kept.
    QCOMPARE(raw.rows("SELECT id, FilePath, FileHash, Status FROM files ORDER BY id;"),
             (Rows{{"1", "/dup", "1", "Match"}, {"2", "/single", "2", "New"}, {"5", "/other", "1", "New"}}));
    // The old row keeps its plain date and its ids; it belongs to no scan, so scan_id and path
    // stay empty.
    QCOMPARE(raw.rows("SELECT datetime, action_id, file_id1, scan_id, path FROM historys;"),
             (Rows{{"2019-01-01", "2", "2", "", ""}}));

    // From now on a path has one row at most, whoever writes it.
    QCOMPARE(raw.exec("INSERT INTO files (FilePath, FileHash, Status) VALUES ('/single', 1, 'New');"),
             SQLITE_CONSTRAINT);
    QCOMPARE(raw.count("SELECT count(*) FROM files WHERE FilePath = '/single';"), 1);

    // Opening a database of the current version again writes nothing at all.
    const FileSnapshot upgraded = FileSnapshot::of(dbPath());
    {
        const std::unique_ptr<SQLiteDataModel> store = openStore();
        // canWrite is checked so that the failure below can be put down to the path already
        // stored, not to a database opened only for reading.
        QVERIFY(store->isOpen() && store->canWrite());
        std::unique_ptr<FileInfo> record(createFileInfo("/single", FileSystemLookup::Skip));
        store->addFile(*record, digestA);
        QVERIFY(store->writeFailed());
    }
    QCOMPARE(FileSnapshot::of(dbPath()), upgraded);
}

void TestJournal::upgradeToDetail_data()
{
    QTest::addColumn<QByteArray>("reshape"); // run on the version 4 database first
    // False means that the store must still open and read the old journal, while every table keeps
    // its definition and rows.
    QTest::addColumn<bool>("upgrades");
    QTest::newRow("a version 4 journal") << QByteArray() << true;
    // The column cannot be added: the database stays at version 4, as it was.
    QTest::newRow("version 4 whose historys is a view")
        << QByteArray("ALTER TABLE historys RENAME TO old_historys;"
                      "CREATE VIEW historys AS SELECT * FROM old_historys;")
        << false;
}

// Both rows plant one scan and one entry for /gone in a version 4 database, then read that entry
// back through the store with an empty detail. Where the upgrade succeeds, a second entry with a
// detail is recorded as well; where it cannot, the function returns early after comparing the
// tables with what they were.
void TestJournal::upgradeToDetail()
{
    QFETCH(QByteArray, reshape);
    QFETCH(bool, upgrades);
    QVERIFY(createOldDatabase(dbPath(), 4));
    {
        RawDatabase raw(dbPath());
        QCOMPARE(raw.column("SELECT version FROM version;"), Texts{"4"});
        // Proves that the fixture lacks the column; with it there already, the test would say
        // nothing about adding it.
        QCOMPARE(raw.count("SELECT count(*) FROM pragma_table_info('historys') WHERE name = 'detail';"), 0);
        // Nor had version 4 the attributes of version 6: the upgrade goes all
        // the way, and the journal is written with what version 8 adds to it.
        for (const char* column :
             {"FileMode", "OwnerId", "GroupId", "OwnerName", "GroupName", "SecurityDigest", "SecurityText",
              "SecurityError", "LinkTarget", "FileSize", "Inode", "Device", "ModifiedNs", "ChangedNs"})
            QCOMPARE(raw.exec(std::string("ALTER TABLE files DROP COLUMN ") + column + ';'), SQLITE_OK);
        // reshape comes last in the script because it may turn historys into a view, and SQLite
        // takes no INSERT into a plain view.
        QCOMPARE(raw.exec("INSERT INTO scans (started, state) VALUES ('2024-01-01T00:00:00Z', 'completed');"
                          "INSERT INTO historys (datetime, action_id, scan_id, path, hash) VALUES"
                          " ('2024-01-01T00:00:00Z', (SELECT id FROM actions WHERE action = 'Deleted'), 1, '/gone', '" +
                          digestA + "');" + reshape.toStdString()),
                 SQLITE_OK);
    }
    Texts before;
    {
        RawDatabase raw(dbPath());
        // Tables and rows are compared, not the file's bytes, which a step tried and rolled back
        // may change.
        before = contents(raw);
    }
    {
        const std::unique_ptr<SQLiteDataModel> store = openStore();
        QVERIFY(store->isOpen());
        // An empty since and a null path mean no filter, so the whole journal comes back.
        const std::vector<JournalEntry> history = store->history(std::string(), nullptr);
        QCOMPARE(history.size(), std::size_t(1));
        QCOMPARE(history.front().path, std::string("/gone"));
        // A NULL detail and a historys without the column both have to read as empty text.
        QCOMPARE(history.front().detail, std::string());
        if (upgrades) {
            const std::int64_t scan = store->beginScan("/", "");
            JournalEntry entry = journalEntry("Deleted", "/fifo", digestB);
            entry.detail = "FIFO";
            store->recordChange(scan, entry);
            QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
            const std::vector<JournalEntry> after = store->history(std::string(), nullptr);
            QCOMPARE(after.size(), std::size_t(2));
            QCOMPARE(after.front().detail, std::string("FIFO"));
        }
    }
    RawDatabase raw(dbPath());
    if (!upgrades) {
        QCOMPARE(contents(raw), before);
        return;
    }
    QCOMPARE(raw.column("SELECT version FROM version;"), Texts{"9"});
    const Texts historyColumns = raw.column("SELECT name FROM pragma_table_info('historys');");
    // The join below pairs each entry with the one whose chain_prev holds its chain value. The
    // first has no predecessor and carries 64 zeros there, so the count is 1 only if /gone starts
    // the chain and /fifo links to it.
    QCOMPARE(Texts(historyColumns.end() - 3, historyColumns.end()), (Texts{"detail", "chain_prev", "chain"}));
    // The entry from before the chain was given its digests, the new one follows it.
    QCOMPARE(raw.count("SELECT count(*) FROM historys h JOIN historys n ON n.chain_prev = h.chain"
                       " WHERE h.path = '/gone' AND n.path = '/fifo' AND h.chain_prev = '" +
                       std::string(64, '0') + "';"),
             1);
    // coalesce makes a NULL visible: an entry without a detail stores NULL, not an empty string.
    QCOMPARE(raw.rows("SELECT path, coalesce(detail, '(null)') FROM historys ORDER BY id;"),
             (Rows{{"/gone", "(null)"}, {"/fifo", "FIFO"}}));
}

void TestJournal::notOurDatabaseIsLeftAsItWas_data()
{
    // sql builds the database; whole: its bytes must stay the same, not just its tables and rows.
    QTest::addColumn<QByteArray>("sql");
    // Set for foreign databases, which must be recognised before anything is written. It is false
    // where the upgrade begins and rolls back, since that may change bytes though no table
    // differs.
    QTest::addColumn<bool>("whole");
    // The version table alone reads like ours at 3, so the number in it is no proof: the other
    // tables have to be looked at as well.
    QTest::newRow("another program's tables and its own version table at 3")
        << QByteArray("CREATE TABLE version (version VARCHAR); INSERT INTO version VALUES ('3');"
                      "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');")
        << true;
    QTest::newRow("another program's tables and its own version table at 1")
        << QByteArray("CREATE TABLE version (version VARCHAR); INSERT INTO version VALUES ('1');"
                      "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');")
        << true;
    // Ours but for historys: the upgrade stops at the first step it cannot take,
    // and what it did before that (the actions, the duplicate rows) is undone.
    QTest::newRow("version 3 tables without historys")
        << QByteArray("DROP TABLE historys; ALTER TABLE files ADD COLUMN VirusTotal;"
                      "UPDATE version SET version = '3'; INSERT INTO hashes (hash) VALUES ('h');"
                      "INSERT INTO files (FilePath, FileHash) VALUES ('/dup', 1), ('/dup', 1);")
        << false;
}

// Builds the database, notes its tables and its file, opens the store on it and compares again,
// the file only for whole rows. The store has to open even so, only without a journal.
void TestJournal::notOurDatabaseIsLeftAsItWas()
{
    QFETCH(QByteArray, sql);
    QFETCH(bool, whole);
    {
        RawDatabase raw(dbPath(), true);
        QVERIFY(raw.db);
        if (!whole)
            runSchemaScript(raw.db);
        QCOMPARE(raw.exec(sql.toStdString()), SQLITE_OK);
    }
    // The connection that built the database was closed at the end of the block, so its writes are
    // all in the file by now.
    const FileSnapshot before = FileSnapshot::of(dbPath());
    Texts tablesBefore;
    {
        RawDatabase raw(dbPath());
        tablesBefore = contents(raw);
    }
    {
        const std::unique_ptr<SQLiteDataModel> store = openStore();
        QVERIFY(store->isOpen());
        QVERIFY(!store->hasJournal());
    }
    RawDatabase raw(dbPath());
    QCOMPARE(contents(raw), tablesBefore);
    if (whole)
        QCOMPARE(FileSnapshot::of(dbPath()), before);
}

// ---------------------------------------------------------------- operations

void TestJournal::newDatabaseHasJournal()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    QVERIFY(store->hasJournal());
    QVERIFY(store->history(std::string(), nullptr).empty());
    const UnreportedChanges none = store->unreportedChanges();
    QCOMPARE(none.scans, std::size_t(0));
    QCOMPARE(none.total(), std::size_t(0));
    // Without this the empty answers above could also come from queries that failed.
    QVERIFY(!store->readFailed());
    // The same on a database that lives in memory only.
    SQLiteDataModel memory(":memory:");
    QVERIFY(memory.hasJournal());
    QVERIFY(memory.beginScan("/", "") > 0);
}

void TestJournal::beginAndEndScan()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    // The journal keeps whole seconds, so a scan begun at 12:00:00.700 may be stored as 12:00:00Z,
    // before the real moment. Going back one second keeps the comparison below true.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    std::vector<std::int64_t> ids;
    // A quote, bytes beyond ASCII and a line break must come back unchanged, so the text may not
    // be spliced into the SQL as it is.
    for (const char* roots : {"/etc", "/srv/it's \xc3\xa4", "/a\n/b", "/d"})
        ids.push_back(store->beginScan(roots, std::string("options of ") + roots));
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    QCOMPARE(ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
    {
        // This second connection sees only what is committed, so it also shows that beginScan has
        // finished its writing while the store is still open.
        RawDatabase raw(dbPath());
        const Rows started = raw.rows("SELECT id, roots, options, state, ended, found FROM scans ORDER BY id;");
        QCOMPARE(started.size(), std::size_t(4));
        QCOMPARE(started[1], (Texts{"2", "/srv/it's \xc3\xa4", "options of /srv/it's \xc3\xa4", "running", "", ""}));
        QCOMPARE(started[2][1], std::string("/a\n/b"));
        for (const std::string& time : raw.column("SELECT started FROM scans;")) {
            QVERIFY2(isJournalTime(time), time.c_str());
            QVERIFY(QDateTime::fromString(QString::fromStdString(time), Qt::ISODate) >= before);
        }
    }

    const ScanState states[] = {ScanState::Completed, ScanState::Interrupted, ScanState::Failed, ScanState::Running};
    for (std::size_t i = 0; i < 4; ++i) {
        ScanTotals totals;
        totals.state = states[i];
        // Neighbouring columns get different numbers and three of them vary with i, so swapped
        // columns or mixed-up scans show: scan 4 has 100 + 3 found, 90 + 3 processed and 6 + 3
        // unreadable.
        totals.found = 100 + i;
        totals.processed = 90 + i;
        totals.newFiles = 1;
        totals.matched = 2;
        totals.changed = 3;
        totals.renamed = 4;
        totals.deleted = 5;
        totals.unreadable = 6 + i;
        store->endScan(ids[i], totals);
    }
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    RawDatabase raw(dbPath());
    QCOMPARE(raw.rows("SELECT id, state, found, processed, new, match, changed, renamed, deleted, unreadable FROM "
                      "scans ORDER BY id;"),
             (Rows{{"1", "completed", "100", "90", "1", "2", "3", "4", "5", "6"},
                   {"2", "interrupted", "101", "91", "1", "2", "3", "4", "5", "7"},
                   {"3", "failed", "102", "92", "1", "2", "3", "4", "5", "8"},
                   {"4", "running", "103", "93", "1", "2", "3", "4", "5", "9"}}));
    for (const Texts& row : raw.rows("SELECT started, ended FROM scans;")) {
        QVERIFY2(isJournalTime(row[1]), row[1].c_str());
        // Equal is allowed, as a scan can begin and end within one second.
        QVERIFY(row[0] <= row[1]);
    }
    // The end of a scan that does not exist touches no other.
    store->endScan(99, ScanTotals());
    QCOMPARE(raw.count("SELECT count(*) FROM scans WHERE state = 'running';"), 1);
}

void TestJournal::recordChangeWritesEveryField()
{
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    std::unique_ptr<FileInfo> record(createFileInfo("/srv/new name", FileSystemLookup::Skip));
    // Only this path is put into files, so file_id1 is 1 for its two entries, Renamed and Altered,
    // and empty for the other three.
    store->addFile(*record, digestA);
    const std::int64_t scan = store->beginScan("/srv", "");
    // journalEntry takes the action, the path, the digest, the old path and the old digest, in
    // that order; the Changed entry passes an empty old path to reach the last.
    store->recordChange(scan, journalEntry("Renamed", "/srv/new name", digestA, "/srv/old name"));
    store->recordChange(scan, journalEntry("Changed", "/srv/it's \xc3\xa4", digestB, std::string(), digestA));
    JournalEntry replaced = journalEntry("Deleted", "/srv/gone", digestB);
    replaced.detail = "link to character device";
    store->recordChange(scan, replaced);
    store->recordChange(scan, journalEntry("New", "/srv/new", digestA));
    JournalEntry altered = journalEntry("Altered", "/srv/new name", digestA);
    altered.detail = "mode 0755 -> 4755 (setuid added)\nowner root -> nobody";
    store->recordChange(scan, altered);
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());

    RawDatabase raw(dbPath());
    // The action by its row in actions; the file's row where the path is stored.
    QCOMPARE(raw.rows("SELECT a.action, h.file_id1, h.scan_id, h.path, h.old_path, h.hash, h.old_hash,"
                      " coalesce(h.detail, '(null)') FROM historys h JOIN actions a ON a.id = h.action_id"
                      " ORDER BY h.id;"),
             (Rows{{"Renamed", "1", "1", "/srv/new name", "/srv/old name", digestA, "", "(null)"},
                   {"Changed", "", "1", "/srv/it's \xc3\xa4", "", digestB, digestA, "(null)"},
                   {"Deleted", "", "1", "/srv/gone", "", digestB, "", "link to character device"},
                   {"New", "", "1", "/srv/new", "", digestA, "", "(null)"},
                   {"Altered", "1", "1", "/srv/new name", "", digestA, "", altered.detail}}));
    const std::vector<JournalEntry> read = store->history(std::string(), nullptr);
    QCOMPARE(read.size(), std::size_t(5));
    // Newest first, so index 0 is the fifth entry recorded and index 2 the third, the deletion.
    QCOMPARE(read[0].action, std::string("Altered"));
    QCOMPARE(read[0].detail, altered.detail);
    QCOMPARE(read[2].detail, std::string("link to character device"));
    for (const std::string& time : raw.column("SELECT datetime FROM historys;"))
        QVERIFY2(isJournalTime(time), time.c_str());
}

void TestJournal::history_data()
{
    // The fixture's changes, oldest first (times set by hand, several in one second):
    //  scan 1, 2024-01-01T10:00:00Z: New /a, New /b
    //  scan 2, 2024-02-01T00:00:00Z: Changed /a
    //  scan 3, 2024-03-01T00:00:00Z: Deleted /b, Renamed /c (from /b)
    //  scan 4, 2024-04-01T12:30:00Z: New /it's
    QTest::addColumn<QByteArray>("since");
    // Tells no path from the empty path, as path is an empty QByteArray in both; history gets a
    // null pointer only for the first.
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QStringList>("expected"); // "action path", newest first
    // Scan 3 has two changes in the same second; Renamed comes first because it was recorded last,
    // so time alone does not settle the order.
    const QStringList all = {QStringLiteral("New /it's"),  QStringLiteral("Renamed /c"), QStringLiteral("Deleted /b"),
                             QStringLiteral("Changed /a"), QStringLiteral("New /b"),     QStringLiteral("New /a")};
    QTest::newRow("everything, newest first") << QByteArray() << false << QByteArray() << all;
    QTest::newRow("since long before") << QByteArray("2000-01-01T00:00:00Z") << false << QByteArray() << all;
    // since is inclusive: the first three of all are the change of April and the two of exactly
    // 2024-03-01T00:00:00Z.
    QTest::newRow("since the time of a change includes it")
        << QByteArray("2024-03-01T00:00:00Z") << false << QByteArray() << all.mid(0, 3);
    QTest::newRow("since a second later excludes it")
        << QByteArray("2024-03-01T00:00:01Z") << false << QByteArray() << all.mid(0, 1);
    QTest::newRow("since after the last change")
        << QByteArray("2024-04-01T12:30:01Z") << false << QByteArray() << QStringList();
    QTest::newRow("a path, also as the old path of a rename")
        << QByteArray() << true << QByteArray("/b")
        << QStringList{QStringLiteral("Renamed /c"), QStringLiteral("Deleted /b"), QStringLiteral("New /b")};
    QTest::newRow("the new path of a rename")
        << QByteArray() << true << QByteArray("/c") << QStringList{QStringLiteral("Renamed /c")};
    QTest::newRow("a path and a time") << QByteArray("2024-01-15T00:00:00Z") << true << QByteArray("/a")
                                       << QStringList{QStringLiteral("Changed /a")};
    QTest::newRow("a path with a quote") << QByteArray() << true << QByteArray("/it's")
                                         << QStringList{QStringLiteral("New /it's")};
    QTest::newRow("a path differing in case") << QByteArray() << true << QByteArray("/B") << QStringList();
    QTest::newRow("a path never changed") << QByteArray() << true << QByteArray("/z") << QStringList();
    // Most entries have an empty old path, and none of them may match when the empty path is asked
    // for.
    QTest::newRow("the empty path") << QByteArray() << true << QByteArray() << QStringList();
}

void TestJournal::history()
{
    QFETCH(QByteArray, since);
    QFETCH(bool, filtered);
    QFETCH(QByteArray, path);
    QFETCH(QStringList, expected);

    const std::unique_ptr<SQLiteDataModel> store = openStore();
    struct Step
    {
        int scan;
        JournalEntry entry;
    };
    const Step steps[] = {{1, journalEntry("New", "/a", digestA)},
                          {1, journalEntry("New", "/b", digestB)},
                          {2, journalEntry("Changed", "/a", digestB, std::string(), digestA)},
                          {3, journalEntry("Deleted", "/b", digestB)},
                          {3, journalEntry("Renamed", "/c", digestB, "/b")},
                          {4, journalEntry("New", "/it's", digestA)}};
    const char* const times[] = {"2024-01-01T10:00:00Z", "2024-02-01T00:00:00Z", "2024-03-01T00:00:00Z",
                                 "2024-04-01T12:30:00Z"};
    // All four scans are begun first so that their ids match the numbers in steps.
    for (int scan = 1; scan <= 4; ++scan)
        QCOMPARE(store->beginScan("/", ""), std::int64_t(scan));
    for (const Step& step : steps)
        store->recordChange(step.scan, step.entry);
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    {
        // The store stamps its own clock, which would put the whole fixture at nearly the same
        // time; the times are therefore overwritten through a raw connection.
        RawDatabase raw(dbPath());
        for (int scan = 1; scan <= 4; ++scan)
            QCOMPARE(raw.exec("UPDATE historys SET datetime = '" + std::string(times[scan - 1]) +
                              "' WHERE scan_id = " + std::to_string(scan) + ";"),
                     SQLITE_OK);
    }

    const std::string pathText = path.toStdString();
    const std::vector<JournalEntry> entries = store->history(since.toStdString(), filtered ? &pathText : nullptr);
    QVERIFY(!store->readFailed());
    QStringList got;
    for (const JournalEntry& e : entries) {
        got << QString::fromStdString(e.action + " " + e.path);
        // Every field as recorded, with the time of its scan.
        bool matched = false;
        // An entry has to equal one step after that step is given its scan and time, for example
        // scan 3 and times[2]. The order and the number of entries are left to the comparison of
        // got with expected.
        for (const Step& step : steps) {
            JournalEntry recorded = step.entry;
            recorded.scan = step.scan;
            recorded.time = times[step.scan - 1];
            matched = matched || describe(recorded) == describe(e);
        }
        QVERIFY2(matched, describe(e).c_str());
    }
    QCOMPARE(got, expected);
}

void TestJournal::unreportedChanges_data()
{
    // The scans in order, each as "state: actions of its changes".
    QTest::addColumn<QStringList>("scans");
    QTest::addColumn<QList<int>>("expected"); // scans, new, changed, renamed, deleted, altered
    QTest::newRow("no scan") << QStringList{} << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("completed scans were reported")
        << QStringList{QStringLiteral("completed: New New"), QStringLiteral("completed: Changed Deleted")}
        << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("an interrupted scan after a completed one")
        << QStringList{QStringLiteral("completed: New New"), QStringLiteral("interrupted: New Changed Deleted Deleted")}
        << QList<int>{1, 1, 1, 0, 2, 0};
    // The first scan lies before the completed one, so its New is not counted. The three after it
    // give New 1, Changed 1, Renamed 2 and Deleted 1.
    QTest::newRow("interrupted, failed and killed (still running) since the last completed")
        << QStringList{QStringLiteral("interrupted: New"), QStringLiteral("completed: Changed"),
                       QStringLiteral("interrupted: Renamed Deleted"), QStringLiteral("failed: Changed"),
                       QStringLiteral("running: New Renamed")}
        << QList<int>{3, 1, 1, 2, 1, 0};
    QTest::newRow("a completed scan after interrupted ones reported them")
        << QStringList{QStringLiteral("interrupted: New Changed"), QStringLiteral("failed: Deleted"),
                       QStringLiteral("completed: Renamed")}
        << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("no completed scan yet")
        << QStringList{QStringLiteral("interrupted: New New New")} << QList<int>{1, 3, 0, 0, 0, 0};
    // A move: the path Deleted, then the record Renamed from it. In one scan the
    // move supersedes the deletion; in two scans each is a change of its own.
    QTest::newRow("a move within one interrupted scan counts once")
        << QStringList{QStringLiteral("completed: New"), QStringLiteral("interrupted: Deleted=p Renamed=p Deleted")}
        << QList<int>{1, 0, 0, 1, 1, 0};
    QTest::newRow("a deletion and a later scan's move of that record count apart")
        << QStringList{QStringLiteral("interrupted: Deleted=p"), QStringLiteral("interrupted: Renamed=p")}
        << QList<int>{2, 0, 0, 1, 1, 0};
    QTest::newRow("an interrupted scan's attribute changes")
        << QStringList{QStringLiteral("completed: New"), QStringLiteral("interrupted: Altered Changed Altered")}
        << QList<int>{1, 0, 1, 0, 0, 2};
    QTest::newRow("a stopped scan that recorded nothing adds no scan")
        << QStringList{QStringLiteral("completed:"), QStringLiteral("interrupted:"),
                       QStringLiteral("interrupted: Changed")}
        << QList<int>{1, 0, 1, 0, 0, 0};
}

// Turns each string into real calls: beginScan, one recordChange a word, then endScan with the
// state before the colon. After a first scan that used /f1, "interrupted: Deleted=p Renamed=p
// Deleted" records /p as deleted, /p-moved as renamed from /p, and /f2 as deleted, which has to
// count as one rename and one deletion.
void TestJournal::unreportedChanges()
{
    QFETCH(QStringList, scans);
    QFETCH(QList<int>, expected);
    const std::unique_ptr<SQLiteDataModel> store = openStore();
    // Counts on across the scans, so that each word without a name gets a path of its own, /f1,
    // /f2 and so on, and no rename can pair with a deletion by chance.
    int file = 0;
    for (const QString& scan : scans) {
        const QString state = scan.section(QLatin1Char(':'), 0, 0);
        const std::int64_t id = store->beginScan("/", "");
        QVERIFY(id > 0);
        for (const QString& word : scan.section(QLatin1Char(':'), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // "Action=name": of the path /name (a Renamed one from there to /name-moved).
            const std::string action = word.section(QLatin1Char('='), 0, 0).toStdString();
            const std::string named = "/" + word.section(QLatin1Char('='), 1).toStdString();
            if (!word.contains(QLatin1Char('=')))
                store->recordChange(id, journalEntry(action, "/f" + std::to_string(++file), digestA));
            else if (action == "Renamed")
                store->recordChange(id, journalEntry("Renamed", named + "-moved", digestA, named));
            else
                store->recordChange(id, journalEntry(action, named, digestA));
        }
        if (state == QLatin1String("running"))
            continue; // killed: never ended
        // Only the state is filled in, so the expected numbers can come from the recorded changes
        // alone, not from a scan's totals.
        ScanTotals totals;
        // A state other than the first two becomes Failed, so a misspelt one in the table would
        // pass as a failed scan.
        totals.state = state == QLatin1String("completed")     ? ScanState::Completed
                       : state == QLatin1String("interrupted") ? ScanState::Interrupted
                                                               : ScanState::Failed;
        store->endScan(id, totals);
    }
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    const UnreportedChanges changes = store->unreportedChanges();
    QVERIFY(!store->readFailed());
    QCOMPARE((QList<int>{int(changes.scans), int(changes.newFiles), int(changes.changed), int(changes.renamed),
                         int(changes.deleted), int(changes.altered)}),
             expected);
    // The number of scans, expected[0], is no part of the total: 3, 1, 1, 2, 1, 0 makes 5.
    QCOMPARE(changes.total(), std::size_t(expected[1] + expected[2] + expected[3] + expected[4] + expected[5]));
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
