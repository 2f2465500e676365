// The File Status table's reads (statusRowIds, statusRows, prepareStatusRows),
// one table of cases run on both engines: an SQLite file and a PostgreSQL server
// (VESKA_TEST_PG_URI). Each case writes its rows through the store into a fresh
// database, or on the server into a host of its own; a neighbour host holding the
// same paths must never show through.

#include "storedfile.h"
#include "storeengines.h"

#include "fileinfo/filename.h"
#include "fileinfo/fileinfo.h"
#include "store/statusrows.h"

#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// One character repeated 40 times, so digests sort by that character and the first four
// characters, which describe() prints, tell them apart.
std::string digest(char c)
{
    return std::string(40, c);
}

using Store = std::unique_ptr<DataModel>;

// A row as one line: which of the stored ids it is (its place among them),
// then its texts, a digest by its first four characters; "none" for id 0.
QString describe(const StatusListing::StatusRow& row, const std::vector<std::int64_t>& stored)
{
    if (row.id == 0)
        return row.path.empty() && row.hash.empty() && row.status.empty() ? QStringLiteral("none")
                                                                          : QStringLiteral("none, with texts");
    // An id that is not among the stored ones gives the place stored.size(), 3 for three rows,
    // which no expected line begins with.
    const auto place = std::find(stored.begin(), stored.end(), row.id) - stored.begin();
    // displayPath gives the path in printable form: the byte 0xe9 as \xe9, a line break as \n, a
    // backslash doubled. Empty texts keep their separating spaces, so a missing value cannot pass
    // for its neighbour.
    return QString::number(place) + " " +
           QString::fromStdString(displayPath(row.path) + " " + row.hash.substr(0, 4) + " " + row.status + " " +
                                  row.modified + " " + row.previousHash.substr(0, 4) + " " + row.virusTotal);
}

// The rows into the store of stores, through the store's own writes; on the
// server a neighbour host gets the same paths with other digests and statuses.
bool writeRows(const StoreEngine& stores, const std::vector<StoredFile>& rows)
{
    // Takes the store by value, so it is destroyed when the lambda returns and the test later
    // opens its own on rows already committed.
    const auto writeInto = [&rows](Store store, bool altered) {
        if (!store->isOpen() || !store->beginTransaction())
            return false;
        for (const StoredFile& row : rows) {
            // One slot for each key, filled by index; whatever is not set below stays an empty
            // text.
            std::vector<std::string> values(FileInfo::KeyCount);
            values[FileInfo::FilePathKey] = row.path;
            // Every altered row has the digest of f's and the status Renamed. If the neighbour
            // leaked into a read, its paths would appear twice, and a filter for Renamed would
            // return rows it should not.
            values[FileInfo::FileHashKey] = altered ? digest('f') : row.hash;
            values[FileInfo::StatusKey] = altered ? "Renamed" : row.status;
            values[FileInfo::LastUpdateTimeKey] = row.modified;
            values[FileInfo::PreviousHashKey] = row.previousHash;
            // This text comes back as the row's virusTotal: rowsByIds writes "name" here and
            // expects it in that column, and the virus total sort in sorts_data orders by it.
            values[propertyIndex("InternalName")] = row.internalName;
            // The paths are made up, so the record is created with the lookup skipped and takes
            // its contents from setValues, which must come before addFile.
            std::unique_ptr<FileInfo> record(createFileInfo(row.path, FileSystemLookup::Skip));
            record->setValues(values);
            store->addFile(*record, values[FileInfo::FileHashKey]);
        }
        // The result of a single addFile is not looked at; a write that went wrong has to show in
        // the commit or in writeFailed.
        return store->commitTransaction() && !store->writeFailed();
    };
    // The neighbour is written first, so its rows are already there when the tested host gets its
    // own. The SQLite file gets no neighbour, and a failure here fails the whole setup.
    if (!stores.isSqlite() && !writeInto(stores.openAs(stores.host() + "-neighbour"), true))
        return false;
    return writeInto(stores.open(), false);
}

// The words of an unfiltered read in most cases. "Altered" and "Strange" are missing from it, so a
// test that stores such rows has to name these words itself.
const QStringList allWords = {"New", "Match", "Changed", "Deleted", "Renamed"};

// Without further arguments the rows come in ascending path order, and search and glob stay as
// StatusRowQuery sets them. The words pass through QString and end as UTF-8, so a word that is not
// UTF-8 has to be added to the query by the caller, as filters() does.
StatusListing::StatusRowQuery queryOf(const QStringList& words, int column = StatusDirectoryColumn,
                                      bool descending = false)
{
    StatusListing::StatusRowQuery query;
    for (const QString& word : words)
        query.statuses.push_back(word.toStdString());
    query.sortColumn = column;
    query.descending = descending;
    return query;
}

// The paths of the rows a query selects, in its order, shown as the table shows
// them; a failed read is one entry saying so.
QStringList pathsOf(DataModel& store, const StatusListing::StatusRowQuery& query)
{
    // A read takes two steps: the query gives only ids in their final order, then statusRows
    // fetches the texts for them. The result therefore checks both the order of the ids and that
    // the rows keep it.
    const StatusListing::StatusRowIds found = store.statusRowIds(query);
    if (!found.ok)
        return {QStringLiteral("read failed: ") + QString::fromStdString(store.errorMessage())};
    QStringList paths;
    // A row of id 0 stands for an id the store could not find. It is named as such, since its
    // empty path would make a less telling difference.
    for (const StatusListing::StatusRow& row : store.statusRows(found.ids))
        paths << QString::fromStdString(row.id == 0 ? std::string("unknown id") : displayPath(row.path));
    return paths;
}

// Expected paths go through the same displayPath as those read back, so bytes that are not UTF-8
// compare as their escapes and are not lost in the conversion to QString.
QStringList shown(const std::vector<std::string>& paths)
{
    QStringList list;
    for (const std::string& path : paths)
        list << QString::fromStdString(displayPath(path));
    return list;
}

// Seven files whose every column orders them differently: dates whose text
// order is not their time order, names and texts whose byte order is not the
// order of a language (capitals first, a name that is not UTF-8, an accent).
const std::vector<StoredFile> sortFiles = {
    {"/data/a/config.ini", digest('c'), "Match", "10 May 2024 09:00:00", "", ""},
    {"/data/b/config.ini", digest('a'), "Changed", "2 May 2024 09:00:00", digest('1'), "zeta"},
    {"/data/b/notes.txt", digest('b'), "New", "1 April 2025 00:00:00", "", "alpha"},
    {"/data/c/Zed.bin", digest('a'), "Deleted", "", "", ""},
    {"/etc/app.conf", digest('d'), "Renamed", "2 May 2024 08:59:59", digest('2'), "Zulu"},
    {"/etc/caf\xe9.txt", digest('e'), "Match", "3 May 2024 00:00:00", "", ""},
    {"/srv/caf\xc3\xa9.txt", digest('e'), "New", "3 May 2024 00:00:00", "", "\303\211cran"},
};

// All rows share one digest and one status, so the path alone decides a match. Several paths are
// near misses of each other: were '_' or '%' a wildcard, "a_b" would also find axb.txt and "100%"
// also 1000.log.
const std::vector<StoredFile> searchFiles = [] {
    std::vector<StoredFile> files;
    for (const char* path : {"/data/a_b.txt", "/data/axb.txt", "/data/100%.log", "/data/1000.log", "/data/caf\xe9.txt",
                             "/data/x\\y", "/srv/Conf/main.CONF", "/srv/conf/readme", "/srv/caf\xc3\xa9",
                             "/srv/[x].txt", "/data/\xc3\xa9t\xc3\xa9", "/srv/a-b.TXT"})
        files.push_back({path, digest('a'), "Match", "", "", ""});
    return files;
}();

} // namespace

// Every case but readFailure runs once for each row of its _data slot, and the engine is one of
// the columns. readFailure has to cut a server connection, so it names PostgreSQL itself.
class TestStatusRowsContract : public QObject
{
    Q_OBJECT

private slots:
    void sorts_data();
    void sorts();
    void severityOrder_data();
    void severityOrder();
    void filters_data();
    void filters();
    void searches_data();
    void searches();
    void rowsByIds_data();
    void rowsByIds();
    void manyRows_data();
    void manyRows();
    void readFailure();
};

void TestStatusRowsContract::sorts_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QStringList>("ascending");
    // Turns places in sortFiles into display paths: order({3, 4}) is /data/c/Zed.bin, then
    // /etc/app.conf.
    const auto order = [](const std::vector<int>& rows) {
        std::vector<std::string> paths;
        for (const int row : rows)
            paths.push_back(sortFiles[static_cast<std::size_t>(row)].path);
        return shown(paths);
    };
    // Rows by their place in sortFiles: 0 /data/a/config.ini, 1 /data/b/config.ini,
    // 2 /data/b/notes.txt, 3 /data/c/Zed.bin, 4 /etc/app.conf, 5 /etc/caf\xe9.txt,
    // 6 /srv/café.txt.
    const struct
    {
        const char* name;
        int column;
        // Ties fall back to the path. By modified date, row 3 has none and comes first, then 4 (2
        // May, 08:59:59), 1 (09:00:00 that day), 5 and 6 (both 3 May), 0 (10 May) and 2 (April
        // 2025). As text, "1 April 2025" would come before "10 May 2024".
        QStringList ascending;
    } columns[] = {
        {"file name by bytes, equal names by path", StatusFileColumn, order({3, 4, 6, 5, 0, 1, 2})},
        {"digest, copies by path", StatusHashColumn, order({1, 3, 2, 0, 4, 5, 6})},
        {"status by severity, one status by path", StatusStatusColumn, order({1, 3, 4, 2, 6, 0, 5})},
        {"modified date in time order, none first", StatusModifiedColumn, order({3, 4, 1, 5, 6, 0, 2})},
        {"previous digest, empty ones by path", StatusPreviousHashColumn, order({0, 2, 3, 5, 6, 1, 4})},
        {"virus total by bytes", StatusVirusTotalColumn, order({0, 3, 5, 4, 2, 1, 6})},
        {"directory (the path)", StatusDirectoryColumn, order({0, 1, 2, 3, 4, 5, 6})},
    };
    for (const QString& engine : storeEngines) {
        for (const auto& column : columns) {
            // Both modes expect the same order, so a store that may not create an index has to
            // sort just as one that may.
            for (const bool readOnly : {false, true})
                QTest::addRow("%s: %s, %s store", qPrintable(engine), column.name, readOnly ? "read-only" : "writable")
                    << engine << column.column << readOnly << column.ascending;
        }
    }
}

void TestStatusRowsContract::sorts()
{
    QFETCH(QString, engine);
    QFETCH(int, column);
    QFETCH(bool, readOnly);
    QFETCH(QStringList, ascending);
    OPEN_STORE_ENGINE(stores, engine);
    QVERIFY(writeRows(stores, sortFiles));
    // Opened only after writeRows is done, because a read-only store could not take the rows
    // itself.
    const Store store = stores.open(readOnly ? StoreMode::ReadOnly : StoreMode::ReadWrite);
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    // A reader never makes an index; a writer of a local file makes those the
    // sort reads. A server keeps none: every host's scans would pay for them.
    QCOMPARE(store->prepareStatusRows(column), !readOnly && engine == QLatin1String("sqlite"));
    QCOMPARE(pathsOf(*store, queryOf(allWords, column)), ascending);
    // Descending is the exact mirror, ties included. By digest, rows 1 and 3 share the a's and
    // lead the ascending order as 1, 3; descending they close it as 3, 1. A query that reversed
    // the digest but not the path would fail.
    QStringList descending;
    for (auto it = ascending.crbegin(); it != ascending.crend(); ++it)
        descending << *it;
    QCOMPARE(pathsOf(*store, queryOf(allWords, column, true)), descending);
    // statusRows returns plain rows without a flag of its own, so a failed read is looked for in
    // the store as well.
    QVERIFY(!store->readFailed());
}

void TestStatusRowsContract::severityOrder_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<bool>("glob");
    QTest::addColumn<QStringList>("ascending");
    // The severity expected below is Changed, Altered, Deleted, Renamed, New, Match, then any
    // other word. The order of this list plays no part: one case gives Match before Changed and
    // still expects the changed rows first.
    const QStringList six = {"New", "Match", "Changed", "Altered", "Deleted", "Renamed"};
    for (const QString& engine : storeEngines) {
        for (const bool readOnly : {false, true}) {
            const auto row = [&](const char* name) {
                // The address is returned because a lambda's plain return type drops the
                // reference, and QTestData cannot be copied. The caller dereferences it and
                // streams the remaining columns into the same row.
                return &(
                    QTest::addRow("%s: %s, %s store", qPrintable(engine), name, readOnly ? "read-only" : "writable")
                    << engine << readOnly);
            };
            *row("the six words, one status by path")
                << six << QByteArray() << false
                << QStringList{"/s/Changed-C", "/s/changed-a", "/s/changed-b", "/s/altered", "/s/deleted",
                               "/s/renamed",   "/s/new",       "/s/match-a",   "/s/match-b"};
            *row("a word outside the six comes last")
                << six + QStringList{"Strange"} << QByteArray() << false
                << QStringList{"/s/Changed-C", "/s/changed-a", "/s/changed-b", "/s/altered", "/s/deleted",
                               "/s/renamed",   "/s/new",       "/s/match-a",   "/s/match-b", "/s/strange"};
            *row("two words given least severe first")
                << QStringList{"Match", "Changed"} << QByteArray() << false
                << QStringList{"/s/Changed-C", "/s/changed-a", "/s/changed-b", "/s/match-a", "/s/match-b"};
            *row("under a substring search")
                << six << QByteArray("CHANGED") << false << QStringList{"/s/Changed-C", "/s/changed-a", "/s/changed-b"};
            *row("under a glob") << six << QByteArray("*-[AB]") << true
                                 << QStringList{"/s/changed-a", "/s/changed-b", "/s/match-a", "/s/match-b"};
        }
    }
}

void TestStatusRowsContract::severityOrder()
{
    QFETCH(QString, engine);
    QFETCH(bool, readOnly);
    QFETCH(QStringList, words);
    QFETCH(QByteArray, search);
    QFETCH(bool, glob);
    QFETCH(QStringList, ascending);
    OPEN_STORE_ENGINE(stores, engine);
    // Written in no order of status or path, so that neither the order of the
    // writes nor the ids can give the expected order.
    QVERIFY(writeRows(stores, {{"/s/match-b", digest('1'), "Match", "", "", ""},
                               {"/s/changed-b", digest('2'), "Changed", "", digest('0'), ""},
                               {"/s/new", digest('3'), "New", "", "", ""},
                               {"/s/strange", digest('4'), "Strange", "", "", ""},
                               {"/s/altered", digest('5'), "Altered", "", "", ""},
                               {"/s/renamed", digest('6'), "Renamed", "", "", ""},
                               {"/s/deleted", digest('7'), "Deleted", "", "", ""},
                               {"/s/changed-a", digest('8'), "Changed", "", digest('0'), ""},
                               {"/s/match-a", digest('9'), "Match", "", "", ""},
                               {"/s/Changed-C", digest('a'), "Changed", "", digest('0'), ""}}));
    const Store store = stores.open(readOnly ? StoreMode::ReadOnly : StoreMode::ReadWrite);
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    // Called as a preparation only; sorts() checks its result. The expected order must hold both
    // with an index, in a writable SQLite file, and without one.
    store->prepareStatusRows(StatusStatusColumn);
    StatusListing::StatusRowQuery query = queryOf(words, StatusStatusColumn);
    // The search narrows the rows while the severity sort stays. "*-[AB]" keeps the paths ending
    // in -a or -b in either letter case, so /s/Changed-C falls out although its status is the most
    // severe.
    query.search = search.toStdString();
    query.glob = glob;
    QCOMPARE(pathsOf(*store, query), ascending);
    // Descending reverses the whole order, the paths within one status too.
    query.descending = true;
    QStringList descending;
    for (auto it = ascending.crbegin(); it != ascending.crend(); ++it)
        descending << *it;
    QCOMPARE(pathsOf(*store, query), descending);
    QVERIFY(!store->readFailed());
}

void TestStatusRowsContract::filters_data()
{
    QTest::addColumn<QString>("engine");
    // Bytes instead of QString, because one case asks for a word that is not UTF-8, which has to
    // match no row and must not fail the read.
    QTest::addColumn<QByteArrayList>("words");
    // In path order, whatever order the words are given in. An empty list of words selects no
    // rows; it does not mean that the filter is off.
    QTest::addColumn<QStringList>("expected");
    const QByteArrayList every = {"New", "Match", "Changed", "Deleted", "Renamed"};
    for (const QString& engine : storeEngines) {
        const auto row = [&](const char* name) {
            return &(QTest::addRow("%s: %s", qPrintable(engine), name) << engine);
        };
        *row("all five words") << every << QStringList{"/f/changed1", "/f/changed2", "/f/deleted", "/f/match",
                                                       "/f/new1",     "/f/new2",     "/f/new3",    "/f/renamed"};
        *row("one word") << QByteArrayList{"Changed"} << QStringList{"/f/changed1", "/f/changed2"};
        *row("two words in any order") << QByteArrayList{"Renamed", "Deleted"}
                                       << QStringList{"/f/deleted", "/f/renamed"};
        *row("none") << QByteArrayList{} << QStringList{};
        *row("a stored word outside the five") << QByteArrayList{"Strange"} << QStringList{"/f/strange"};
        *row("a word of no row") << QByteArrayList{"Missing"} << QStringList{};
        *row("a word that is not UTF-8") << QByteArrayList{"Caf\xe9"} << QStringList{};
    }
}

void TestStatusRowsContract::filters()
{
    QFETCH(QString, engine);
    QFETCH(QByteArrayList, words);
    QFETCH(QStringList, expected);
    OPEN_STORE_ENGINE(stores, engine);
    // Nine rows under six statuses. /f/strange has a word outside the usual five, so the case with
    // all five words expects eight paths.
    QVERIFY(writeRows(stores, {{"/f/new1", digest('1'), "New", "", "", ""},
                               {"/f/new2", digest('2'), "New", "", "", ""},
                               {"/f/new3", digest('3'), "New", "", "", ""},
                               {"/f/changed1", digest('4'), "Changed", "", digest('0'), ""},
                               {"/f/changed2", digest('5'), "Changed", "", digest('0'), ""},
                               {"/f/match", digest('6'), "Match", "", "", ""},
                               {"/f/deleted", digest('7'), "Deleted", "", "", ""},
                               {"/f/renamed", digest('8'), "Renamed", "", "", ""},
                               {"/f/strange", digest('9'), "Strange", "", "", ""}}));
    const Store store = stores.open();
    StatusListing::StatusRowQuery query = queryOf({});
    // The words are added as raw bytes; through queryOf the byte 0xe9 would be replaced on its way
    // through QString.
    for (const QByteArray& word : words)
        query.statuses.push_back(word.toStdString());
    QCOMPARE(pathsOf(*store, query), expected);

    // The counts do not depend on a filter, and see this host alone.
    const StatusListing::StatusCounts counts = store->statusCounts();
    QVERIFY(counts.ok);
    std::int64_t total = 0;
    for (const auto& count : counts.counts)
        total += count.second;
    // All nine rows count, the strange one too, even when the query above selected none. With the
    // neighbour's nine the sum would be 18.
    QCOMPARE(total, std::int64_t(9));
}

void TestStatusRowsContract::searches_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<bool>("glob");
    // Paths in ascending order and in display form, so the stored /data/x\y is written with its
    // backslash doubled, while the search text is given as stored.
    QTest::addColumn<QStringList>("expected");
    // Both engines get the same rows and results. For example "[A-C]*" also takes a to c and is
    // tried on file names: a_b.txt, axb.txt, a-b.TXT and the two caf names match, while main.CONF
    // does not, although its directory begins with C.
    for (const QString& engine : storeEngines) {
        const auto row = [&](const char* name, const char* search, bool glob) {
            return &(QTest::addRow("%s: %s", qPrintable(engine), name) << engine << QByteArray(search) << glob);
        };
        *row("substring in either letter case", "conf", false)
            << QStringList{"/srv/Conf/main.CONF", "/srv/conf/readme"};
        *row("underscore matches only itself", "a_b", false) << QStringList{"/data/a_b.txt"};
        *row("percent matches only itself", "100%", false) << QStringList{"/data/100%.log"};
        *row("backslash matches itself", "x\\y", false) << QStringList{"/data/x\\\\y"};
        *row("name not UTF-8, by its readable part", "caf", false)
            << QStringList{"/data/caf\\xe9.txt", "/srv/caf\xc3\xa9"};
        *row("name not UTF-8, by its own bytes", "caf\xe9", false) << QStringList{"/data/caf\\xe9.txt"};
        *row("hex digits of a byte are no match for it", "e9", false) << QStringList{};
        *row("a continuation byte alone is not part of a character", "\xa9", false) << QStringList{};
        *row("ASCII letters fold, others do not", "\xc3\xa9T\xc3\xa9", false) << QStringList{"/data/\xc3\xa9t\xc3\xa9"};
        *row("accented capitals do not fold", "\xc3\x89t\xc3\x89", false) << QStringList{};
        *row("no match", "nothing", false) << QStringList{};
        *row("glob over the whole path", "/data/*.txt", true)
            << QStringList{"/data/a_b.txt", "/data/axb.txt", "/data/caf\\xe9.txt"};
        *row("glob over the file name", "1?0*", true) << QStringList{"/data/100%.log", "/data/1000.log"};
        *row("glob in the stored letter case", "*.CONF", true) << QStringList{"/srv/Conf/main.CONF"};
        *row("glob in the other letter case", "*.conf", true) << QStringList{"/srv/Conf/main.CONF"};
        *row("glob: letters after a star, in either case", "*CONF*", true)
            << QStringList{"/srv/Conf/main.CONF", "/srv/conf/readme"};
        *row("glob: a set's letter takes both cases", "/srv/[c]onf/*", true)
            << QStringList{"/srv/Conf/main.CONF", "/srv/conf/readme"};
        *row("glob: an inverted set turns both cases away", "/srv/[^c]onf/*", true) << QStringList{};
        *row("glob: a dash last in a set stays a member", "a[X-]b.txt", true)
            << QStringList{"/data/axb.txt", "/srv/a-b.TXT"};
        *row("glob: name not UTF-8 in the other case", "CAF\xe9*", true) << QStringList{"/data/caf\\xe9.txt"};
        *row("glob: accented capitals do not fold", "\xc3\x89T\xc3\x89", true) << QStringList{};
        *row("substring: glob characters match themselves", "[X]", false) << QStringList{"/srv/[x].txt"};
        *row("substring: name not UTF-8 in the other case", "CAF\xe9", false) << QStringList{"/data/caf\\xe9.txt"};
        *row("glob: a directory's name is no file name", "conf*", true) << QStringList{};
        *row("glob: question mark takes a whole character", "caf?", true) << QStringList{"/srv/caf\xc3\xa9"};
        *row("glob: a two-byte character is not two", "caf??", true) << QStringList{};
        *row("glob: name not UTF-8 by its bytes", "caf\xe9*", true) << QStringList{"/data/caf\\xe9.txt"};
        *row("glob: set with a range, in either case", "[A-C]*", true)
            << QStringList{"/data/a_b.txt", "/data/axb.txt", "/data/caf\\xe9.txt", "/srv/a-b.TXT", "/srv/caf\xc3\xa9"};
        *row("glob: inverted set takes a character outside it", "[^a-z]t[^a-z]", true)
            << QStringList{"/data/\xc3\xa9t\xc3\xa9"};
        *row("glob: set with a two-byte member", "[\xc3\xa9]t[x\xc3\xa9]", true)
            << QStringList{"/data/\xc3\xa9t\xc3\xa9"};
        *row("glob: range of accented letters", "[\xc3\xa0-\xc3\xaa]*", true) << QStringList{"/data/\xc3\xa9t\xc3\xa9"};
        *row("glob: bracket inside a set", "[[]X]*", true) << QStringList{"/srv/[x].txt"};
        *row("glob: closing bracket first in a set", "[]x[]x]*", true) << QStringList{"/srv/[x].txt"};
        *row("glob: a set never closed matches nothing", "*[", true) << QStringList{};
        *row("glob: backslash is no escape", "*\\*", true) << QStringList{"/data/x\\\\y"};
    }
}

void TestStatusRowsContract::searches()
{
    QFETCH(QString, engine);
    QFETCH(QByteArray, search);
    QFETCH(bool, glob);
    QFETCH(QStringList, expected);
    OPEN_STORE_ENGINE(stores, engine);
    QVERIFY(writeRows(stores, searchFiles));
    const Store store = stores.open();
    // Every row of searchFiles has the status Match, so the status filter lets them all through
    // and the search alone decides.
    StatusListing::StatusRowQuery query = queryOf(allWords);
    query.search = search.toStdString();
    query.glob = glob;
    // The order of a sort holds under a search too.
    query.descending = true;
    QStringList descending;
    for (auto it = expected.crbegin(); it != expected.crend(); ++it)
        descending << *it;
    QCOMPARE(pathsOf(*store, query), descending);
}

void TestStatusRowsContract::rowsByIds_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestStatusRowsContract::rowsByIds()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    // Texts that a careless trip to the database and back could change: a byte that is not UTF-8,
    // a line break, a quote and a backslash, along with empty dates and digests.
    const std::vector<StoredFile> files = {
        {"/data/caf\xe9.txt", digest('b'), "New", "1 May 2024 10:00:00", "", "name"},
        {"/data/two\nlines", digest('c'), "Changed", "2 May 2024 10:00:00", digest('d'), ""},
        {"/data/quote\"back\\slash", digest('e'), "Match", "", "", ""},
    };
    QVERIFY(writeRows(stores, files));
    const Store store = stores.open(StoreMode::ReadOnly);
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    const StatusListing::StatusRowIds found = store->statusRowIds(queryOf(allWords));
    QVERIFY(found.ok);
    // Ends the test if the count is wrong, since the lines below index the first three ids.
    QCOMPARE(found.ids.size(), std::size_t(3));

    // In path order ("caf" < "quote" < "two"), then asked in another order,
    // with an id never stored and one id twice: the answer follows the
    // question, the unknown id a row of id 0, every text as stored.
    const std::int64_t unknown = std::max({found.ids[0], found.ids[1], found.ids[2]}) + 1000000;
    // By place in path order this asks for 2, unknown, 0, 2, 1, so an answer sorted by id, without
    // the repeat or without the unknown one would differ.
    const std::vector<std::int64_t> asked = {found.ids[2], unknown, found.ids[0], found.ids[2], found.ids[1]};
    QStringList rows;
    for (const StatusListing::StatusRow& row : store->statusRows(asked))
        rows << describe(row, found.ids);
    // Each line starts with the place of the id. In the last one the three spaces after Match
    // surround an empty date, an empty previous digest and an empty last text.
    QCOMPARE(rows, (QStringList{"2 /data/two\\nlines cccc Changed 2 May 2024 10:00:00 dddd ", "none",
                                "0 /data/caf\\xe9.txt bbbb New 1 May 2024 10:00:00  name",
                                "2 /data/two\\nlines cccc Changed 2 May 2024 10:00:00 dddd ",
                                "1 /data/quote\"back\\\\slash eeee Match   "}));
    // Asking for no ids is no failure: the answer is empty and the store's failure flag stays
    // clear.
    QVERIFY(store->statusRows({}).empty());
    QVERIFY(!store->readFailed());
}

void TestStatusRowsContract::manyRows_data()
{
    // The same single column of engines serves here, so a change to rowsByIds_data reaches
    // manyRows too.
    rowsByIds_data();
}

void TestStatusRowsContract::manyRows()
{
    // More ids than one statement of either store reads at once.
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    std::vector<StoredFile> files;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        // The number is padded to five digits, so path order is number order and expected needs no
        // sorting. Every third file from 0 on is New, 1667 of 5000, which leaves 3333 Match rows
        // whose ids go to statusRows in one call.
        files.push_back({QString::asprintf("/bulk/f%05d", i).toStdString(), digest('a' + i % 6),
                         i % 3 == 0 ? "New" : "Match", "", "", ""});
        if (i % 3 != 0)
            expected.push_back(files.back().path);
    }
    QVERIFY(writeRows(stores, files));
    const Store store = stores.open();
    QCOMPARE(pathsOf(*store, queryOf({"Match"})), shown(expected));
}

void TestStatusRowsContract::readFailure()
{
    // The server's connection dropped under a store: its reads answer nothing,
    // not an empty table, and the store says why.
    const QString application = QStringLiteral("rows_%1").arg(QCoreApplication::applicationPid());
    // The name carries the process id, so the connection cut below is found by it and another run
    // of this test on the same server is left alone.
    OPEN_STORE_ENGINE(stores, QStringLiteral("postgresql"), StoreEngine::Server::OwnHost, application);
    QVERIFY(writeRows(stores, sortFiles));
    const Store store = stores.open(StoreMode::ReadOnly);
    QVERIFY(store->isOpen());
    // Read while the connection still works; these ids are asked for again once it is gone.
    const StatusListing::StatusRowIds before = store->statusRowIds(queryOf(allWords));
    QVERIFY(before.ok);
    QCOMPARE(before.ids.size(), sortFiles.size());

    // A connection of its own, opened without the application name, so that the query below does
    // not end the session it runs in.
    Connection watcher(qgetenv("VESKA_TEST_PG_URI"));
    QVERIFY(watcher.ok());
    // Exactly one connection may bear the name: that of the store opened above. Those that
    // writeRows used ended with their stores, and a result of 0 would mean that nothing was cut
    // and the checks below prove nothing.
    QCOMPARE(watcher.value("SELECT count(pg_terminate_backend(pid))::text FROM pg_stat_activity"
                           " WHERE application_name = $1",
                           {application.toUtf8()}),
             QStringLiteral("1"));

    const StatusListing::StatusRowIds after = store->statusRowIds(queryOf(allWords));
    QVERIFY(!after.ok);
    QVERIFY(after.ids.empty());
    // A lost connection is kept as the store's failure, as every other read keeps it.
    QVERIFY(store->readFailed() || store->writeFailed());
    QVERIFY(!store->errorMessage().empty());
    // statusRows has no flag to report a failure, so it still answers one row for each id asked,
    // seven here, all of id 0. A caller that pairs rows with ids by place can go on doing so.
    const std::vector<StatusListing::StatusRow> rows = store->statusRows(before.ids);
    QCOMPARE(rows.size(), before.ids.size());
    for (const StatusListing::StatusRow& row : rows)
        QCOMPARE(row.id, std::int64_t(0));
}

QTEST_GUILESS_MAIN(TestStatusRowsContract)
#include "tst_statusrowscontract.moc"
