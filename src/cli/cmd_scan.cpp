// veska-cli scan: one scan of directory trees into the baseline, for scheduled checks.
//
// Exit codes follow the habit of AIDE and Tripwire: 0 when nothing changed,
// otherwise the sum of 1 (some New), 2 (some newly Deleted), 4 (some Changed)
// and 8 (some Renamed); 16 bad usage; 17 database failure; 130 interrupted.

#include "cli/command.h"
#include "cli/common.h"
#include "scan/scansession.h"
#include "store/datamodel.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int)
{
    interrupted = 1;
    // A second Ctrl-C ends the process at once.
    std::signal(SIGINT, SIG_DFL);
}

// A one-line progress display on a terminal, redrawn at most ten times a second.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled) : enabled(enabled) { clock.start(); }

    void walking(const QString& roots)
    {
        if (enabled)
            std::fprintf(stderr, "\rScanning directory(s): %s  ...", roots.toLocal8Bit().constData());
    }

    void update(const ScanProgress& progress, bool force = false)
    {
        if (!enabled || (!force && lastDraw.isValid() && lastDraw.elapsed() < 100))
            return;
        lastDraw.start();
        const double seconds = std::max(clock.elapsed(), qint64(1)) / 1000.0;
        const double mbPerSecond = progress.bytes / 1e6 / seconds;
        const double filesPerSecond = progress.done / seconds;
        const std::size_t left = progress.total - progress.done;
        const long eta = filesPerSecond > 0 ? static_cast<long>(left / filesPerSecond) : 0;
        constexpr int width = 24;
        const int filled = progress.total ? static_cast<int>(width * progress.done / progress.total) : width;
        char bar[width + 1];
        for (int i = 0; i < width; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[width] = '\0';
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu files  %.1f MB/s  %ld:%02ld left", bar, progress.done,
                     progress.total, mbPerSecond, eta / 60, eta % 60);
        std::fflush(stderr);
    }

    void clear()
    {
        if (enabled)
            std::fprintf(stderr, "\r\033[K");
    }

    void restartClock() { clock.start(); }

private:
    bool enabled;
    QElapsedTimer clock;
    QElapsedTimer lastDraw;
};

int exitCodeFor(const ScanCounts& counts)
{
    int code = 0;
    if (counts.count(FileStatus::New))
        code |= 1;
    if (counts.newlyDeleted)
        code |= 2;
    if (counts.count(FileStatus::Changed))
        code |= 4;
    if (counts.count(FileStatus::Renamed))
        code |= 8;
    return code;
}

int runScan(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Scans the directory trees DIR... into the database and reports what changed.\n"
                       "Exit code: 0 nothing changed; else the sum of 1 New, 2 Deleted, 4 Changed, 8 Renamed;\n"
                       "16 bad usage; 17 database failure; 130 interrupted."));
    addDatabaseOption(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("executables-only"),
                                        QStringLiteral("Scan only files the platform reports as executable.")));
    parser.addOption(QCommandLineOption(QStringLiteral("write-hash-files"),
                                        QStringLiteral("Write a voscan.txt hash manifest into each root.")));
    parser.addOption(QCommandLineOption(QStringLiteral("verbose"),
                                        QStringLiteral("Print the store's and the hashing's diagnostic lines.")));
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("Root directories to scan."),
                                 QStringLiteral("DIR..."));
    if (const int code = parseArguments(parser, QStringLiteral("scan"), arguments); code >= 0)
        return code;

    const QStringList dirs = parser.positionalArguments();
    if (dirs.isEmpty())
        return usageError(QStringLiteral("scan needs at least one directory"));
    std::vector<std::string> roots;
    for (const QString& dir : dirs) {
        if (!QFileInfo(dir).isDir())
            return usageError(QStringLiteral("not a directory: %1").arg(dir));
        roots.push_back(toUtf8(dir));
    }
    setDiagnosticStream(parser.isSet(QStringLiteral("verbose")) ? stderr : nullptr);

    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::Write);
    if (!store)
        return ExitCode::Database;

    ScanOptions options;
    options.executablesOnly = parser.isSet(QStringLiteral("executables-only"));
    options.writeHashFiles = parser.isSet(QStringLiteral("write-hash-files"));
    const QString joinedRoots = dirs.join(QLatin1Char(','));

    ProgressLine line(isatty(fileno(stderr)) != 0);
    std::signal(SIGINT, onInterrupt);

    ScanSession session(store.get(), roots, options);
    line.walking(joinedRoots);
    session.startWalk();
    while (!session.walkFinished()) {
        if (interrupted) {
            // Nothing is written during the walk: leave without touching the store.
            line.clear();
            std::fprintf(stderr, "Interrupted during the walk; nothing was changed.\n");
            std::fflush(nullptr);
            std::_Exit(ExitCode::Interrupted);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    session.markDeletedFiles();

    line.restartClock();
    session.run([&line](const ScanProgress& progress) {
        line.update(progress);
        return !interrupted;
    });
    line.update(session.progress(), true);
    session.finish();
    line.clear();
    std::signal(SIGINT, SIG_DFL);

    if (session.storeFailed()) {
        std::fprintf(stderr, "veska-cli: writing the database failed: %s\n", session.errorMessage().c_str());
        return ExitCode::Database;
    }

    const ScanCounts& counts = session.counts();
    const std::size_t found = session.files().size();
    if (found == 0)
        std::printf("No Files Found\n");
    else
        std::printf("Processed %zu files in: %s\n", found, joinedRoots.toUtf8().constData());
    std::printf("New: %zu, Match: %zu, Changed: %zu, Renamed: %zu, Deleted: %zu\n", counts.count(FileStatus::New),
                counts.count(FileStatus::Match), counts.count(FileStatus::Changed), counts.count(FileStatus::Renamed),
                counts.newlyDeleted);
    if (interrupted) {
        std::fprintf(stderr, "Interrupted after %zu of %zu files; what was classified is kept.\n",
                     session.progress().done, found);
        return ExitCode::Interrupted;
    }
    return exitCodeFor(counts);
}

} // namespace

VESKA_REGISTER_COMMAND("scan", "Scan directory trees into the baseline; the exit code tells what changed.", runScan);
