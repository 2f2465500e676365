// Scan cost of many files that share one digest against as many distinct files.
// Each case drives the real ScanSession (walk, deletion pass, hashing,
// classification, journal) into an SQLite database on disk, over a tree of
// N files of one of three kinds:
//   distinct  N small files, each with its own content
//   empty     N empty files: one digest for all
//   copies    N copies of one small file: one digest for all
// and in one of four situations:
//   baseline  a fresh database: every file becomes "New"
//   rescan    the first scan after the baseline: every record goes from "New" to "Match"
//   steady    a later rescan: every record is "Match" already, nothing is written
//   moved     every file was deleted and made again under another name: the
//             deletion pass marks the N stored records "Deleted", then each file
//             takes one of them over as "Renamed". With one digest, each file
//             chooses among all the "Deleted" records still left.
// Only the scan is timed (manual time): making the tree, copying the database
// before the scan and closing it after are not.
//
//   bench_identical [--benchmark_filter=REGEX] [--benchmark_repetitions=K
//                    --benchmark_enable_random_interleaving=true]
// Interleaved repetitions spread a load that drifts over minutes across all the
// cases, so that a ratio compares like with like.
// TMPDIR chooses where the trees and databases are made (about 500 MB for all
// cases, removed at the end).

#include "scan/scansession.h"
#include "store/datamodel.h"
#include "store/storefactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

enum class Content { Distinct, Empty, Copies };
enum class Situation { Baseline, Rescan, Steady, Moved };

constexpr int filesPerDirectory = 500;
// Distinct files and copies have the same size, so that both hash the same bytes.
constexpr std::size_t smallFileSize = 100;

const char* contentName(Content content)
{
    switch (content) {
    case Content::Distinct:
        return "distinct";
    case Content::Empty:
        return "empty";
    case Content::Copies:
        return "copies";
    }
    return "";
}

const char* situationName(Situation situation)
{
    switch (situation) {
    case Situation::Baseline:
        return "baseline";
    case Situation::Rescan:
        return "rescan";
    case Situation::Steady:
        return "steady";
    case Situation::Moved:
        return "moved";
    }
    return "";
}

QTemporaryDir& workDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/veska-bench-identical-XXXXXX"));
    return dir;
}

std::string toPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString fileName(const QString& root, long long n, const char* stem)
{
    return QStringLiteral("%1/d%2/%3%4.dat")
        .arg(root)
        .arg(n / filesPerDirectory, 3, 10, QLatin1Char('0'))
        .arg(QLatin1String(stem))
        .arg(n, 6, 10, QLatin1Char('0'));
}

std::string contentOf(Content content, long long n)
{
    std::string text;
    if (content == Content::Distinct)
        text = "distinct file " + std::to_string(n);
    else if (content == Content::Copies)
        text = "one content for every copy";
    else
        return text;
    text.resize(smallFileSize, '.');
    return text;
}

bool makeTree(const QString& root, Content content, long long files)
{
    for (long long n = 0; n < files; ++n) {
        if (n % filesPerDirectory == 0 && !QDir().mkpath(QFileInfo(fileName(root, n, "f")).path()))
            return false;
        const std::string bytes = contentOf(content, n);
        std::FILE* out = std::fopen(toPath(fileName(root, n, "f")).c_str(), "wb");
        if (!out)
            return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (std::fclose(out) != 0 || !written)
            return false;
    }
    return true;
}

bool moveTree(const QString& root, long long files)
{
    for (long long n = 0; n < files; ++n) {
        if (!QFile::rename(fileName(root, n, "f"), fileName(root, n, "m")))
            return false;
    }
    return true;
}

struct ScanResult
{
    double seconds = 0;
    ScanCounts counts;
    bool completed = false;
    std::string error;
};

// One scan of root into the database at db, timed from the start of the walk
// to the last commit, as veska-cli scan runs it.
ScanResult scan(const std::string& db, const QString& root)
{
    ScanResult result;
    std::unique_ptr<DataModel> store(createDataModel(db));
    if (!store->isOpen() || !store->canWrite()) {
        result.error = "cannot open " + db + ": " + store->errorMessage();
        return result;
    }
    {
        const auto start = std::chrono::steady_clock::now();
        ScanSession session(store.get(), {toPath(root)}, ScanOptions());
        // As veska-cli runs it: files are classified while the walk still runs.
        struct Quiet : ScanObserver
        {
            bool fileProcessed(const ScanProgress&) override { return true; }
        } quiet;
        session.drive(quiet);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.counts = session.counts();
        result.completed = session.completed();
        if (session.storeFailed())
            result.error = session.errorMessage();
    }
    return result;
}

// A tree and the database the timed scan starts from, made once per case and
// kept for all its iterations and repetitions.
struct Fixture
{
    QString root;
    QString startDb; // empty: the timed scan starts from no database
    std::string error;
};

const Fixture& fixture(Content content, Situation situation, long long files)
{
    static std::map<std::tuple<Content, Situation, long long>, Fixture> made;
    const auto key = std::make_tuple(content, situation, files);
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    Fixture& f = made[key];

    // The moved case has a tree of its own, since its files are renamed; the
    // others share one per content and size.
    const QString base =
        workDir().filePath(QStringLiteral("%1-%2%3")
                               .arg(QLatin1String(contentName(content)))
                               .arg(files)
                               .arg(situation == Situation::Moved ? QStringLiteral("-moved") : QString()));
    f.root = base + QStringLiteral("/tree");
    if (!QDir(f.root).exists() && !makeTree(f.root, content, files)) {
        f.error = "cannot make the tree " + toPath(f.root);
        return f;
    }
    if (situation == Situation::Baseline)
        return f;

    f.startDb = QStringLiteral("%1/%2.db").arg(base, QLatin1String(situationName(situation)));
    QFile::remove(f.startDb);
    const int scans = situation == Situation::Steady ? 2 : 1;
    for (int i = 0; i < scans && f.error.empty(); ++i)
        f.error = scan(toPath(f.startDb), f.root).error;
    if (f.error.empty() && situation == Situation::Moved && !moveTree(f.root, files))
        f.error = "cannot rename the files of " + toPath(f.root);
    return f;
}

// What every file must have become, or why the figure is not worth reading.
std::string checkOutcome(const ScanResult& result, Situation situation, long long files)
{
    if (!result.error.empty())
        return result.error;
    if (!result.completed)
        return "the scan did not complete";
    const ScanCounts& c = result.counts;
    const auto n = static_cast<std::size_t>(files);
    std::size_t expectedDeleted = 0;
    FileStatus expected = FileStatus::New;
    switch (situation) {
    case Situation::Baseline:
        break;
    case Situation::Rescan:
    case Situation::Steady:
        expected = FileStatus::Match;
        break;
    case Situation::Moved:
        expected = FileStatus::Renamed;
        expectedDeleted = n;
        break;
    }
    if (c.count(expected) != n || c.newlyDeleted != expectedDeleted || c.unreadable != 0) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "unexpected outcome: New %zu, Match %zu, Changed %zu, Renamed %zu, Deleted %zu, Unreadable %zu",
                      c.count(FileStatus::New), c.count(FileStatus::Match), c.count(FileStatus::Changed),
                      c.count(FileStatus::Renamed), c.newlyDeleted, c.unreadable);
        return text;
    }
    return std::string();
}

void BM_Scan(benchmark::State& state, Content content, Situation situation)
{
    const long long files = state.range(0);
    const Fixture& f = fixture(content, situation, files);
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const QString db = QFileInfo(f.root).path() + QStringLiteral("/run.db");
    for (auto _ : state) {
        QFile::remove(db);
        if (!f.startDb.isEmpty() && !QFile::copy(f.startDb, db)) {
            state.SkipWithError("cannot copy the starting database");
            break;
        }
        const ScanResult result = scan(toPath(db), f.root);
        const std::string problem = checkOutcome(result, situation, files);
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            break;
        }
        state.SetIterationTime(result.seconds);
    }
    QFile::remove(db);
    // Seconds per file, from the manual time.
    state.counters["per_file"] = benchmark::Counter(
        static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerAll()
{
    // Grouped by situation, so that each identical case stands next to its distinct one.
    for (Situation situation : {Situation::Baseline, Situation::Rescan, Situation::Steady, Situation::Moved}) {
        for (Content content : {Content::Distinct, Content::Empty, Content::Copies}) {
            const std::string name = std::string("BM_Scan/") + situationName(situation) + "/" + contentName(content);
            benchmark::RegisterBenchmark(name.c_str(), BM_Scan, content, situation)
                ->Arg(2000)
                ->Arg(20000)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                // Other work on the machine only ever adds time: with repetitions
                // the fastest run is the figure nearest the scan's own cost.
                ->ComputeStatistics("min",
                                    [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The schema script is a Qt resource; it needs an application object.
    QCoreApplication app(argc, argv);
    // The store's per-file diagnostic lines would swamp the figures.
    setDiagnosticStream(nullptr);
    if (!workDir().isValid()) {
        std::fprintf(stderr, "bench_identical: cannot make a temporary directory: %s\n",
                     qPrintable(workDir().errorString()));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
