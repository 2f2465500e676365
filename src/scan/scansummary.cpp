/*
 * Builds the closing lines of a scan as text from the session's progress, counts and carried-over
 * changes. A cancelled scan is told apart first, then an empty one, then a completed one. Each
 * optional line is filled under its own condition and otherwise stays empty, so a caller can test
 * for emptiness. A small printf-style helper sizes and fills each formatted string.
 */
#include "scan/scansummary.h"

#include "scan/scansession.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

std::string format(const char* pattern, ...)
{
    std::va_list arguments;
    va_start(arguments, pattern);
    std::va_list again;
    // The measuring call below uses up its argument list, so the second pass needs a copy taken
    // beforehand.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    // A negative length, which vsnprintf returns on an encoding error, gives an empty string.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

} // namespace

ScanSummary summarizeScan(const ScanSession& session, const std::string& roots)
{
    ScanSummary summary;
    const ScanProgress& progress = session.progress();
    const std::size_t found = progress.total;
    if (!session.completed()) {
        summary.outcome =
            format(progress.walkDone ? "Cancelled after %zu of %zu files" : "Cancelled after %zu of at least %zu files",
                   progress.done, found);
    } else if (found == 0) {
        summary.outcome = "No Files Found";
    } else {
        // The roots are appended after formatting, so a percent sign in them stays plain text.
        summary.outcome = format("Processed %zu files in: ", found) + roots;
        summary.outcomeNamesRoots = true;
    }
    const ScanCounts& counts = session.counts();
    summary.counts =
        format("New: %zu, Match: %zu, Changed: %zu, Altered: %zu, Renamed: %zu, Deleted: %zu, Unreadable: %zu, "
               "Skipped: %zu, Excluded: %zu",
               counts.count(FileStatus::New), counts.count(FileStatus::Match), counts.count(FileStatus::Changed),
               counts.count(FileStatus::Altered), counts.count(FileStatus::Renamed), counts.newlyDeleted,
               counts.unreadable, counts.skipped, counts.excluded);
    if (session.quick()) {
        const std::size_t processed = progress.done;
        // Capping at the processed count keeps the unsigned subtraction below from wrapping: with
        // 12 not read and 10 processed, the line says 0 of 10.
        const std::size_t notRead = std::min(counts.notRead, processed);
        summary.reads = format("Read: %zu of %zu files (%zu unchanged since their last read)", processed - notRead,
                               processed, notRead);
    }
    if (const std::size_t notWritten = session.manifestsNotWritten().size(); notWritten > 0)
        summary.manifests = format("Manifests not written: %zu", notWritten);
    const UnreportedChanges& carried = session.unreported();
    if (carried.total() > 0)
        summary.carried = format("Also reported: %zu changes recorded by %zu interrupted scan%s since the last "
                                 "completed scan (New: %zu, Changed: %zu, Altered: %zu, Renamed: %zu, Deleted: %zu)",
                                 carried.total(), carried.scans, carried.scans == 1 ? "" : "s", carried.newFiles,
                                 carried.changed, carried.altered, carried.renamed, carried.deleted);
    return summary;
}
