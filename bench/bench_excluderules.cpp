// The cost of exclusion rules on a walk: ten typical patterns against the
// entries of /usr (read once into memory), against no rules, and a real walk
// of /usr with and without them, interleaved so that a busy machine weighs on
// both alike. The walk with rules still enters every directory, so that only
// the matching is measured, not what leaving a directory out saves.

#include "scan/excluderules.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

const std::vector<std::string> tenPatterns{
    "*.log", "*.tmp",      "*~",          "*.sw[po]",         ".cache",
    "/proc", "/var/cache", "/var/log/**", "**/node_modules/", "/home/*/.cache",
};

// The entries' paths lie end to end in one buffer, in walk order, as a walk
// meets them: one after the other, never scattered over the heap.
struct Entry
{
    std::size_t at;     // where the path begins in the buffer
    std::size_t size;   // its length
    std::size_t nameAt; // where the entry's own name begins in the path
    bool directory;
};
struct Entries
{
    std::string bytes;
    std::vector<Entry> list;
    void add(const std::string& path, std::size_t nameAt, bool directory)
    {
        list.push_back({bytes.size(), path.size(), nameAt, directory});
        bytes += path;
    }
};

#ifndef _WIN32
// Walks root by directory handles, as the scanner does, handing each entry to
// visit(path, nameAt, isDirectory); answers how many it met.
template <typename Visit> std::size_t walk(const std::string& root, std::size_t limit, Visit visit)
{
    struct Open
    {
        DIR* dir;
        std::string prefix;
    };
    std::vector<Open> stack;
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return 0;
    if (DIR* dir = ::fdopendir(rootFd))
        stack.push_back({dir, root + "/"});
    else
        ::close(rootFd);
    std::size_t met = 0;
    while (!stack.empty() && met < limit) {
        Open& current = stack.back();
        const dirent* entry = ::readdir(current.dir);
        if (!entry) {
            ::closedir(current.dir);
            stack.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat info;
        if (::fstatat(::dirfd(current.dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string path = current.prefix + name;
        const bool directory = S_ISDIR(info.st_mode);
        ++met;
        visit(path, current.prefix.size(), directory);
        if (!directory)
            continue;
        const int fd = ::openat(::dirfd(current.dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (DIR* dir = ::fdopendir(fd))
            stack.push_back({dir, path + "/"});
        else
            ::close(fd);
    }
    for (Open& open : stack)
        ::closedir(open.dir);
    return met;
}
#endif

// The entries of /usr, or a generated tree of the same size where there is none.
const Entries& entries()
{
    static const Entries all = [] {
        Entries found;
#ifndef _WIN32
        walk("/usr", 250000, [&found](const std::string& path, std::size_t nameAt, bool directory) {
            found.add(path, nameAt, directory);
        });
#endif
        if (found.list.size() < 1000) {
            found = Entries();
            for (int i = 0; found.list.size() < 200000; ++i) {
                const std::string dir = "/usr/share/pkg" + std::to_string(i % 997) + "/sub" + std::to_string(i % 13);
                found.add(dir + "/file" + std::to_string(i) + ".dat", dir.size() + 1, false);
            }
        }
        return found;
    }();
    return all;
}

ExcludeRules rulesOf(const std::vector<std::string>& patterns)
{
    ExcludeRulesParse parsed = ExcludeRules::parse(patterns);
    return parsed.rules ? std::move(*parsed.rules) : ExcludeRules();
}

void runMatch(benchmark::State& state, const std::vector<std::string>& patterns)
{
    ExcludeRules rules = rulesOf(patterns);
    const Entries& all = entries();
    const std::vector<Entry>& list = all.list;
    const std::string_view bytes = all.bytes;
    std::size_t excluded = 0;
    for (auto _ : state) {
        for (const Entry& e : list) {
            const std::string_view path = bytes.substr(e.at, e.size);
            if (auto rule = rules.excludes(path, path.substr(e.nameAt), e.directory)) {
                rules.countHit(*rule);
                ++excluded;
            }
        }
        benchmark::DoNotOptimize(excluded);
    }
    state.counters["entries"] = static_cast<double>(list.size());
    state.counters["excluded"] = static_cast<double>(excluded) / static_cast<double>(state.iterations());
    state.counters["s_per_entry"] = benchmark::Counter(
        static_cast<double>(list.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MatchNoRules(benchmark::State& state)
{
    runMatch(state, {});
}

void BM_MatchTenRules(benchmark::State& state)
{
    runMatch(state, tenPatterns);
}

// Each of the ten on its own, to see which shape costs what.
void BM_MatchOneRule(benchmark::State& state)
{
    const std::string& pattern = tenPatterns[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(pattern);
    runMatch(state, {pattern});
}

#ifndef _WIN32
// This thread's processor time, the system's share included: what the walk
// itself costs, whatever else the machine is doing.
double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One walk of /usr without rules and one with, in turn, each timed on its own.
void BM_WalkUsrWithAndWithoutRules(benchmark::State& state)
{
    ExcludeRules rules = rulesOf(tenPatterns);
    double plain = 0;
    double ruled = 0;
    std::size_t met = 0;
    std::size_t excluded = 0;
    for (auto _ : state) {
        double start = threadSeconds();
        met = walk("/usr", 250000,
                   [](const std::string& path, std::size_t, bool) { benchmark::DoNotOptimize(path.data()); });
        plain += threadSeconds() - start;
        start = threadSeconds();
        walk("/usr", 250000, [&](const std::string& path, std::size_t nameAt, bool directory) {
            const std::string_view view = path;
            if (auto rule = rules.excludes(view, view.substr(nameAt), directory)) {
                rules.countHit(*rule);
                ++excluded;
            }
            benchmark::DoNotOptimize(path.data());
        });
        ruled += threadSeconds() - start;
    }
    const double runs = static_cast<double>(state.iterations());
    const double perEntry = static_cast<double>(met) * runs;
    state.counters["entries"] = static_cast<double>(met);
    state.counters["plain_cpu_ns_per_entry"] = plain * 1e9 / perEntry;
    state.counters["rules_cpu_ns_per_entry"] = ruled * 1e9 / perEntry;
    state.counters["rules_cost_pct"] = 100.0 * (ruled / plain - 1.0);
    state.counters["excluded"] = static_cast<double>(excluded) / runs;
}
#endif

} // namespace

BENCHMARK(BM_MatchNoRules);
BENCHMARK(BM_MatchTenRules);
BENCHMARK(BM_MatchOneRule)->DenseRange(0, static_cast<int>(tenPatterns.size()) - 1);
#ifndef _WIN32
BENCHMARK(BM_WalkUsrWithAndWithoutRules)->Unit(benchmark::kMillisecond)->Iterations(6);
#endif

BENCHMARK_MAIN();
