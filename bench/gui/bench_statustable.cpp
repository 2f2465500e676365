// The File Status table over a store of 1,000,000 files: the time until the
// first rows are painted after the store is set, a status filter toggle, a sort
// by each column, a search, the selection of a row, and the process's memory.
//
// Targets: first rows < 1 s, a filter toggle or a sort < 300 ms, selecting a
// row < 50 ms, resident memory < 300 MB. The first benchmark opens the store
// once before the table's indexes exist, so its time is that of a database
// never shown before: the first rows come along the path index while the
// sort's indexes are made on a worker thread; complete_ms says when all rows
// and the counts were there. The others see the indexes in place.
//
//   bench_statustable --make-database FILE   writes the database and exits
//   VESKA_BENCH_DB=FILE bench_statustable    measures that database (a copy
//                                            of one never shown, for a cold start)
//   VESKA_BENCH_INDEX_IN_PLACE=1             makes a sort's indexes before the
//                                            first rows, as before they were made
//                                            in the background (the figure to compare)
// Without VESKA_BENCH_DB the database is made in a temporary directory first.

#include "app/platform.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QCheckBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr int FileCount = 1000000;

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

// FileCount files in 5,000 directories, with distinct digests and the statuses of
// a host after a few scans: mostly Match, a few of each other word.
bool makeDatabase(const std::string& path)
{
    createDataModel(path); // the schema and its indexes
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* hash = nullptr;
    sqlite3_stmt* file = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO hashes (id, hash) VALUES (?, ?)", -1, &hash, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO files (FilePath, FileHash, Status, Permissions, LastUpdateTime, CreateTime,"
                       " LastAccessTime, PreviousHash) VALUES (?, ?, ?, 'rw-', ?, ?, ?, ?)",
                       -1, &file, nullptr);
    const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
    char digest[41];
    char previous[41];
    char date[64];
    for (int i = 0; i < FileCount; ++i) {
        std::snprintf(digest, sizeof digest, "%08x%032x", i * 2654435761u, i);
        sqlite3_bind_int(hash, 1, i + 1);
        sqlite3_bind_text(hash, 2, digest, 40, SQLITE_TRANSIENT);
        sqlite3_step(hash);
        sqlite3_reset(hash);
        const int pick = i % 100;
        const char* status = pick < 90   ? "Match"
                             : pick < 94 ? "New"
                             : pick < 97 ? "Changed"
                             : pick < 99 ? "Deleted"
                                         : "Renamed";
        const std::string p = "/srv/data/dir" + std::to_string(i % 5000) + "/sub" + std::to_string(i % 7) + "/file" +
                              std::to_string(i) + ".bin";
        std::snprintf(date, sizeof date, "%d %s %d %02d:%02d:%02d", 1 + i % 28, months[i % 12], 2015 + i % 10, i % 24,
                      i % 60, (i / 60) % 60);
        std::snprintf(previous, sizeof previous, "%040x", i);
        sqlite3_bind_text(file, 1, p.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(file, 2, i + 1);
        sqlite3_bind_text(file, 3, status, -1, SQLITE_STATIC);
        for (int column = 4; column <= 6; ++column)
            sqlite3_bind_text(file, column, date, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 7, pick >= 94 && pick < 97 ? previous : "", -1, SQLITE_TRANSIENT);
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
    std::unique_ptr<DataModel> store;
    std::unique_ptr<StatusTableView> view;
};

Fixture* fixture = nullptr;

// Paints the visible rows now, as the event loop would.
void paint()
{
    QTableView* table = fixture->view->tableView();
    table->viewport()->repaint();
    QCoreApplication::processEvents();
}

// Lets the event loop run until the model has all rows (the sort's index made);
// the milliseconds waited, or -1 when it did not finish within two minutes.
double waitForListing()
{
    QElapsedTimer waited;
    waited.start();
    while (!fixture->view->model()->listingComplete()) {
        if (waited.elapsed() > 120000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    QCoreApplication::processEvents();
    return static_cast<double>(waited.elapsed());
}

void memoryCounters(benchmark::State& state)
{
    state.counters["rows"] = fixture->view->model()->rowCount();
    state.counters["rss_MiB"] = currentRssMiB();
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_FirstRowsOfNewDatabase(benchmark::State& state)
{
    QElapsedTimer sinceOpen;
    for (auto _ : state) {
        sinceOpen.start();
        fixture->view->setStore(fixture->store.get());
        paint();
    }
    state.counters["first_rows_shown"] = fixture->view->model()->rowCount();
    const double waited = waitForListing();
    state.counters["complete_ms"] = waited < 0 ? -1 : static_cast<double>(sinceOpen.elapsed());
    memoryCounters(state);
}
BENCHMARK(BM_FirstRowsOfNewDatabase)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstRows(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        fixture->view->setStore(nullptr);
        // A new store, as the window opens it: its page cache starts empty.
        fixture->store = createDataModel(fixture->dbPath);
        state.ResumeTiming();
        fixture->view->setStore(fixture->store.get());
        paint();
    }
    memoryCounters(state);
}
BENCHMARK(BM_FirstRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FilterToggle(benchmark::State& state)
{
    // Match holds 90% of the files: the heaviest box to toggle.
    auto* box = fixture->view->findChild<QCheckBox*>(QStringLiteral("matchCheckBox"));
    for (auto _ : state) {
        box->click();
        paint();
    }
    if (!box->isChecked())
        box->click();
    memoryCounters(state);
}
BENCHMARK(BM_FilterToggle)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_Sort(benchmark::State& state)
{
    const int column = static_cast<int>(state.range(0));
    QTableView* table = fixture->view->tableView();
    // The first sort by a column makes its index once; that is not what a sort costs.
    table->sortByColumn(column, Qt::DescendingOrder);
    waitForListing();
    bool descending = false;
    for (auto _ : state) {
        table->sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        paint();
        descending = !descending;
    }
    state.SetLabel(fixture->view->model()->headerData(column, Qt::Horizontal).toString().toStdString());
    memoryCounters(state);
}
BENCHMARK(BM_Sort)->DenseRange(0, StatusTableModel::ColumnCount - 1)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_SortWithSearch(benchmark::State& state)
{
    StatusTableModel* model = fixture->view->model();
    const int column = static_cast<int>(state.range(0));
    fixture->view->tableView()->sortByColumn(column, Qt::AscendingOrder);
    waitForListing();
    bool other = false;
    for (auto _ : state) {
        model->setSearchText(other ? QStringLiteral("dir42") : QStringLiteral("sub3/file1"));
        paint();
        other = !other;
    }
    state.SetLabel(model->headerData(column, Qt::Horizontal).toString().toStdString());
    model->setSearchText(QString());
    memoryCounters(state);
}
BENCHMARK(BM_SortWithSearch)
    ->Arg(StatusTableModel::DirectoryColumn)
    ->Arg(StatusTableModel::FileColumn)
    ->Arg(StatusTableModel::HashColumn)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

void BM_GlobSearch(benchmark::State& state)
{
    // Letters right after a star: folded to either case, they are sets that
    // GLOB tries at every character of every path, unless the pattern's
    // literal run has turned most paths away first.
    StatusTableModel* model = fixture->view->model();
    fixture->view->tableView()->sortByColumn(StatusTableModel::DirectoryColumn, Qt::AscendingOrder);
    bool other = false;
    for (auto _ : state) {
        model->setSearchText(other ? QStringLiteral("*DIR42*") : QStringLiteral("*sub3/FILE1*"));
        paint();
        other = !other;
    }
    model->setSearchText(QString());
    memoryCounters(state);
}
BENCHMARK(BM_GlobSearch)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_SelectRow(benchmark::State& state)
{
    QTableView* table = fixture->view->tableView();
    StatusTableModel* model = fixture->view->model();
    int row = 12345;
    for (auto _ : state) {
        // A row far from the last one: its block is not cached yet.
        row = (row + 377773) % model->rowCount();
        const QModelIndex index = model->index(row, 0);
        table->selectionModel()->setCurrentIndex(index,
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table->scrollTo(index);
        benchmark::DoNotOptimize(fixture->view->currentPath());
        paint();
    }
    memoryCounters(state);
}
BENCHMARK(BM_SelectRow)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ScrollThrough(benchmark::State& state)
{
    // Paging down the whole table: memory must stay flat (only recent blocks are kept).
    QTableView* table = fixture->view->tableView();
    for (auto _ : state) {
        for (int step = 0; step < 200; ++step) {
            table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() * step / 199);
            paint();
        }
    }
    memoryCounters(state);
}
BENCHMARK(BM_ScrollThrough)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    if (argc == 3 && std::strcmp(argv[1], "--make-database") == 0) {
        if (!makeDatabase(argv[2])) {
            std::fprintf(stderr, "could not build the benchmark database\n");
            return 1;
        }
        return 0;
    }
    if (!qEnvironmentVariableIsEmpty("VESKA_BENCH_DB")) {
        f.dbPath = qEnvironmentVariable("VESKA_BENCH_DB").toStdString();
    } else {
        f.dbPath = f.dir.filePath(QStringLiteral("bench.db")).toStdString();
        if (!makeDatabase(f.dbPath)) {
            std::fprintf(stderr, "could not build the benchmark database\n");
            return 1;
        }
    }
    setDiagnosticStream(nullptr);
    f.store = createDataModel(f.dbPath);
    f.view = std::make_unique<StatusTableView>();
    if (qEnvironmentVariableIntValue("VESKA_BENCH_INDEX_IN_PLACE") == 1)
        f.view->model()->setBackgroundIndexRecords(std::numeric_limits<std::int64_t>::max());
    f.view->resize(1200, 600);
    f.view->show();
    fixture = &f;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    f.view.reset();
    f.store.reset();
    return 0;
}
