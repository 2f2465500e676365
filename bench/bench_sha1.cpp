// Throughput of sha1Update on each compression form, over chunks the size of
// the file read buffer (the way hashFile feeds it) and over small pieces.

#include "scan/sha1.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The context is set up before the loop and finished after it, so the timed part is sha1Update
// alone, feeding one ever longer message. The form is forced first and put back to Automatic at
// the end, so that a later benchmark does not inherit it.
void runUpdate(benchmark::State& state, Sha1Implementation implementation)
{
    if (!sha1ForceImplementation(implementation)) {
        state.SkipWithError("form not available on this processor");
        return;
    }
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> data(size);
    // The bytes run from 0 to 250 and start over, so index 251 holds 0 again; 251 shares no factor
    // with 64, so neighbouring 64-byte blocks differ.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(i % 251);
    Sha1Context context;
    sha1Init(context);
    for (auto _ : state) {
        sha1Update(context, data.data(), static_cast<std::uint32_t>(size));
        benchmark::DoNotOptimize(context.state[0]);
    }
    unsigned char digest[20];
    sha1Final(digest, context);
    benchmark::DoNotOptimize(digest);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    sha1ForceImplementation(Sha1Implementation::Automatic);
}

void BM_Sha1UpdatePortable(benchmark::State& state)
{
    runUpdate(state, Sha1Implementation::Portable);
}

void BM_Sha1UpdateShaExtensions(benchmark::State& state)
{
    runUpdate(state, Sha1Implementation::ShaExtensions);
}

} // namespace

BENCHMARK(BM_Sha1UpdatePortable)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_Sha1UpdateShaExtensions)->Arg(64)->Arg(4096)->Arg(262144);

BENCHMARK_MAIN();
