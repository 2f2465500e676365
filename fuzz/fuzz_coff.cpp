// Fuzzes the PE/COFF reader: parse, then print the whole dump, so that every
// view's reads are exercised, not only the ones parse makes.

#include "fileinfo/cofffile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::FILE* sink()
{
    // The dump's text is not checked here; writing it to /dev/null keeps runs fast.
    static std::FILE* out = [] {
        std::FILE* f = std::fopen("/dev/null", "w");
        if (!f)
            std::abort();
        return f;
    }();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One record for every input: parse drops the previous views, and making a
    // record consults the file system, which would dominate each run.
    static COFFFile file("fuzz.exe");
    if (file.parse(data, size))
        file.print(sink());
    return 0;
}
