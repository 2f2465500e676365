/*
 * Runs a table model against a SQLite-backed file status store and compares what it shows or
 * exports with rows written for each test. In the store tests a fixture writes StoredFile records
 * and opens a store on them, a model is attached with setStore, and its rows are read back, often
 * as raw path bytes. Slots ending in _data supply inputs and expected results for the test of the
 * same name. The last three tests have indexes made in the background and need a running event
 * loop to see the listing complete. Fixture, store and model are declared in that order, so the
 * model is destroyed while its store still exists.
 */
#include "statusrowsfixture.h"

#include "fileinfo/fileinfo.h"
#include "views/statustablemodel.h"

#include <QBuffer>
#include <QtTest>

#include <processrun.h>

#include <memory>

using Paths = std::vector<std::string>;
// Lets a QVariant carry the type, so that QTest::addColumn and QFETCH can hold expected path
// lists. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Paths)

namespace {

// Callers pass a hexadecimal digit, so the result has the shape of a 40-digit digest and sorts by
// that one character.
std::string digest(char c)
{
    return std::string(40, c);
}

// Five files whose every column orders them differently; the dates are chosen
// so that their text order is not their time order.
const std::vector<StoredFile> sortFiles = {
    {"/data/a/config.ini", digest('c'), "Match", "10 May 2024 09:00:00", "", ""},
    {"/data/b/config.ini", digest('a'), "Changed", "2 May 2024 09:00:00", digest('1'), "zeta"},
    {"/data/b/notes.txt", digest('b'), "New", "1 April 2025 00:00:00", "", "alpha"},
    {"/data/c/Zed.bin", digest('a'), "Deleted", "", "", ""},
    {"/etc/app.conf", digest('d'), "Renamed", "2 May 2024 08:59:59", digest('2'), ""},
};

// Reads the whole listing through the model's public data() call. It takes PathRole as bytes
// rather than the display text, because the display escapes names that are not UTF-8 and would not
// compare equal to the stored path.
Paths shownPaths(const StatusTableModel& model)
{
    Paths paths;
    for (int row = 0; row < model.rowCount(); ++row)
        paths.push_back(model.index(row, 0).data(StatusTableModel::PathRole).toByteArray().toStdString());
    return paths;
}

// How many indexes whose name is like pattern the file holds.
int indexCount(const std::string& file, const char* pattern = "idx_status_%")
{
    // Uses its own read-only connection, so counting can neither create the database nor add an
    // index to it. If opening, preparing, binding or stepping fails, the result stays -1, which no
    // caller accepts as a count.
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    int count = -1;
    // An underscore in a LIKE pattern matches any one character, so the underscores in these index
    // names are loose matches. SQLITE_STATIC makes no copy of pattern, which outlives the
    // statement.
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE ?1;", -1, &s,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_text(s, 1, pattern, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        count = sqlite3_column_int(s, 0);
    // The statement must be finalized before the close: sqlite3_close refuses a connection that
    // still has statements. Finalizing a null statement, as after a failed prepare, does nothing.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return count;
}

// count files in path order, under the given directory, with modified dates
// whose time order is a shuffle of the paths (and not their text order);
// *byDate gets the paths in that time order.
std::vector<StoredFile> manyFiles(int count, const std::string& directory, Paths* byDate = nullptr)
{
    // English names, spelled out here so that the stored dates do not depend on the locale of the
    // machine that runs the tests.
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    std::vector<StoredFile> files;
    std::vector<std::pair<int, std::string>> keyed;
    for (int i = 0; i < count; ++i) {
        // Multiplying by a prime modulo count shuffles 0 to count - 1 without repeats, as long as
        // count is not a multiple of 7919. With count 5000, file 1 gets hour 2919 and file 2 gets
        // hour 838. The wider type keeps the product from overflowing for large i.
        const int hours = static_cast<int>((static_cast<long long>(i) * 7919) % count);
        // Spreads the hour number over months of 28 days (672 hours) and years of 12 such months
        // (8064 hours), so every date exists in the calendar. Hour 2919 of file 1 becomes 10 May
        // 2000 15:01:00. The minute comes from i but cannot change the order, since distinct files
        // have distinct hours.
        const QString date = QString::asprintf("%d %s %d %02d:%02d:00", 1 + hours / 24 % 28, months[hours / 672 % 12],
                                               2000 + hours / 8064, hours % 24, i % 60);
        // A hundred files share a directory: file 250 is d02/f000250. The zero padding makes list
        // order equal to byte order of the paths up to 10000 files; beyond that d100 would sort
        // between d10 and d11, so a test that compares path order has to stay within it.
        files.push_back({QString::asprintf("%s/d%02d/f%06d", directory.c_str(), i / 100, i).toStdString(),
                         digest('a' + i % 6), "Match", date.toStdString(), "", ""});
        keyed.emplace_back(hours, files.back().path);
    }
    if (byDate) {
        // Pairs compare by hour first and by path second, which is the order expected from a date
        // sort that breaks ties by path.
        std::sort(keyed.begin(), keyed.end());
        byDate->clear();
        for (const auto& entry : keyed)
            byDate->push_back(entry.second);
    }
    return files;
}

} // namespace

// The File Status table's model against a real store: paging, SQL sort, status
// filter and counts, path search, row identity, and the exports.
class TestStatusTableModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these private slots by name and runs a slot once for each row that its _data
    // partner adds. Renaming one of a pair without the other separates a test from its inputs.
    void fetchesInBlocks();
    void sortsEachColumn_data();
    void sortsEachColumn();
    void digestOrderFollowsWrites();
    void filtersByStatus_data();
    void filtersByStatus();
    void searchesPaths_data();
    void searchesPaths();
    void rowsKeepTheirPathBytes();
    void exportJsonEqualsCommandLine_data();
    void exportJsonEqualsCommandLine();
    void exportCsv();
    void containingFolderUrl_data();
    void containingFolderUrl();
    void compactDate_data();
    void compactDate();
    void withoutStore();
    void firstRowsWhileIndexing_data();
    void firstRowsWhileIndexing();
    void writerWhileIndexing();
    void storeChangedWhileIndexing();
};

void TestStatusTableModel::fetchesInBlocks()
{
    StatusRowsFixture fixture;
    std::vector<StoredFile> files;
    Paths expected;
    // Three full blocks more than the cache holds plus a partial one of 17 rows, so a read from
    // start to end has to evict blocks and the last block is shorter than the rest.
    const int count = StatusTableModel::BlockRows * (StatusTableModel::CachedBlocks + 3) + 17;
    for (int i = 0; i < count; ++i) {
        files.push_back({QString::asprintf("/bulk/f%06d", i).toStdString(), digest('a' + i % 6), "Match", "", "", ""});
        expected.push_back(files.back().path);
    }
    QVERIFY(fixture.write(files));
    const auto store = fixture.open();
    StatusTableModel model;
    model.setStore(store.get());

    // The row count is known at once; no row text is read before it is asked for.
    QCOMPARE(model.rowCount(), count);
    QCOMPARE(model.blocksFetched(), 0);
    // Jumps straight to the last row. Only its block may be read, which shows that the blocks
    // before it are not fetched on the way.
    QCOMPARE(model.pathAt(count - 1).toStdString(), expected.back());
    QCOMPARE(model.blocksFetched(), 1);
    // The neighbouring row lies in the same 17-row block, so the cache answers and the count of
    // fetches stays at 1.
    QCOMPARE(model.pathAt(count - 2).toStdString(), expected[static_cast<std::size_t>(count - 2)]);
    QCOMPARE(model.blocksFetched(), 1);
    QCOMPARE(model.pathAt(0).toStdString(), expected.front());
    QCOMPARE(model.blocksFetched(), 2);

    // Every row is reachable, in order, though only some blocks stay cached:
    // reading them all twice reads every block twice.
    for (int pass = 0; pass < 2; ++pass) {
        QCOMPARE(shownPaths(model), expected);
    }
    // Rounds up so that the partial block counts. If BlockRows were 100 and CachedBlocks 4, there
    // would be 717 rows in 8 blocks, and the total below would be 2 + 16 - 1 = 17.
    const int blocks = (count + StatusTableModel::BlockRows - 1) / StatusTableModel::BlockRows;
    // Block 0, read just before, was still cached when the first pass began.
    QCOMPARE(model.blocksFetched(), 2 + 2 * blocks - 1);
}

void TestStatusTableModel::sortsEachColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<Paths>("ascending");
    // One-letter names for the entries of sortFiles in their order there, which is also path
    // order. Each is a list of one path so that the lambda can take pointers to them.
    const Paths a = {sortFiles[0].path}, b = {sortFiles[1].path}, c = {sortFiles[2].path}, d = {sortFiles[3].path},
                e = {sortFiles[4].path};
    const auto order = [&](std::initializer_list<const Paths*> list) {
        Paths paths;
        for (const Paths* p : list)
            paths.push_back(p->front());
        return paths;
    };
    // Each ascending order is worked out from sortFiles. By name, Zed.bin comes before app.conf
    // because capitals precede small letters in byte order. By date, the empty date comes first,
    // then 2 May 08:59:59, 2 May 09:00:00, 10 May 2024 and 1 April 2025; as text, 1 April would
    // come before all the other dates.
    const struct
    {
        const char* name;
        int column;
        Paths ascending;
    } columns[] = {
        {"file name, equal names by path", StatusTableModel::FileColumn, order({&d, &e, &a, &b, &c})},
        {"digest, copies by path", StatusTableModel::HashColumn, order({&b, &d, &c, &a, &e})},
        {"status by severity", StatusTableModel::StatusColumn, order({&b, &d, &e, &c, &a})},
        {"modified date in time order", StatusTableModel::ModifiedColumn, order({&d, &e, &b, &a, &c})},
        {"previous digest, empty ones by path", StatusTableModel::PreviousHashColumn, order({&a, &c, &d, &b, &e})},
        {"virus total", StatusTableModel::VirusTotalColumn, order({&a, &d, &e, &c, &b})},
        {"directory (the path)", StatusTableModel::DirectoryColumn, order({&a, &b, &c, &d, &e})},
    };
    for (const auto& column : columns) {
        // Both store modes must give the same order, although only the writable one may create
        // indexes to sort with: seven columns make fourteen test rows.
        for (const bool readOnly : {false, true}) {
            QTest::addRow("%s, %s store", column.name, readOnly ? "read-only" : "writable")
                << column.column << readOnly << column.ascending;
        }
    }
}

// Sorts one column both ways in a fresh database, so the index counts at the end come from this
// column's sorts alone.
void TestStatusTableModel::sortsEachColumn()
{
    QFETCH(int, column);
    QFETCH(bool, readOnly);
    QFETCH(Paths, ascending);
    StatusRowsFixture fixture;
    QVERIFY(fixture.write(sortFiles));
    const auto store = fixture.open(readOnly ? StoreMode::ReadOnly : StoreMode::ReadWrite);
    QVERIFY(store->isOpen());
    StatusTableModel model;
    model.setStore(store.get());
    model.sort(column, Qt::AscendingOrder);
    // Checked before the rows, so that a failed query is reported as such and not as a wrong
    // order.
    QVERIFY(model.queryOk());
    QCOMPARE(shownPaths(model), ascending);
    model.sort(column, Qt::DescendingOrder);
    // Descending must be the exact mirror, ties included: the two rows of digest 'a' come as b, d
    // when ascending and as d, b at the end when descending. The tie-break on the path therefore
    // has to turn round together with the column.
    const Paths descending(ascending.rbegin(), ascending.rend());
    QCOMPARE(shownPaths(model), descending);
    // A reader never writes: the sort indexes come only with a writable store.
    if (readOnly)
        QCOMPARE(indexCount(fixture.fileName()), 0);
    else
        QVERIFY(indexCount(fixture.fileName()) >= 2);
    // The severity index costs every later write: made by the first sort that reads it, not before.
    QCOMPARE(indexCount(fixture.fileName(), "idx_status_severity"),
             !readOnly && column == StatusTableModel::StatusColumn ? 1 : 0);
}

void TestStatusTableModel::digestOrderFollowsWrites()
{
    // The digest sort keeps the order of digest texts between sorts; a write by
    // this store or by another program (a scan) must not leave it stale.
    StatusRowsFixture fixture;
    // The starting digests leave gaps, so that later writes can land before, between and among the
    // rows already ordered.
    QVERIFY(fixture.write({{"/f/c", digest('c'), "Match", "", "", ""}, {"/f/e", digest('e'), "Match", "", "", ""}}));
    const auto store = fixture.open();
    StatusTableModel model;
    model.setStore(store.get());
    model.sort(StatusTableModel::HashColumn, Qt::AscendingOrder);
    QCOMPARE(shownPaths(model), (Paths{"/f/c", "/f/e"}));

    // Written through the fixture and not through the open store, which stands for the other
    // program. Digests 'd' and 'a' belong between and before the existing ones, so appending new
    // digests to a kept order would fail here.
    QVERIFY(fixture.write({{"/f/d", digest('d'), "Match", "", "", ""}, {"/f/a", digest('a'), "Match", "", "", ""}}));
    model.reload();
    QCOMPARE(shownPaths(model), (Paths{"/f/a", "/f/c", "/f/d", "/f/e"}));

    // findFileByPath hands back a raw pointer that the test takes ownership of, and the unique_ptr
    // frees it even when a check below returns early.
    std::unique_ptr<FileInfo> record(store->findFileByPath("/f/e"));
    QVERIFY(record);
    // Changes the digest of a row already in the order: /f/e moves from last to second, between
    // 'a' and 'c'. This covers an update, where the number of rows stays the same.
    record->setFileHash(digest('b'));
    store->updateFile(*record);
    QVERIFY(!store->writeFailed());
    model.reload();
    QCOMPARE(shownPaths(model), (Paths{"/f/a", "/f/e", "/f/c", "/f/d"}));
}

void TestStatusTableModel::filtersByStatus_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<Paths>("expected");
    // The fixture also holds a row with the status Strange, which is missing here: selecting all
    // six words is still a filter and does not mean every row.
    QTest::newRow("all six words") << QStringList{"New", "Match", "Changed", "Altered", "Deleted", "Renamed"}
                                   << Paths{"/f/altered", "/f/changed1", "/f/changed2", "/f/deleted", "/f/match",
                                            "/f/new1",    "/f/new2",     "/f/new3",     "/f/renamed"};
    QTest::newRow("one word") << QStringList{"Changed"} << Paths{"/f/changed1", "/f/changed2"};
    QTest::newRow("Altered alone") << QStringList{"Altered"} << Paths{"/f/altered"};
    QTest::newRow("two words in any order") << QStringList{"Renamed", "Deleted"} << Paths{"/f/deleted", "/f/renamed"};
    // An empty list selects nothing. It must not be taken as the absence of a filter, or clearing
    // every box would list the whole store.
    QTest::newRow("none") << QStringList{} << Paths{};
    QTest::newRow("an unknown word is no filter") << QStringList{"Strange"} << Paths{};
}

void TestStatusTableModel::filtersByStatus()
{
    QFETCH(QStringList, words);
    QFETCH(Paths, expected);
    StatusRowsFixture fixture;
    // Ten rows, of which nine carry one of the six known words. Their number differs between some
    // statuses, so counts given to the wrong word would show.
    QVERIFY(fixture.write({{"/f/new1", digest('1'), "New", "", "", ""},
                           {"/f/new2", digest('2'), "New", "", "", ""},
                           {"/f/new3", digest('3'), "New", "", "", ""},
                           {"/f/changed1", digest('4'), "Changed", "", digest('0'), ""},
                           {"/f/changed2", digest('5'), "Changed", "", digest('0'), ""},
                           {"/f/match", digest('6'), "Match", "", "", ""},
                           {"/f/deleted", digest('7'), "Deleted", "", "", ""},
                           {"/f/renamed", digest('8'), "Renamed", "", "", ""},
                           {"/f/altered", digest('a'), "Altered", "", "", ""},
                           {"/f/strange", digest('9'), "Strange", "", "", ""}}));
    const auto store = fixture.open();
    StatusTableModel model;
    // Connected before setStore, which is where the counts are first made. Expecting exactly one
    // signal afterwards also proves that changing the filter does not announce new counts.
    QSignalSpy counted(&model, &StatusTableModel::countsChanged);
    model.setStore(store.get());
    model.setStatusFilter(words);
    QCOMPARE(shownPaths(model), expected);

    // The counts do not depend on the filter: they label every box.
    QCOMPARE(counted.size(), 1);
    const QMap<QString, int> counts{{"New", 3},   {"Changed", 2}, {"Altered", 1},
                                    {"Match", 1}, {"Deleted", 1}, {"Renamed", 1}};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        QCOMPARE(model.statusCount(it.key()), std::int64_t(it.value()));
}

void TestStatusTableModel::searchesPaths_data()
{
    // Expected lists are in byte order of the path, so /srv/Conf comes before /srv/conf. Search
    // text holding *, ? or a bracket is treated as a glob, other text as a substring.
    QTest::addColumn<QString>("search");
    QTest::addColumn<Paths>("expected");
    QTest::newRow("substring in either letter case") << "conf" << Paths{"/srv/Conf/main.CONF", "/srv/conf/readme"};
    // As an SQL LIKE wildcard the underscore would also find /data/axb.txt, and the percent sign
    // in the next row would also find /data/1000.log.
    QTest::newRow("underscore matches only itself") << "a_b" << Paths{"/data/a_b.txt"};
    QTest::newRow("percent matches only itself") << "100%" << Paths{"/data/100%.log"};
    // After C++ unescaping the search text holds two backslashes, while the stored path holds one:
    // the search uses the escaped form in which paths are shown.
    QTest::newRow("backslash matches itself") << "x\\\\y" << Paths{"/data/x\\y"};
    // The last expected path contains a byte that is not valid UTF-8, so a glob has to match such
    // names too.
    QTest::newRow("glob over the whole path")
        << "/data/*.txt" << Paths{"/data/a_b.txt", "/data/axb.txt", "/data/caf\xe9.txt"};
    // No path begins with 1, so these hits come only from comparing the pattern with the file
    // name: 1, any character, 0, then anything.
    QTest::newRow("glob over the file name") << "1?0*" << Paths{"/data/100%.log", "/data/1000.log"};
    QTest::newRow("glob in either letter case") << "*.conf" << Paths{"/srv/Conf/main.CONF"};
    QTest::newRow("a bracket makes a glob") << "/srv/[C]onf/*" << Paths{"/srv/Conf/main.CONF", "/srv/conf/readme"};
    // The search text spells the byte as the four characters \xe9, the way the table shows it,
    // after capital letters that must match the small ones in the stored name.
    QTest::newRow("name not UTF-8, in the other case") << "CAF\\xe9" << Paths{"/data/caf\xe9.txt"};
    QTest::newRow("name not UTF-8, by its readable part") << "caf" << Paths{"/data/caf\xe9.txt"};
    QTest::newRow("name not UTF-8, by its shown form") << "caf\\xe9" << Paths{"/data/caf\xe9.txt"};
    QTest::newRow("no match") << "nothing" << Paths{};
    QTest::newRow("cleared search lists all")
        << "" << Paths{"/data/100%.log",    "/data/1000.log", "/data/a_b.txt",       "/data/axb.txt",
                       "/data/caf\xe9.txt", "/data/x\\y",     "/srv/Conf/main.CONF", "/srv/conf/readme"};
}

void TestStatusTableModel::searchesPaths()
{
    QFETCH(QString, search);
    QFETCH(Paths, expected);
    StatusRowsFixture fixture;
    std::vector<StoredFile> files;
    for (const char* path : {"/data/a_b.txt", "/data/axb.txt", "/data/100%.log", "/data/1000.log", "/data/caf\xe9.txt",
                             "/data/x\\y", "/srv/Conf/main.CONF", "/srv/conf/readme"})
        files.push_back({path, digest('a'), "Match", "", "", ""});
    QVERIFY(fixture.write(files));
    const auto store = fixture.open();
    StatusTableModel model;
    model.setStore(store.get());
    // Sets another search first, so that the empty search has something to clear and the others
    // have to replace an earlier result.
    model.setSearchText(QStringLiteral("something else first"));
    model.setSearchText(search);
    QVERIFY(model.queryOk());
    QCOMPARE(shownPaths(model), expected);
}

void TestStatusTableModel::rowsKeepTheirPathBytes()
{
    StatusRowsFixture fixture;
    // With no sort chosen the rows come in path order, so rows 0 to 3 below are these four files
    // as listed.
    QVERIFY(fixture.write({{"/data/a/config.ini", digest('a'), "Match", "", "", ""},
                           {"/data/b/config.ini", digest('a'), "Match", "", "", ""},
                           {"/data/caf\xe9.txt", digest('b'), "New", "", "", ""},
                           {"/data/two\nlines", digest('c'), "Deleted", "", "", ""}}));
    const auto store = fixture.open();
    StatusTableModel model;
    model.setStore(store.get());
    QCOMPARE(model.rowCount(), 4);
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model.index(row, column).data(role);
    };

    // Two files of one name and content: two rows that the directory and the path tell apart.
    QCOMPARE(cell(0, StatusTableModel::FileColumn).toString(), QStringLiteral("config.ini"));
    QCOMPARE(cell(1, StatusTableModel::FileColumn).toString(), QStringLiteral("config.ini"));
    QCOMPARE(cell(0, StatusTableModel::DirectoryColumn).toString(), QStringLiteral("/data/a"));
    QCOMPARE(cell(1, StatusTableModel::DirectoryColumn).toString(), QStringLiteral("/data/b"));
    QCOMPARE(cell(0, StatusTableModel::HashColumn).toString(), cell(1, StatusTableModel::HashColumn).toString());
    // Asks through the status column on purpose: PathRole gives the row's full path whichever
    // column the index points to, so an action on any cell finds its file.
    QCOMPARE(cell(1, StatusTableModel::StatusColumn, StatusTableModel::PathRole).toByteArray(),
             QByteArray("/data/b/config.ini"));

    // A name that is not UTF-8 is shown escaped, and its row keeps the exact bytes.
    QCOMPARE(cell(2, StatusTableModel::FileColumn).toString(), QStringLiteral("caf\\xe9.txt"));
    QCOMPARE(cell(2, StatusTableModel::FileColumn, StatusTableModel::PathRole).toByteArray(),
             QByteArray("/data/caf\xe9.txt"));
    // The tooltip carries the whole path in escaped form, while the cell itself has only the file
    // name.
    QCOMPARE(cell(2, StatusTableModel::FileColumn, Qt::ToolTipRole).toString(), QStringLiteral("/data/caf\\xe9.txt"));
    // A line feed in a name cannot make a second line.
    QCOMPARE(cell(3, StatusTableModel::FileColumn).toString(), QStringLiteral("two\\nlines"));
    QCOMPARE(cell(3, StatusTableModel::HashColumn, StatusTableModel::PathRole).toByteArray(),
             QByteArray("/data/two\nlines"));

    // Colours: only the status cell, and "Deleted" unlike "Changed".
    QCOMPARE(cell(2, StatusTableModel::StatusColumn, Qt::BackgroundRole).value<QColor>(), QColor(255, 153, 51));
    QVERIFY(!cell(2, StatusTableModel::HashColumn, Qt::BackgroundRole).isValid());
    const QColor deleted = cell(3, StatusTableModel::StatusColumn, Qt::BackgroundRole).value<QColor>();
    const QColor changed = StatusTableModel::statusBackground(QStringLiteral("Changed"));
    QCOMPARE(changed, QColor(255, 100, 100));
    // Adds up the differences of the three channels. Against Changed at 255, 100, 100, a grey of
    // 128 in each channel would give 127 + 28 + 28 = 183 and pass, while a slightly darker red
    // would not.
    QVERIFY2(std::abs(deleted.red() - changed.red()) + std::abs(deleted.green() - changed.green()) +
                     std::abs(deleted.blue() - changed.blue()) >
                 150,
             "Deleted must not look like Changed");
}

void TestStatusTableModel::exportJsonEqualsCommandLine_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::newRow("every status") << QStringList{"New", "Match", "Changed", "Deleted", "Renamed"};
    // The words are given in neither path nor alphabetical order, which must not affect the order
    // of the exported rows.
    QTest::newRow("two statuses") << QStringList{"Changed", "New"};
}

void TestStatusTableModel::exportJsonEqualsCommandLine()
{
    QFETCH(QStringList, words);
    StatusRowsFixture fixture;
    // The paths cover what JSON output has to escape: a byte that is not UTF-8, a quote, a
    // backslash, a tab and the control character U+0085, encoded as c2 85. Its literal is split in
    // two because the c of control is a hexadecimal digit and would be read as part of the escape.
    QVERIFY(fixture.write({{"/data/b/plain.txt", digest('a'), "New", "1 May 2024 10:00:00", "", ""},
                           {"/data/a/caf\xe9.txt", digest('b'), "Changed", "2 May 2024 10:00:00", digest('c'), ""},
                           {"/data/quote\"back\\slash\ttab", digest('d'), "Match", "", "", ""},
                           {"/data/c1\xc2\x85"
                            "control",
                            digest('e'), "Renamed", "", "", ""},
                           {"/data/zz", digest('f'), "Deleted", "", "", ""}}));
    const auto store = fixture.open();
    StatusTableModel model;
    model.setStore(store.get());
    model.setStatusFilter(words);
    // Sorts by path, the order in which the command line output is expected; any other order would
    // make the two outputs differ even with equal rows.
    model.sort(StatusTableModel::DirectoryColumn, Qt::AscendingOrder);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(model.exportJson(buffer));

    // Runs the command line program on the same database file with the same statuses, joined by
    // commas. Its output serves as the expected value, so a change of the JSON format has to reach
    // both sides.
    const ProcessRun run = runCli({QStringLiteral("status"), QStringLiteral("--db"),
                                   QFile::decodeName(QByteArray::fromStdString(fixture.fileName())),
                                   QStringLiteral("--status"), words.join(QLatin1Char(',')), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    // Compares bytes and not parsed JSON, so spacing, key order and escapes must agree as well.
    QCOMPARE(buffer.data(), run.out);
}

void TestStatusTableModel::exportCsv()
{
    StatusRowsFixture fixture;
    QVERIFY(fixture.write({{"/data/with,comma", digest('a'), "New", "1 May 2024 10:00:00", "", "a \"name\""},
                           {"/data/caf\xe9\nnext", digest('b'), "Changed", "", digest('c'), ""}}));
    const auto store = fixture.open();
    StatusTableModel model;
    model.setStore(store.get());
    // Descending order puts /data/with,comma first, which shows that the export follows the order
    // of the table and not the order of the path index.
    model.sort(StatusTableModel::DirectoryColumn, Qt::DescendingOrder);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(model.exportCsv(buffer));
    // Lines end in CR LF. A field with a comma or a quote is put in quotes and its inner quotes
    // are doubled. The second path needs no quotes, because its line feed is written as a
    // backslash and n and so cannot break the record. Empty fields stay empty between their
    // commas.
    const QByteArray expected = "Path,Hash,Status,Modified Date,Previous Hash,Virus Total\r\n"
                                "\"/data/with,comma\"," +
                                QByteArray::fromStdString(digest('a')) +
                                ",New,1 May 2024 10:00:00,,\"a \"\"name\"\"\"\r\n"
                                "/data/caf\\xe9\\nnext," +
                                QByteArray::fromStdString(digest('b')) + ",Changed,," +
                                QByteArray::fromStdString(digest('c')) + ",\r\n";
    QCOMPARE(buffer.data(), expected);
}

void TestStatusTableModel::compactDate_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one-digit day") << "1 May 2024 10:00:00"
                                   << "2024-05-01 10:00";
    QTest::newRow("longest month") << "30 September 2024 23:59:59"
                                   << "2024-09-30 23:59";
    // A time that a daylight-saving change skips in many zones is still shown.
    QTest::newRow("in a daylight-saving gap") << "31 March 2024 02:30:00"
                                              << "2024-03-31 02:30";
    QTest::newRow("file time of the epoch") << "1 January 1970 00:00:00"
                                            << "1970-01-01 00:00";
    // As the scan writes it, in local time.
    const qint64 seconds = 1700000000;
    // Both sides convert the same moment to local time, so this row holds in whatever time zone
    // the test runs. Taking the input from formatFileTime ties the parser to the format that
    // function writes.
    QTest::newRow("written by a scan") << QString::fromStdString(formatFileTime(seconds))
                                       << QDateTime::fromSecsSinceEpoch(seconds).toString(
                                              QStringLiteral("yyyy-MM-dd HH:mm"));
    // Anything else as stored: the cell never hides what the database holds.
    QTest::newRow("empty") << ""
                           << "";
    // A lenient parser could roll this over into March. The text has to come back unchanged
    // instead, as do the other forms that do not fully match.
    QTest::newRow("no such day") << "31 February 2024 10:00:00"
                                 << "31 February 2024 10:00:00";
    QTest::newRow("another language") << "1 Mai 2024 10:00:00"
                                      << "1 Mai 2024 10:00:00";
    QTest::newRow("no seconds") << "1 May 2024 10:00"
                                << "1 May 2024 10:00";
    QTest::newRow("some other text") << "yesterday"
                                     << "yesterday";
}

void TestStatusTableModel::compactDate()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(StatusTableModel::compactDate(stored), shown);
}

void TestStatusTableModel::containingFolderUrl_data()
{
    // Paths are byte arrays and not strings, because a QString could not carry the byte e9 of one
    // row through unchanged.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("nested file") << QByteArray("/data/a/config.ini") << QByteArray("file:///data/a");
    // Cutting at the last slash would leave an empty directory here; the result must still name
    // the root.
    QTest::newRow("file at the root") << QByteArray("/vmlinuz") << QByteArray("file:///");
    QTest::newRow("space and percent") << QByteArray("/my dir/100%/x") << QByteArray("file:///my%20dir/100%25");
    // The single byte becomes %E9. Going through Unicode text would give either the two UTF-8
    // bytes %C3%A9 or a replacement character, and both name a different directory.
    QTest::newRow("directory not UTF-8 keeps its bytes") << QByteArray("/caf\xe9/x") << QByteArray("file:///caf%E9");
    QTest::newRow("hash sign is no fragment") << QByteArray("/a#b/x") << QByteArray("file:///a%23b");
}

void TestStatusTableModel::containingFolderUrl()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, url);
    const QUrl folder = StatusTableModel::containingFolderUrl(path);
    QVERIFY(folder.isValid());
    QVERIFY(folder.isLocalFile());
    QCOMPARE(folder.toEncoded(), url);
    // An unescaped # would cut the path short and move the rest into the fragment, leaving an
    // address that is valid but names the wrong folder.
    QCOMPARE(folder.fragment(), QString());
}

void TestStatusTableModel::withoutStore()
{
    // Columns and headers have to be there without a store, so that a view can be laid out before
    // a database is opened.
    StatusTableModel model;
    model.setStore(nullptr);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), int(StatusTableModel::ColumnCount));
    QCOMPARE(model.headerData(StatusTableModel::DirectoryColumn, Qt::Horizontal).toString(),
             QStringLiteral("Directory"));
    QStringList headers;
    // Stops before the directory column, checked above. Comparing the whole list fixes both the
    // number and the order of the columns in front of it.
    for (int column = 0; column < StatusTableModel::DirectoryColumn; ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"File", "Hash", "Status", "Modified Date", "Previous Hash", "Virus Total"}));
}

void TestStatusTableModel::firstRowsWhileIndexing_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("path order") << int(StatusTableModel::DirectoryColumn) << false << false;
    QTest::newRow("path order, descending") << int(StatusTableModel::DirectoryColumn) << true << false;
    // The first rows come in path order although a date sort was asked for, since the date order
    // is not available until its index is made. On completion the rows are replaced by the date
    // order.
    QTest::newRow("modified date: path order first") << int(StatusTableModel::ModifiedColumn) << false << false;
    QTest::newRow("read-only store: no index, sorted at once")
        << int(StatusTableModel::ModifiedColumn) << false << true;
}

void TestStatusTableModel::firstRowsWhileIndexing()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(bool, readOnly);
    // Forty rows more than the first portion holds, so that the partial listing and the complete
    // one differ in length.
    const int count = StatusTableModel::FirstRows + 40;
    Paths byPath, byDate;
    StatusRowsFixture fixture;
    const std::vector<StoredFile> files = manyFiles(count, "/idx", &byDate);
    QVERIFY(fixture.write(files));
    for (const StoredFile& file : files)
        byPath.push_back(file.path);
    // The order expected once the listing is complete. byPath is kept apart because the first rows
    // follow the path whatever the sort column.
    Paths complete = column == StatusTableModel::DirectoryColumn ? byPath : byDate;
    if (descending) {
        std::reverse(byPath.begin(), byPath.end());
        std::reverse(complete.begin(), complete.end());
    }
    // Taken after the reversal, so in descending order these are the last paths of the store, not
    // the first ones turned round.
    const Paths first(byPath.begin(), byPath.begin() + StatusTableModel::FirstRows);

    const auto store = fixture.open(readOnly ? StoreMode::ReadOnly : StoreMode::ReadWrite);
    QVERIFY(store->isOpen());
    StatusTableModel model;
    // Any store is large enough here to have its indexes made in the background.
    model.setBackgroundIndexRecords(0);
    // Sort and threshold are set before the store, so that attaching it starts one listing with
    // the final settings.
    model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    model.setStore(store.get());
    QVERIFY(model.queryOk());
    if (readOnly) {
        // No index can be made: the rows come sorted without one, with their counts.
        QVERIFY(model.listingComplete());
        QCOMPARE(shownPaths(model), complete);
        QVERIFY(model.countsKnown());
        QCOMPARE(model.statusCount("Match"), std::int64_t(count));
        QCOMPARE(indexCount(fixture.fileName()), 0);
        return;
    }
    // The first rows at once, along the path index, before the sort's index exists.
    QVERIFY(!model.listingComplete());
    QVERIFY(!model.countsKnown());
    QCOMPARE(shownPaths(model), first);
    // The spy is made after setStore has started the job. This works because completion is
    // reported through the event loop, which runs only inside wait(), and not from within
    // setStore.
    QSignalSpy completed(&model, &StatusTableModel::listingCompleted);
    QVERIFY(completed.wait(30000));
    QVERIFY(model.listingComplete());
    QCOMPARE(shownPaths(model), complete);
    // In path order the first rows must stay where they are when the rest arrives, so that a user
    // already reading them sees no jump.
    if (column == StatusTableModel::DirectoryColumn)
        QCOMPARE(Paths(complete.begin(), complete.begin() + StatusTableModel::FirstRows), first);
    QVERIFY(model.countsKnown());
    QCOMPARE(model.statusCount("Match"), std::int64_t(count));
    QCOMPARE(indexCount(fixture.fileName(), "idx_status_path"), 1);
    QCOMPARE(indexCount(fixture.fileName(), "idx_status_status"), 1);
    QCOMPARE(indexCount(fixture.fileName(), "idx_status_modified"), column == StatusTableModel::ModifiedColumn ? 1 : 0);

    // With the indexes in place, a new model has every row at once, in the same order.
    StatusTableModel again;
    // The threshold is 0 again, so the listing is complete at once because the indexes exist and
    // not because the store counts as small.
    again.setBackgroundIndexRecords(0);
    again.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    again.setStore(store.get());
    QVERIFY(again.listingComplete());
    QCOMPARE(shownPaths(again), complete);
}

void TestStatusTableModel::writerWhileIndexing()
{
    // Another program's scan writes while the index is made on the window's
    // behalf: it waits for the lock rather than failing, and the window reads
    // its rows meanwhile.
    StatusRowsFixture fixture;
    // Enough rows that making the indexes takes a while, which gives the writes below a chance to
    // meet the job at work.
    const int count = 20000;
    QVERIFY(fixture.write(manyFiles(count, "/w")));
    const auto store = fixture.open();
    // A second store on the same file, with a connection of its own, plays the other program.
    const auto writer = fixture.open();
    StatusTableModel model;
    model.setBackgroundIndexRecords(0);
    model.setStore(store.get());
    QVERIFY(!model.listingComplete());
    for (int i = 0; i < 5; ++i) {
        QVERIFY(writer->beginTransaction());
        // The path repeats the scheme of manyFiles: file i * 100 is the first in directory i, so i
        // = 3 gives /w/d03/f000300. A path that does not exist would leave the Changed count below
        // 5.
        writer->setFileStatus(QString::asprintf("/w/d%02d/f%06d", i, i * 100).toStdString(), "Changed");
        QVERIFY(writer->commitTransaction());
        QVERIFY2(!writer->writeFailed(), writer->errorMessage().c_str());
        // Reads a row between commits, so the model has to serve its first rows while both the job
        // and the writer use the database.
        QVERIFY(!model.pathAt(i).isEmpty());
    }
    // No events are processed in the loop above, so a completion that is already due is still
    // waiting to be delivered. Processing events there could let the signal pass before this spy
    // exists.
    QSignalSpy completed(&model, &StatusTableModel::listingCompleted);
    QVERIFY(completed.wait(60000));
    QVERIFY(model.listingComplete());
    QCOMPARE(model.rowCount(), count);
    // The counts arrive with the completed listing and must include the five commits made while
    // the job ran.
    QCOMPARE(model.statusCount("Changed"), std::int64_t(5));
    QCOMPARE(model.statusCount("Match"), std::int64_t(count - 5));
}

void TestStatusTableModel::storeChangedWhileIndexing()
{
    StatusRowsFixture fixture;
    QVERIFY(fixture.write(manyFiles(5000, "/s")));
    const auto store = fixture.open();
    {
        // Closed while its index is being made: the job stops, no row of the
        // old store comes back later.
        StatusTableModel model;
        model.setBackgroundIndexRecords(0);
        model.setStore(store.get());
        QVERIFY(!model.listingComplete());
        // Detaching the store must leave the model empty and complete at once, without waiting for
        // a signal from the job it has dropped.
        model.setStore(nullptr);
        QVERIFY(model.listingComplete());
        QCOMPARE(model.rowCount(), 0);
        // Runs the event loop for a moment, so that a late result of the dropped job would be
        // delivered now and show up as rows.
        QTest::qWait(200);
        QCOMPARE(model.rowCount(), 0);
        // Destroyed while a job runs: it waits for the job, which stops.
        model.setStore(store.get());
    }
    // A new model on the same store, after two interrupted jobs, shows that they left the database
    // usable.
    StatusTableModel model;
    model.setBackgroundIndexRecords(0);
    model.setStore(store.get());
    // An earlier job may have finished its indexes before it was stopped. Then the listing is
    // complete at once and no signal follows, so waiting without this check could run into the
    // timeout.
    if (!model.listingComplete()) {
        QSignalSpy completed(&model, &StatusTableModel::listingCompleted);
        QVERIFY(completed.wait(30000));
    }
    QCOMPARE(model.rowCount(), 5000);
    QCOMPARE(model.statusCount("Match"), std::int64_t(5000));
}

// Supplies the application object, whose event loop the background tests depend on. The include
// after it brings in the meta-object code for the Q_OBJECT class defined in this source file;
// without it the test does not link.
QTEST_MAIN(TestStatusTableModel)
#include "tst_statustablemodel.moc"
