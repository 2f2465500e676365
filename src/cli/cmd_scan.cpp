// veska-cli scan: one scan of directory trees into the baseline; veska-cli check:
// the same scan against a private copy of the baseline, which reports what a scan
// would and writes nothing, for scheduled checks.
//
// Exit codes follow the habit of AIDE and Tripwire: 0 when nothing changed,
// otherwise the sum of 1 (some New), 2 (some newly Deleted), 4 (some Changed),
// 8 (some Renamed), 32 (something could not be read, or a manifest could
// not be written) and 64 (some Altered: same content, other mode, owner,
// group, security attributes or link target); 16 bad usage;
// 17 database failure; 128 + the signal's number when stopped by a signal.

#include "cli/command.h"
#include "cli/common.h"
#include "cli/sealing.h"
#include "scan/baselinecheck.h"
#include "scan/scansession.h"
#include "scan/scansummary.h"
#include "store/datamodel.h"
#include "store/servername.h"

#include <QCommandLineParser>
#include <QElapsedTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// The number of the signal that asked the scan to stop, 0 while none has.
volatile std::sig_atomic_t interrupted = 0;
// The same news for the thread reading ahead, which stops inside a large file
// on it; a lock-free atomic may be set from a signal handler.
std::atomic<bool> stopReading{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int signalNumber)
{
    interrupted = signalNumber;
    stopReading.store(true, std::memory_order_relaxed);
    // A second signal of the same kind ends the process at once.
    std::signal(signalNumber, SIG_DFL);
}

// Ctrl-C, a service manager's stop and a closed terminal all end a scan the same
// way: what was classified is committed and journaled as interrupted.
void catchStopSignals(bool on)
{
#ifdef _WIN32
    const int stopSignals[] = {SIGINT, SIGTERM};
#else
    const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif
    for (const int signalNumber : stopSignals)
        std::signal(signalNumber, on ? onStopSignal : SIG_DFL);
}

// A one-line progress display on a terminal, redrawn at most ten times a second.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled) : enabled(enabled) { clock.start(); }

    void walking(const std::string& roots, bool escaped)
    {
        if (enabled)
            std::fprintf(stderr, "\r%sScanning directory(s): %s  ...", lineMark(escaped), roots.c_str());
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
        if (progress.walkDone)
            std::fprintf(stderr, "\r\033[K[%s] %zu/%zu files  %.1f MB/s  %ld:%02ld left", bar, progress.done,
                         progress.total, mbPerSecond, eta / 60, eta % 60);
        else // the walk still finds files: no end to tell yet
            std::fprintf(stderr, "\r\033[K[%s] %zu/%zu+ files  %.1f MB/s  walking", bar, progress.done, progress.total,
                         mbPerSecond);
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

// Bits of the exit code, in the habit of AIDE and Tripwire.
enum ChangeBits { NewBit = 1, DeletedBit = 2, ChangedBit = 4, RenamedBit = 8, UnreadableBit = 32, AlteredBit = 64 };

int exitCodeFor(const ScanCounts& counts, const UnreportedChanges& carried)
{
    int code = 0;
    if (counts.count(FileStatus::New) || carried.newFiles)
        code |= NewBit;
    if (counts.newlyDeleted || carried.deleted)
        code |= DeletedBit;
    if (counts.count(FileStatus::Changed) || carried.changed)
        code |= ChangedBit;
    if (counts.count(FileStatus::Renamed) || carried.renamed)
        code |= RenamedBit;
    if (counts.count(FileStatus::Altered) || carried.altered)
        code |= AlteredBit;
    if (counts.unreadable)
        code |= UnreadableBit;
    return code;
}

// Names what the scan could not read or could not trust: the first few of each
// kind, then how many more, so that a broken tree cannot flood a mail report.
// Entries skipped on purpose (special files, dangling links...) are no fault of
// the tree: they are only counted, and named with their reason when verbose.
void reportProblems(const ScanSession& session, bool verbose)
{
    constexpr std::size_t shownPerKind = 20;
    constexpr std::size_t kinds = ScanProblem::Skipped + 1;
    std::size_t listed[kinds] = {};
    std::size_t named[kinds] = {};
    for (const ScanProblem& problem : session.problems()) {
        const std::size_t kind = problem.kind;
        ++listed[kind];
        if (kind == ScanProblem::Skipped ? !verbose : named[kind] >= shownPerKind)
            continue;
        ++named[kind];
        bool escaped = false;
        const std::string path = displayPath(problem.path, &escaped);
        const char* mark = lineMark(escaped);
        switch (problem.kind) {
        case ScanProblem::UnreadableFile:
            std::fprintf(stderr, "%sveska-cli: cannot read %s: %s\n", mark, path.c_str(), std::strerror(problem.error));
            break;
        case ScanProblem::UnreadableDirectory:
            std::fprintf(stderr, "%sveska-cli: cannot list directory %s: %s\n", mark, path.c_str(),
                         std::strerror(problem.error));
            break;
        case ScanProblem::Unsteady:
            std::fprintf(stderr, "%sveska-cli: %s kept changing while it was read; its last digest was taken\n", mark,
                         path.c_str());
            break;
        case ScanProblem::Skipped:
            std::fprintf(stderr, "%sveska-cli: skipped %s: %s\n", mark, path.c_str(), problem.reason.c_str());
            break;
        }
    }
    // Problems beyond the kept list are not known by kind.
    const std::size_t unlisted = session.problemCount() - session.problems().size();
    std::size_t hidden = unlisted;
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        if (kind != ScanProblem::Skipped || verbose)
            hidden += listed[kind] - named[kind];
    }
    if (!verbose) {
        // Skipped entries left unnamed on purpose are not "more problems", beyond the list either.
        const std::size_t skipped = session.counts().skipped;
        hidden -= std::min(unlisted, skipped - std::min(skipped, listed[ScanProblem::Skipped]));
    }
    if (hidden > 0)
        std::fprintf(stderr, "veska-cli: ... and %zu more problems of this scan\n", hidden);
}

// A finding in the form of a status line, with what changed below it when verbose.
void printFinding(const Finding& finding, bool verbose)
{
    bool escaped = false;
    const std::string path = displayPath(finding.path, &escaped);
    std::printf("%s%s\t%s\t%s\t%s\n", lineMark(escaped), statusWord(finding.status), finding.digest.c_str(),
                finding.previousDigest.c_str(), path.c_str());
    if (!verbose)
        return;
    if (!finding.previousPath.empty()) {
        bool fromEscaped = false;
        const std::string from = displayPath(finding.previousPath, &fromEscaped);
        std::printf("%s  from %s\n", lineMark(fromEscaped), from.c_str());
    }
    // The lines are attributeChanges' own, escaped already; a Deleted
    // finding's names what stands there now.
    for (const std::string& change : finding.changes) {
        bool changeEscaped = false;
        const std::string shown = displayEscapedText(change, &changeEscaped);
        std::printf("%s  %s\n", lineMark(changeEscaped), shown.c_str());
    }
}

enum class Run { Scan, Check };

int runScanOrCheck(const QStringList& arguments, Run run)
{
    const bool checking = run == Run::Check;
    const char* const exitText =
        "Exit code: 0 nothing changed; else the sum of 1 New, 2 Deleted, 4 Changed, 8 Renamed,\n"
        "32 unreadable or a manifest not written, 64 Altered (same content, other mode,\n"
        "owner, group, security attributes or link target); 16 bad usage (a wrong passphrase\n"
        "among them); 17 database failure; 20 the baseline does not verify (--key, --sign);\n"
        "128+N stopped by signal N.";
    QCommandLineParser parser;
    parser.setApplicationDescription(
        (checking ? QStringLiteral("Checks the directory trees DIR... against the baseline and reports what differs "
                                   "from it, as scan would, without writing anything: the database stays exactly as "
                                   "it is (a read-only one serves). Each finding is printed in the form of a status "
                                   "line, then the summary.\n")
                  : QStringLiteral("Scans the directory trees DIR... into the database and reports what changed.\n")) +
        QString::fromLatin1(exitText));
    addDatabaseOption(parser);
    addKeyOption(parser);
    if (!checking)
        addSignOptions(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("executables-only"),
                                        QStringLiteral("Scan only files the platform reports as executable.")));
    if (!checking)
        parser.addOption(QCommandLineOption(QStringLiteral("write-hash-files"),
                                            QStringLiteral("Write a voscan.txt hash manifest into each root.")));
    else
        parser.addOption(QCommandLineOption(
            QStringLiteral("json"),
            QStringLiteral("Print the findings as one JSON object (what accept --findings reads) and the summary "
                           "on standard error.")));
    parser.addOption(QCommandLineOption(QStringLiteral("include-hidden"),
                                        QStringLiteral("Also scan dot-named files and directories.")));
    parser.addOption(QCommandLineOption(QStringLiteral("one-file-system"),
                                        QStringLiteral("Stay on each root's file system: mount points below it "
                                                       "are skipped and counted.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("quick"),
        QStringLiteral("Read only the files whose size, modification or change time (in nanoseconds), inode, "
                       "device, mode, owner, group or link target differ from what their last read saw, whose times "
                       "were not older than the start of the scan of that read (taken down to two seconds), or "
                       "that hold no SHA-256 yet; the others keep "
                       "their stored digests and count as Match. It trusts the change time, which no user can set "
                       "back without setting the clock: run a full %1 on a schedule (weekly) beside quick ones "
                       "(daily).%2")
            .arg(QLatin1String(checking ? "check" : "scan"),
                 checking ? QString() : QStringLiteral(" The scan is journaled as quick."))));
    parser.addOption(QCommandLineOption(
        QStringLiteral("exclude"),
        QStringLiteral("Leave out what PATTERN matches (repeatable): without a '/' an entry's name anywhere "
                       "(\"*.log\"), with one the absolute path, beginning with '/' or '**/' (\"/var/cache\"). "
                       "An excluded directory is not entered, an excluded file is never read, and its stored "
                       "record is left as it is."),
        QStringLiteral("PATTERN")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("verbose"),
        checking ? QStringLiteral("Print the store's and the hashing's diagnostic lines, name each skipped entry, "
                                  "count what each exclusion pattern left out, and print below each finding what "
                                  "changed and where a renamed file came from.")
                 : QStringLiteral("Print the store's and the hashing's diagnostic lines, name each skipped entry, and "
                                  "count what each exclusion pattern left out.")));
    if (!checking)
        parser.addOption(QCommandLineOption(
            QStringLiteral("set-roots"),
            QStringLiteral("Store DIR... (as absolute paths) with this scan's --exclude patterns and walk options "
                           "(--include-hidden, --executables-only, --one-file-system) as the baseline's set, "
                           "replacing the set before once the scan completes.")));
    parser.addPositionalArgument(
        QStringLiteral("DIR"),
        checking ? QStringLiteral("Root directories to check. Given none, the check uses the stored set (see scan "
                                  "--set-roots and the rules command); --exclude patterns and walk options given "
                                  "then add to the set's.")
                 : QStringLiteral("Root directories to scan. Given none, the scan uses the stored set (see "
                                  "--set-roots and the rules command); --exclude patterns and walk options given "
                                  "then add to the set's for this scan only. Roots given without --set-roots leave "
                                  "the stored set as it is."),
        QStringLiteral("[DIR...]"));
    if (const int code = parseArguments(parser, QString::fromLatin1(checking ? "check" : "scan"), arguments); code >= 0)
        return code;

    // Every pattern is checked before anything is looked at or opened.
    std::vector<std::string> patterns;
    for (const QString& pattern : parser.values(QStringLiteral("exclude")))
        patterns.push_back(toNativeBytes(pattern));
    ExcludeRulesParse rules = ExcludeRules::parse(patterns);
    if (!rules.rules) {
        // The message names the pattern already escaped.
        std::fprintf(stderr, "%sveska-cli: %s\n", lineMark(rules.error.escaped), rules.error.message.c_str());
        return ExitCode::Usage;
    }

    const QStringList dirs = parser.positionalArguments();
    const bool settingRoots = !checking && parser.isSet(QStringLiteral("set-roots"));
    const bool json = checking && parser.isSet(QStringLiteral("json"));
    if (dirs.isEmpty() && settingRoots)
        return usageError(QStringLiteral("scan --set-roots needs at least one directory"));
    std::vector<std::string> roots;
    for (const QString& dir : dirs) {
        roots.push_back(toNativeBytes(dir));
        if (!isDirectory(roots.back()))
            return usageError(QStringLiteral("not a directory: %1").arg(dir));
    }
    // Without roots the set must come from a database: a file that is not
    // there is not made only to find it holds none.
    if (roots.empty()) {
        const std::string name = toNativeBytes(parser.value(QStringLiteral("db")));
        if (!postgres::isServerName(name) && !pathExists(name))
            return usageError(QStringLiteral("no directories given and no roots stored: the database %1 does not "
                                             "exist (store them with scan --set-roots DIR...)")
                                  .arg(parser.value(QStringLiteral("db"))));
    }
    const bool verbose = parser.isSet(QStringLiteral("verbose"));
    setDiagnosticStream(verbose ? stderr : nullptr);

    // The keys before the store: a wrong passphrase or a missing key file ends
    // the command with nothing read from the database or written to it.
    const char* const command = checking ? "check" : "scan";
    if (!checking && parser.isSet(QStringLiteral("key")) && parser.isSet(QStringLiteral("sign")))
        return usageError(QStringLiteral("scan takes --key or --sign, not both: --sign verifies with its own key"));
    VerifyingKey verifying;
    if (const int code = readVerifyingKey(parser, verifying, command); code >= 0)
        return code;
    SigningKey signingKey;
    if (!checking) {
        if (const int code = readSigningKey(parser, signingKey); code >= 0)
            return code;
    }

    // Caught before the store is opened: a server that does not answer is waited
    // for on the store's side, and a stop signal ends that wait too.
    catchStopSignals(true);
    // A check only reads the store: a read-only file, or a user who may only
    // read it, serves.
    const std::unique_ptr<DataModel> store =
        openStore(parser, checking ? StoreAccess::ReadExisting : StoreAccess::Write, &stopReading);
    if (!store) {
        catchStopSignals(false);
        return interrupted ? ExitCode::StoppedBySignal + interrupted : ExitCode::Database;
    }
    store->setNotice([](const std::string& text) {
        std::fprintf(stderr, "veska-cli: %s\n", text.c_str());
        std::fflush(stderr);
    });
    // A baseline that no longer verifies is neither scanned into nor signed again.
    if (const int code = verifying.given ? verifyFirst(*store, verifying, command)
                                         : verifyBeforeSigning(*store, signingKey, command);
        code >= 0) {
        catchStopSignals(false);
        return code;
    }

    ScanOptions options;
    options.executablesOnly = parser.isSet(QStringLiteral("executables-only"));
    options.writeHashFiles = !checking && parser.isSet(QStringLiteral("write-hash-files"));
    options.includeHidden = parser.isSet(QStringLiteral("include-hidden"));
    options.oneFileSystem = parser.isSet(QStringLiteral("one-file-system"));
    options.quick = parser.isSet(QStringLiteral("quick"));
    if (roots.empty()) {
        // The stored set, with what the command line adds for this scan only:
        // a stored option cannot be switched off here, a stored pattern not dropped.
        const std::optional<BaselineSet> stored = store->baselineSet();
        if (store->readFailed()) {
            catchStopSignals(false);
            return readError(*store);
        }
        if (!stored || stored->roots.empty()) {
            catchStopSignals(false);
            return usageError(QStringLiteral("no directories given and no roots stored in the database (store "
                                             "them with scan --set-roots DIR...)"));
        }
        for (const std::string& root : stored->roots) {
            if (!isDirectory(root)) {
                catchStopSignals(false);
                return usageError(QStringLiteral("a stored root is not a directory: %1").arg(fromNativeBytes(root)));
            }
        }
        roots = stored->roots;
        patterns.insert(patterns.begin(), stored->excludes.begin(), stored->excludes.end());
        rules = ExcludeRules::parse(patterns);
        if (!rules.rules) {
            catchStopSignals(false);
            std::fprintf(stderr, "%sveska-cli: stored %s\n", lineMark(rules.error.escaped),
                         rules.error.message.c_str());
            return ExitCode::Usage;
        }
        options.executablesOnly = options.executablesOnly || stored->executablesOnly;
        options.includeHidden = options.includeHidden || stored->includeHidden;
        options.oneFileSystem = options.oneFileSystem || stored->oneFileSystem;
    } else if (settingRoots) {
        BaselineSet set;
        for (const std::string& root : roots)
            set.roots.push_back(absolutePath(root));
        set.excludes = patterns;
        set.executablesOnly = options.executablesOnly;
        set.includeHidden = options.includeHidden;
        set.oneFileSystem = options.oneFileSystem;
        options.baselineSet = std::move(set);
    }
    options.excludes = std::move(*rules.rules);
    if (const std::string own = store->localFile(); !own.empty())
        options.ownFiles.push_back(own);
    std::string joinedRoots;
    bool rootsEscaped = false;
    for (const std::string& root : roots)
        joinedRoots += (joinedRoots.empty() ? "" : ",") + displayPath(root, &rootsEscaped);

    // A check scans into a private copy of the baseline, so that it classifies
    // exactly as a scan would while the store itself is only read.
    std::unique_ptr<DataModel> checkCopy;
    if (checking) {
        std::string error;
        checkCopy = copyForCheck(*store, error);
        if (!checkCopy) {
            catchStopSignals(false);
            std::fprintf(stderr, "veska-cli: cannot copy the baseline for the check: %s\n", error.c_str());
            return ExitCode::Database;
        }
    }
    DataModel* const scanned = checking ? checkCopy.get() : store.get();

    ProgressLine line(isatty(fileno(stderr)) != 0);

    ScanSession session(scanned, roots, options);
    line.walking(joinedRoots, rootsEscaped);
    // Set before the hashing starts: the signal stops the reading threads too.
    session.setCancelFlag(&stopReading);
    // The progress line follows the scan; a stop signal ends it before the next file.
    struct LineObserver : ScanObserver
    {
        explicit LineObserver(ProgressLine& line) : line(line) {}
        void classifying(const ScanProgress&) override { line.restartClock(); }
        bool fileProcessed(const ScanProgress& progress) override
        {
            line.update(progress);
            return !interrupted;
        }
        bool waiting(const ScanProgress& progress) override
        {
            line.update(progress);
            return !interrupted;
        }
        ProgressLine& line;
    } observer(line);
    session.drive(observer);
    line.update(session.progress(), true);
    line.clear();
    catchStopSignals(false);

    reportProblems(session, verbose);
    for (const FileScanner::ManifestFailure& manifest : session.manifestsNotWritten()) {
        bool escaped = false;
        const std::string shown = displayPath(manifest.path, &escaped);
        std::fprintf(stderr, "%sveska-cli: cannot write the manifest %s: %s%s\n", lineMark(escaped), shown.c_str(),
                     manifest.reason.c_str(), manifest.oldKept ? "; the old one was kept" : "");
    }
    if (session.storeFailed()) {
        std::fprintf(stderr, "veska-cli: %s failed: %s\n",
                     checking ? "the check's copy of the baseline" : "writing the database",
                     session.errorMessage().c_str());
        // A stop that gave up on the server still ends as the signal asked.
        return interrupted ? ExitCode::StoppedBySignal + interrupted : ExitCode::Database;
    }

    if (checking) {
        const std::vector<Finding> findings = collectFindings(*checkCopy, session);
        if (json) {
            const std::string text = findingsJson(findings);
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else {
            for (const Finding& finding : findings)
                printFinding(finding, verbose);
        }
    }
    // With JSON on standard output the summary goes beside it, not into it.
    std::FILE* const out = json ? stderr : stdout;
    const ScanSummary summary = summarizeScan(session, joinedRoots);
    std::fprintf(out, "%s%s\n", summary.outcomeNamesRoots ? lineMark(rootsEscaped) : "", summary.outcome.c_str());
    std::fprintf(out, "%s\n", summary.counts.c_str());
    if (!summary.reads.empty())
        std::fprintf(out, "%s\n", summary.reads.c_str());
    if (verbose) {
        const ExcludeRules& used = session.excludeRules();
        for (std::size_t i = 0; i < used.size(); ++i) {
            bool escaped = false;
            const std::string pattern = displayPath(used.rule(i).pattern(), &escaped);
            const std::uint64_t hits = used.hits(i);
            std::fprintf(out, "%sexclude \"%s\": %llu %s\n", lineMark(escaped), pattern.c_str(),
                         static_cast<unsigned long long>(hits), hits == 1 ? "entry" : "entries");
        }
    }
    if (!summary.manifests.empty())
        std::fprintf(out, "%s\n", summary.manifests.c_str());
    if (!summary.carried.empty())
        std::fprintf(out, "%s\n", summary.carried.c_str());
    // Signed also after a stop: what the scan committed is this program's own
    // work, and a baseline left with unsigned changes could never be signed again.
    if (signingKey.given && !signAfter(*store, signingKey, command, out))
        return ExitCode::Database;
    if (interrupted)
        return ExitCode::StoppedBySignal + interrupted;
    // A manifest not written is something not done as asked, beside the
    // unreadable files; what changed is still told.
    const int code = exitCodeFor(session.counts(), session.unreported());
    return session.manifestsNotWritten().empty() ? code : code | UnreadableBit;
}

int runScan(const QStringList& arguments)
{
    return runScanOrCheck(arguments, Run::Scan);
}

int runCheck(const QStringList& arguments)
{
    return runScanOrCheck(arguments, Run::Check);
}

} // namespace

// Their exit codes are sums of bits: see CliCommand::exitCodeIsBits.
static const bool registeredScan = registerCommand(
    {"scan", "Scan directory trees into the baseline; the exit code tells what changed.", runScan, true});
static const bool registeredCheck = registerCommand(
    {"check", "Report what differs from the baseline, as scan would, writing nothing.", runCheck, true});
