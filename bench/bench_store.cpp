// Store cost per file: classifying one new file (two lookups, the digest lookup
// and insert, the file insert) on stores of growing size, in one transaction or
// in autocommit, and the same statements composed as literal texts each time.

#include "fileinfo/fileinfo.h"
#include "store/sqlbuilder.h"
#include "store/sqlitedatamodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// The number as 40 hexadecimal digits padded with zeros, so distinct numbers give distinct
// digests: 255 becomes 38 zeros and "ff". The buffer's 41st byte is for the terminator.
std::string digestOf(long long n)
{
    char text[41];
    std::snprintf(text, sizeof text, "%040llx", n);
    return text;
}

// The full number in the file name keeps paths distinct, while the remainder spreads them over 97
// directories: 100 gives "Vendor 3" and "file100.dll".
std::string pathOf(long long n)
{
    return "C:/Program Files/Vendor " + std::to_string(n % 97) + "/bin/file" + std::to_string(n) + ".dll";
}

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A database holding `files` files, built once per size and copied for each run.
std::string freshDatabase(long long files)
{
    // The library may call a benchmark function several times while it settles the iteration
    // count, so the filled database is kept and only the copying is repeated.
    static std::map<long long, QString> templates;
    static int copies = 0;
    auto found = templates.find(files);
    if (found == templates.end()) {
        const QString path = workDir().filePath(QStringLiteral("template-%1.db").arg(files));
        // This store lives only inside the if block, so it is gone before its file is copied
        // below.
        SQLiteDataModel store(QFile::encodeName(path).toStdString());
        std::unique_ptr<FileInfo> record(createFileInfo(pathOf(0)));
        store.beginTransaction();
        // Numbers 0 to files - 1 are stored, each path with the digest of the same number. The
        // benchmarks rely on this: files is the first number not yet in the store.
        for (long long i = 0; i < files; ++i) {
            record->setFilePath(pathOf(i));
            record->setStatus("New");
            store.addFile(*record, digestOf(i));
        }
        store.commitTransaction();
        found = templates.emplace(files, path).first;
    }
    const QString copy = workDir().filePath(QStringLiteral("run-%1.db").arg(++copies));
    // QFile::copy refuses to overwrite, so a file of that name has to go first.
    QFile::remove(copy);
    QFile::copy(found->second, copy);
    return QFile::encodeName(copy).toStdString();
}

void removeDatabase(const std::string& path)
{
    QFile::remove(QString::fromStdString(path));
}

// One new file through the store, as the classification does it.
void classifyNew(DataModel& store, FileInfo& record, long long n)
{
    const std::string digest = digestOf(n);
    const std::string path = pathOf(n);
    store.findFilesByHash(digest);
    store.findFileByPath(path);
    record.setFilePath(path);
    record.setStatus("New");
    store.addFile(record, digest);
}

void BM_ClassifyNewFile(benchmark::State& state, bool transaction)
{
    const long long existing = state.range(0);
    const std::string db = freshDatabase(existing);
    {
        // The inner block ends the store's life before the database file is removed.
        SQLiteDataModel store(db);
        std::unique_ptr<FileInfo> record(createFileInfo(pathOf(0)));
        if (transaction)
            store.beginTransaction();
        // Counting on from the stored files makes each path and digest new, so both lookups miss
        // and every iteration inserts. The store therefore grows a little during the run.
        long long n = existing;
        for (auto _ : state)
            classifyNew(store, *record, n++);
        // The commit comes after the timed loop, so the transaction case measures the statements
        // without it, while in autocommit each write carries its own.
        if (transaction)
            store.commitTransaction();
        if (store.writeFailed())
            state.SkipWithError(store.errorMessage().c_str());
        state.SetItemsProcessed(state.iterations());
    }
    removeDatabase(db);
}

// The same three steps with every statement composed as literal text and compiled afresh.
void BM_ClassifyNewFileLiteralTexts(benchmark::State& state)
{
    const long long existing = state.range(0);
    const std::string db = freshDatabase(existing);
    sqlite3* connection = nullptr;
    sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr);
    std::vector<std::string> columns = propertyKeys();
    // The digest text lives in Hashes, and Files holds only its id, so the second key is replaced
    // by the joined column. This relies on the digest being at index 1 of propertyKeys().
    columns[1] = "h.hash";
    std::unique_ptr<FileInfo> record(createFileInfo(pathOf(0)));
    // One transaction around the loop, so that the figures compare with the transaction case of
    // BM_ClassifyNewFile.
    sqlite3_exec(connection, "BEGIN;", nullptr, nullptr, nullptr);
    long long n = existing;
    for (auto _ : state) {
        const std::string digest = digestOf(n);
        const std::string path = pathOf(n++);
        for (const char* condition : {"h.hash", "filePath"}) {
            SQLBuilder find;
            find.addColumns(columns, {}, false);
            find.addTable("Files", "f");
            find.addTable("Hashes", "h");
            // The first letter picks the value: "h.hash" is compared with the digest, "filePath"
            // with the path.
            find.addAndCondition(condition, " = ", quoted(condition[0] == 'h' ? digest : path));
            // The join condition names a column, so h.id is passed without quoted().
            find.addAndCondition("f.FileHash", " = ", "h.id");
            benchmark::DoNotOptimize(runQuery(connection, find.toSelect(true), INT_MAX));
        }
        SQLBuilder hash;
        hash.addColumn("id", "", false);
        hash.addTable("Hashes", "");
        hash.addAndCondition("hash", " = ", quoted(digest));
        std::string id;
        const QueryRows found = runQuery(connection, hash.toSelect(true), 1);
        if (found.empty()) {
            hash.addTable("Hashes", "");
            hash.addColumn("hash", digest, true);
            runQuery(connection, hash.toInsert(true), 1);
            // The id must be read before the insert into Files, which would replace the
            // connection's last row id.
            id = std::to_string(sqlite3_last_insert_rowid(connection));
        } else {
            id = found.front().front();
        }
        record->setFilePath(path);
        record->setStatus("New");
        const std::vector<std::string> values = record->getValues();
        SQLBuilder insert;
        insert.addTable("Files", "");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // FileHash takes the id found or made above in place of the digest text. The other
            // values are matched by index, so getValues() has to keep the order of propertyKeys().
            if (columns[i] == "h.hash")
                insert.addColumn("FileHash", id, false);
            else
                insert.addColumn(columns[i], values[i], true);
        }
        runQuery(connection, insert.toInsert(true), 1);
    }
    sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(connection);
    state.SetItemsProcessed(state.iterations());
    removeDatabase(db);
}

// Single lookups of stored files, to see whether their cost stays flat as the store grows.
void BM_FindFileByPath(benchmark::State& state)
{
    const long long existing = state.range(0);
    const std::string db = freshDatabase(existing);
    {
        SQLiteDataModel store(db);
        long long n = 0;
        for (auto _ : state) {
            store.findFileByPath(pathOf(n));
            // The stride jumps about the store instead of reading neighbours: with 1000 files it
            // visits 0, 919, 838. As 7919 shares no factor with the sizes used, every file is
            // visited before one repeats, and each lookup finds a stored file.
            n = (n + 7919) % existing;
        }
    }
    removeDatabase(db);
}

void BM_FindFilesByHash(benchmark::State& state)
{
    const long long existing = state.range(0);
    const std::string db = freshDatabase(existing);
    {
        SQLiteDataModel store(db);
        long long n = 0;
        for (auto _ : state) {
            store.findFilesByHash(digestOf(n));
            n = (n + 7919) % existing;
        }
    }
    removeDatabase(db);
}

void BM_UpdateFileInTransaction(benchmark::State& state)
{
    const long long existing = state.range(0);
    const std::string db = freshDatabase(existing);
    {
        SQLiteDataModel store(db);
        std::unique_ptr<FileInfo> record(createFileInfo(pathOf(0)));
        store.beginTransaction();
        long long n = 0;
        for (auto _ : state) {
            record->setFilePath(pathOf(n));
            // Adding existing gives a digest the template does not hold: with 1000 files, file 919
            // gets the digest of 1919. Once every file has been visited, the same digests come
            // round again.
            record->setFileHash(digestOf(n + existing));
            record->setStatus("Changed");
            store.updateFile(*record);
            n = (n + 7919) % existing;
        }
        store.commitTransaction();
    }
    removeDatabase(db);
}

} // namespace

BENCHMARK_CAPTURE(BM_ClassifyNewFile, transaction, true)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(60000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
// A fixed 200 iterations bounds a case in which the writes of each file are committed on their
// own.
BENCHMARK_CAPTURE(BM_ClassifyNewFile, autocommit, false)
    ->Arg(1000)
    ->Arg(60000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_ClassifyNewFileLiteralTexts)->Arg(1000)->Arg(60000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindFileByPath)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindFilesByHash)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateFileInTransaction)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The schema script is a Qt resource; it needs an application object.
    QCoreApplication app(argc, argv);
    // Initialize takes the library's own options out of argv, so whatever is left over is reported
    // as unknown and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
