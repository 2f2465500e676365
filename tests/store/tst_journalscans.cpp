// The journal as the window's journal lists it, on both engines: the scans with
// each action's count taken from their entries, cut by a time; and the changes
// a filter selects (time, scan, action, path), newest first, at most a limit of
// them and how many in all.

#include "journalentries.h"
#include "rawdatabase.h"
#include "storeengines.h"

#include "store/datamodel.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Each test writes its scans through a store in one transaction and reads them back through a
// second, read-only store, comparing a text of the answer with an expected one. Where times
// matter, raw SQL sets them between the writing and the reading, because the store calls used here
// are given no time. The data functions repeat every row for each engine, so one expectation has
// to hold on all of them. Writes are not checked one by one: the store's failure flag is asked
// once after the commit.
const std::string digestA = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string digestB = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

// A scan as one line: id order is the test's, so the id is left out.
std::string describe(const JournalScan& s)
{
    // Of the end only its presence is shown, and the start is left to the test, since both come
    // from the clock and differ from run to run. Roots are printed as stored, so two of them keep
    // the line break between them.
    return s.state + " [" + s.roots + "] [" + s.options + "] " + (s.ended.empty() ? "open" : "ended") + " new " +
           std::to_string(s.newFiles) + " changed " + std::to_string(s.changed) + " altered " +
           std::to_string(s.altered) + " renamed " + std::to_string(s.renamed) + " deleted " +
           std::to_string(s.deleted);
}

std::string describe(const std::optional<std::vector<JournalScan>>& scans)
{
    // A failed read gets a word of its own, because an empty list gives an empty text. Comparing
    // with an empty string therefore proves a read that worked and found nothing.
    if (!scans)
        return "failed";
    std::string text;
    // The separator goes before each scan but the first; a described scan is never empty, so empty
    // text can only mean the first.
    for (const JournalScan& s : *scans)
        text += (text.empty() ? "" : "; ") + describe(s);
    return text;
}

// A raw statement on the engine's own database, beside the store: its first
// value, or "error: ...".
using RawRun = std::function<std::string(const std::string&)>;

// On the server engine the connection is handed to the caller through the second argument, and the
// returned function only borrows it. The caller must keep that pointer alive as long as it runs
// statements. On SQLite the pointer stays null.
RawRun rawRunner(const StoreEngine& stores, std::unique_ptr<Connection>& server)
{
    if (stores.isSqlite()) {
        // The path is copied into the function, so the runner does not refer back to the engine
        // object.
        const QString file = QString::fromStdString(stores.file());
        return [file](const std::string& sql) {
            // A database object is made for each statement. The message is copied into a string
            // before that object goes, as sqlite3_errmsg points into memory the connection owns.
            RawDatabase raw(file);
            if (raw.exec(sql) != SQLITE_OK)
                return std::string("error: ") + sqlite3_errmsg(raw.db);
            // Success is the empty string. The tests run only UPDATE statements through this and
            // compare the answer with an empty one.
            return std::string();
        };
    }
    server = std::make_unique<Connection>(QByteArray::fromStdString(stores.serverUri()));
    // A plain pointer is captured because std::function needs a callable it can copy, which one
    // holding a unique_ptr is not.
    Connection* line = server.get();
    return [line](const std::string& sql) { return line->value(sql.c_str()).toStdString(); };
}

} // namespace

// Qt Test runs each slot ending in _data once and then its partner for every row, so each row
// fills and reads a store of its own.
class TestJournalScans : public QObject
{
    Q_OBJECT

private slots:
    void countsAfterScans_data();
    void countsAfterScans();
    void scansSince_data();
    void scansSince();
    void changes_data();
    void changes();
};

void TestJournalScans::countsAfterScans_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

// Two scans, the second stopped before it wrote its totals, and a third still
// running with nothing found yet: newest first, each action counted from the
// entries, a deletion its own move superseded left out.
void TestJournalScans::countsAfterScans()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    QVERIFY(store->beginTransaction());
    // Two roots go in as one text with a line break between them and must come back the same.
    std::int64_t scan = store->beginScan("/r\n/s", "include-hidden");
    store->recordChange(scan, journalEntry("New", "/r/a", digestA));
    store->recordChange(scan, journalEntry("New", "/r/b", digestA));
    store->recordChange(scan, journalEntry("New", "/s/c", digestB));
    // After the digest come the previous path, empty here as nothing moved, and then the previous
    // digest.
    store->recordChange(scan, journalEntry("Changed", "/r/d", digestB, "", digestA));
    store->endScan(scan, scanEnded(ScanState::Completed));

    scan = store->beginScan("/r", "");
    store->recordChange(scan, journalEntry("Altered", "/r/a", digestA));
    store->recordChange(scan, journalEntry("Deleted", "/r/b", digestA));
    // This is the deletion that the move recorded next takes over; the one of /r/b before it
    // stands.
    store->recordChange(scan, journalEntry("Deleted", "/r/e", digestB));
    JournalEntry move = journalEntry("Renamed", "/r/f", digestB, "/r/e");
    // The mark in the detail says that this move replaces the deletion of its old path, /r/e. Two
    // deletions are journaled in this scan but only one is counted. The next move, from /r/x,
    // carries no mark and takes nothing away.
    move.detail = supersedesDeleted;
    store->recordChange(scan, move);
    store->recordChange(scan, journalEntry("Renamed", "/r/g", digestA, "/r/x"));
    store->endScan(scan, scanEnded(ScanState::Interrupted));

    // The id is dropped and the scan never ended, so it is committed as running and without an
    // end.
    store->beginScan("/t", "one-file-system");
    store->commitTransaction();
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());

    // The last scan begun comes first. In the middle one, deleted 1 is /r/b alone, and renamed 2
    // counts both moves, marked or not.
    const std::string expected = "running [/t] [one-file-system] open new 0 changed 0 altered 0 renamed 0 deleted 0; "
                                 "interrupted [/r] [] ended new 0 changed 0 altered 1 renamed 2 deleted 1; "
                                 "completed [/r\n/s] [include-hidden] ended new 3 changed 1 altered 0 renamed 0 "
                                 "deleted 0";
    QCOMPARE(describe(store->scans("")), expected);
    // Another program reading the same journal sees the same.
    const std::unique_ptr<DataModel> reader = stores.open(StoreMode::ReadOnly);
    QCOMPARE(describe(reader->scans("")), expected);
    const std::optional<std::vector<JournalScan>> all = reader->scans("");
    // The size is checked before the indexing below; QVERIFY leaves the test when it fails, so a
    // failed read is never dereferenced.
    QVERIFY(all && all->size() == 3);
    // The described text leaves the ids out, so their falling order is checked here.
    QVERIFY((*all)[0].id > (*all)[1].id && (*all)[1].id > (*all)[2].id);
    QVERIFY(!(*all)[2].started.empty() && !(*all)[2].ended.empty());
    // One altered, two renamed and one deleted make 4, though five entries were recorded: the
    // superseded deletion is not in the total either.
    QCOMPARE((*all)[1].total(), std::size_t(4));
    // Far in the future no scan has started, ended or journaled anything.
    QCOMPARE(describe(reader->scans("9999-01-01T00:00:00Z")), std::string());
    QVERIFY(!reader->readFailed());
}

void TestJournalScans::scansSince_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("expected"); // the scans' roots, newest first
    // Each row is a name, a time and the roots expected. An empty time sets no bound. At
    // 2022-01-01 scan b stays although it started in 2021 and has no end, because its entry is
    // from June 2022; at 2022-07-01 it drops out. At 00:05 scan c is kept by its end at 00:10, and
    // at 00:10 exactly it still is, so the bound is inclusive.
    const QList<std::pair<const char*, std::pair<const char*, const char*>>> rows = {
        {"any time", {"", "/c /b /a"}},
        {"after the first ended", {"2020-06-01T00:00:00Z", "/c /b"}},
        {"a stopped scan by a later entry", {"2022-01-01T00:00:00Z", "/c /b"}},
        {"after that entry", {"2022-07-01T00:00:00Z", "/c"}},
        {"between a start and its end", {"2023-01-01T00:05:00Z", "/c"}},
        {"at the very second of an end", {"2023-01-01T00:10:00Z", "/c"}},
        {"after everything", {"2024-01-01T00:00:00Z", ""}},
    };
    for (const QString& engine : storeEngines) {
        for (const auto& row : rows)
            QTest::addRow("%s: %s", qPrintable(engine), row.first)
                << engine << QString::fromLatin1(row.second.first) << QString::fromLatin1(row.second.second);
    }
}

// A scan belongs to a time when it started, ended or journaled a change at or after it.
void TestJournalScans::scansSince()
{
    QFETCH(QString, engine);
    QFETCH(QString, since);
    QFETCH(QString, expected);
    OPEN_STORE_ENGINE(stores, engine);
    // Declared ahead of the runner that borrows it, so it is destroyed after it.
    std::unique_ptr<Connection> server;
    const RawRun run = rawRunner(stores, server);
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    QVERIFY(store->beginTransaction());
    const std::int64_t a = store->beginScan("/a", "");
    store->recordChange(a, journalEntry("New", "/a/1", digestA));
    store->endScan(a, scanEnded(ScanState::Completed));
    // This scan is never ended, which leaves it with no end time; the next one begins while it is
    // open.
    const std::int64_t b = store->beginScan("/b", "");
    store->recordChange(b, journalEntry("New", "/b/1", digestA));
    const std::int64_t c = store->beginScan("/c", "");
    store->endScan(c, scanEnded(ScanState::Completed));
    // The commit has to come before the raw statements: they run on another connection, which
    // cannot see uncommitted rows.
    store->commitTransaction();
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());

    // a: 2020, one hour; b: started 2021, stopped, its entry in 2022; c: ten
    // minutes in 2023, nothing found.
    const auto times = [&run](std::int64_t id, const char* started, const char* ended, const char* entry) {
        const std::string scan = std::to_string(id);
        // A null end is written as NULL without quotes, not as a text. The answers of both
        // statements are joined, so the result is empty only when neither had anything to report.
        std::string said = run(std::string("UPDATE scans SET started = '") + started + "', ended = " +
                               (ended ? "'" + std::string(ended) + "'" : std::string("NULL")) + " WHERE id = " + scan);
        // Every entry of the scan gets the same time. Scan c passes null, having no entry to set.
        if (entry)
            said += run(std::string("UPDATE historys SET datetime = '") + entry + "' WHERE scan_id = " + scan);
        return said;
    };
    QCOMPARE(times(a, "2020-01-01T00:00:00Z", "2020-01-01T01:00:00Z", "2020-01-01T00:30:00Z"), std::string());
    QCOMPARE(times(b, "2021-01-01T00:00:00Z", nullptr, "2022-06-01T00:00:00Z"), std::string());
    QCOMPARE(times(c, "2023-01-01T00:00:00Z", "2023-01-01T00:10:00Z", nullptr), std::string());

    const std::unique_ptr<DataModel> reader = stores.open(StoreMode::ReadOnly);
    const std::optional<std::vector<JournalScan>> found = reader->scans(since.toStdString());
    // A missing value means the read failed, which is different from a list with no scans; the
    // loops below need the value.
    QVERIFY2(found, reader->errorMessage().c_str());
    QStringList roots;
    for (const JournalScan& s : *found)
        roots << QString::fromStdString(s.roots);
    QCOMPARE(roots.join(QLatin1Char(' ')), expected);
    // The counts stay the scan's whole: a time selects scans, not their entries.
    for (const JournalScan& s : *found)
        QCOMPARE(s.newFiles, std::size_t(s.roots == "/c" ? 0 : 1));
}

void TestJournalScans::changes_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("since");
    QTest::addColumn<int>("scan"); // 1 or 2: that scan's only; 0: every scan's
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected"); // paths newest first, then "of" the total
    struct Row
    {
        const char* name;
        const char* since;
        int scan;
        const char* action;
        // Bytes rather than a QString, since one row searches for a byte that is not valid UTF-8
        // and would not survive the conversion.
        QByteArray search;
        // Zero sets no limit.
        int limit;
        // The total counts all that match, whatever the limit: three paths of 8 when the limit is
        // 3.
        const char* expected;
    };
    // Searching "/r/" finds six: the five entries of scan 1, and /s/g by its previous path /r/old.
    // Were "_" or "%" taken as wildcards, those two rows would find all eight entries instead of
    // one. In the last row three New entries match and the limit of 2 leaves out the oldest, /r/a.
    const Row rows[] = {
        {"everything", "", 0, "", {}, 0, "/s/h /s/g /s/f /r/e /r/d /r/C_1 /r/b%2 /r/a of 8"},
        {"since a time", "2021-01-01T00:00:00Z", 0, "", {}, 0, "/s/h /s/g /s/f of 3"},
        {"since the second of an entry", "2021-06-01T00:00:02Z", 0, "", {}, 0, "/s/h /s/g of 2"},
        {"one scan", "", 1, "", {}, 0, "/r/e /r/d /r/C_1 /r/b%2 /r/a of 5"},
        {"one scan and a time that leaves none", "2021-01-01T00:00:00Z", 1, "", {}, 0, " of 0"},
        {"one action", "", 0, "New", {}, 0, "/r/C_1 /r/b%2 /r/a of 3"},
        {"an action of one scan", "", 2, "Deleted", {}, 0, "/s/h of 1"},
        {"an action no entry has", "", 0, "Altered", {}, 0, " of 0"},
        {"a path's part, the previous path too", "", 0, "", "/r/", 0, "/s/g /r/e /r/d /r/C_1 /r/b%2 /r/a of 6"},
        {"letters in either case", "", 0, "", "c_", 0, "/r/C_1 of 1"},
        {"an underscore is itself", "", 0, "", "_", 0, "/r/C_1 of 1"},
        {"a percent sign is itself", "", 0, "", "%", 0, "/r/b%2 of 1"},
        {"the previous path of a move", "", 0, "", "/r/old", 0, "/s/g of 1"},
        {"bytes that are not UTF-8", "", 0, "", "\xff", 0, "/s/f of 1"},
        {"nothing holds it", "", 0, "", "/nowhere", 0, " of 0"},
        {"newest of many", "", 0, "", {}, 3, "/s/h /s/g /s/f of 8"},
        {"the limit exactly", "", 1, "", {}, 5, "/r/e /r/d /r/C_1 /r/b%2 /r/a of 5"},
        {"under the limit", "", 2, "", {}, 5, "/s/h /s/g /s/f of 3"},
        {"every filter and a limit", "2020-01-01T00:00:00Z", 1, "New", "/r/", 2, "/r/C_1 /r/b%2 of 3"},
    };
    for (const QString& engine : storeEngines) {
        for (const Row& row : rows)
            QTest::addRow("%s: %s", qPrintable(engine), row.name)
                << engine << QString::fromLatin1(row.since) << row.scan << QString::fromLatin1(row.action) << row.search
                << row.limit << QString::fromLatin1(row.expected);
    }
}

void TestJournalScans::changes()
{
    QFETCH(QString, engine);
    QFETCH(QString, since);
    QFETCH(int, scan);
    QFETCH(QString, action);
    QFETCH(QByteArray, search);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    OPEN_STORE_ENGINE(stores, engine);
    std::unique_ptr<Connection> server;
    const RawRun run = rawRunner(stores, server);
    const std::unique_ptr<DataModel> store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    // Scan 1 in 2020, a second apart each; scan 2 in 2021.
    QVERIFY(store->beginTransaction());
    const std::int64_t first = store->beginScan("/r", "");
    // The order of recording matters: entries are numbered by id further down, and the expected
    // lists are this order reversed.
    for (const char* path : {"/r/a", "/r/b%2", "/r/C_1"})
        store->recordChange(first, journalEntry("New", path, digestA));
    store->recordChange(first, journalEntry("Changed", "/r/d", digestB, "", digestA));
    store->recordChange(first, journalEntry("Deleted", "/r/e", digestA));
    store->endScan(first, scanEnded(ScanState::Completed));
    const std::int64_t second = store->beginScan("/s", "");
    // The path ends in a byte that is not UTF-8, which both the storing and the search must carry
    // unchanged.
    store->recordChange(second, journalEntry("Changed", "/s/f\xff", digestA, "", digestB));
    store->recordChange(second, journalEntry("Renamed", "/s/g", digestA, "/r/old"));
    store->recordChange(second, journalEntry("Deleted", "/s/h", digestA));
    store->endScan(second, scanEnded(ScanState::Completed));
    store->commitTransaction();
    QVERIFY2(!store->writeFailed(), store->errorMessage().c_str());
    const std::string ids = std::to_string(first) + ", " + std::to_string(second);
    // Numbering by id gives 1 to 8 whatever ids the engine handed out, so the times do not depend
    // on where its ids begin.
    const std::string numbered =
        "SELECT id, row_number() OVER (ORDER BY id) AS n FROM historys WHERE scan_id IN (" + ids + ")";
    // The n-th entry (from 1) at 2020-01-01T00:00:0n (scan 1) or 2021-06-01T00:00:0(n-5) (scan 2).
    QCOMPARE(run("UPDATE historys SET datetime = (SELECT CASE WHEN o.n <= 5 THEN '2020-01-01T00:00:0' || o.n"
                 " ELSE '2021-06-01T00:00:0' || (o.n - 5) END || 'Z' FROM (" +
                 numbered + ") o WHERE o.id = historys.id) WHERE scan_id IN (" + ids + ")"),
             std::string());

    JournalFilter filter;
    filter.since = since.toStdString();
    // The row's 1 or 2 is turned into the id the store gave that scan; 0 stays and selects every
    // scan.
    filter.scan = scan == 1 ? first : scan == 2 ? second : 0;
    filter.action = action.toStdString();
    filter.pathSearch = search.toStdString();
    filter.limit = static_cast<std::size_t>(limit);
    const std::unique_ptr<DataModel> reader = stores.open(StoreMode::ReadOnly);
    const JournalPage page = reader->changes(filter);
    // Tells a failed read from a page that is rightly empty.
    QVERIFY2(page.ok, reader->errorMessage().c_str());
    QStringList paths;
    // The odd byte would turn into a replacement character in a QString, so that path is swapped
    // for the plain one the rows expect.
    for (const JournalEntry& e : page.entries)
        paths << QString::fromStdString(e.path == "/s/f\xff" ? "/s/f" : e.path);
    // With no paths the text starts with the blank, hence " of 0" in the rows that find nothing.
    QCOMPARE(paths.join(QLatin1Char(' ')) + QStringLiteral(" of %1").arg(page.total), expected);
    // Every field as the history gives it.
    for (const JournalEntry& e : page.entries) {
        // These checks apply only where the filter let the entry through; rows without it pass
        // them by.
        if (e.path == "/s/g") {
            QCOMPARE(e.oldPath, std::string("/r/old"));
            QCOMPARE(e.action, std::string("Renamed"));
            QCOMPARE(e.scan, second);
        }
        if (e.path == "/r/d")
            QCOMPARE(e.hash + " " + e.oldHash, digestB + " " + digestA);
    }
}

QTEST_GUILESS_MAIN(TestJournalScans)
#include "tst_journalscans.moc"
