// Refilling the File Status table from a store of 100,000 files: the time of one
// refresh, and the process's memory (peak and current resident size).

#include "app/mainwindow.h"
#include "app/platform.h"
#include "store/datamodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int FileCount = 100000;

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double currentRssMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// A database of FileCount files with distinct digests, statuses spread over the five words.
bool makeDatabase(const std::string& path)
{
    delete createDataModel(path); // creates the schema
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* hash = nullptr;
    sqlite3_stmt* file = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO hashes (id, hash) VALUES (?, ?)", -1, &hash, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO files (FilePath, FileHash, Status, Permissions, LastUpdateTime, CreateTime,"
                       " LastAccessTime, PreviousHash) VALUES (?, ?, ?, 'rw-', '1 May 2024 10:00:00',"
                       " '1 May 2024 10:00:00', '1 May 2024 10:00:00', ?)",
                       -1, &file, nullptr);
    const char* words[] = {"New", "Match", "Changed", "Renamed", "Deleted"};
    char digest[41];
    for (int i = 0; i < FileCount; ++i) {
        std::snprintf(digest, sizeof digest, "%040x", i * 2654435761u);
        sqlite3_bind_int(hash, 1, i + 1);
        sqlite3_bind_text(hash, 2, digest, 40, SQLITE_TRANSIENT);
        sqlite3_step(hash);
        sqlite3_reset(hash);
        const std::string p = "/srv/data/dir" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin";
        sqlite3_bind_text(file, 1, p.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(file, 2, i + 1);
        sqlite3_bind_text(file, 3, words[i % 5], -1, SQLITE_STATIC);
        sqlite3_bind_text(file, 4, i % 5 == 2 ? digest : "", -1, SQLITE_TRANSIENT);
        sqlite3_step(file);
        sqlite3_reset(file);
    }
    sqlite3_finalize(hash);
    sqlite3_finalize(file);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct Fixture
{
    QTemporaryDir dir;
    std::string dbPath;
    std::unique_ptr<MainWindow> window;
};

Fixture* fixture = nullptr;

void BM_RefreshStatusTable(benchmark::State& state)
{
    const double before = currentRssMiB();
    auto* table = fixture->window->findChild<QTableWidget*>(QStringLiteral("statusTable"));
    for (auto _ : state) {
        // Every refill rebuilds the whole table from the status query.
        QMetaObject::invokeMethod(fixture->window.get(), "checkBoxChanged", Q_ARG(bool, true));
        benchmark::DoNotOptimize(table->rowCount());
    }
    if (table->rowCount() != FileCount)
        state.SkipWithError("the table does not hold every stored file");
    state.counters["rows"] = table->rowCount();
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_after_MiB"] = currentRssMiB();
    state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(BM_RefreshStatusTable)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setApplicationIdentity();
    Fixture f;
    // Settings of this run stay in the temporary directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, f.dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, f.dir.path());
    f.dbPath = f.dir.filePath(QStringLiteral("bench.db")).toStdString();
    if (!makeDatabase(f.dbPath)) {
        std::fprintf(stderr, "could not build the benchmark database\n");
        return 1;
    }
    setDiagnosticStream(nullptr);
    f.window = std::make_unique<MainWindow>(createDataModel(f.dbPath));
    // Opening the database fills the table once.
    QMetaObject::invokeMethod(f.window.get(), "openDatabase", Q_ARG(QString, QString::fromStdString(f.dbPath)));
    fixture = &f;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    f.window.reset();
    return 0;
}
