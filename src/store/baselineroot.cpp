/*
 * Reads a store row by row into the four digests of its baseline and combines such digests into
 * one root. readBaseline runs the readers one after another inside a single consistent read; they
 * share one BaselineReading, which they fill, and one RowCounter. A broken journal chain or
 * records out of order are findings noted in the reading and do not stop it; readFailed is kept
 * for a store or digest that failed.
 */
#include "store/baselineroot.h"

#include "store/datamodel.h"
#include "store/journalchain.h"
#include "store/signedbaseline.h"

#include <cstdlib>
#include <optional>

namespace {

constexpr std::size_t keptBreaks = 20;

// Rows between two calls of a reading's progress.
constexpr std::int64_t progressEvery = 4096;

// Counts rows across records, scans and journal entries together. A reading of 5000 rows calls
// progress once, with 4096: the end itself is not announced. It keeps a reference, so the callback
// must outlive it.
class RowCounter
{
public:
    explicit RowCounter(const ReadingProgress& progress) : progress(progress) {}
    void row()
    {
        if (++rows % progressEvery == 0 && progress)
            progress(rows);
    }

private:
    const ReadingProgress& progress;
    std::int64_t rows = 0;
};

// An absent field enters as a null rather than being skipped, so the fields after it keep their
// places.
void addField(FieldDigest& digest, const CoveredField& field)
{
    if (field)
        digest.field(*field);
    else
        digest.null();
}

bool readRecords(DataModel& store, BaselineReading& reading, RowCounter& counter)
{
    FieldDigest digest;
    std::string previous;
    bool first = true;
    const bool read = store.visitCoveredRecords([&](const CoveredRecord& record) {
        // Strictly less, so a path stored twice counts as out of order too. Only the first such
        // path is kept, and the digest goes on in the store's order.
        if (!first && !(previous < record.path) && !reading.recordsOutOfOrder) {
            reading.recordsOutOfOrder = true;
            reading.outOfOrderPath = record.path;
        }
        first = false;
        previous = record.path;
        digest.field(record.path);
        for (const CoveredField& field : record.fields)
            addField(digest, field);
        ++reading.parts.recordCount;
        counter.row();
        return true;
    });
    return digest.finish(reading.parts.records) && read;
}

bool readSet(DataModel& store, BaselineReading& reading)
{
    const std::optional<BaselineSet> set = store.baselineSet();
    // Asked before the set is looked at, so that a failed read is not digested as an absent set.
    if (store.readFailed())
        return false;
    FieldDigest digest;
    if (!set) {
        digest.null();
    } else {
        digest.field(std::string("set"));
        // The counts keep roots and patterns apart: roots a, b with pattern c give 2 a b 1 c,
        // while root a with patterns b, c gives 1 a 2 b c.
        digest.number(static_cast<std::int64_t>(set->roots.size()));
        for (const std::string& root : set->roots)
            digest.field(root);
        digest.number(static_cast<std::int64_t>(set->excludes.size()));
        for (const std::string& pattern : set->excludes)
            digest.field(pattern);
        digest.number(set->includeHidden ? 1 : 0);
        digest.number(set->executablesOnly ? 1 : 0);
        digest.number(set->oneFileSystem ? 1 : 0);
    }
    return digest.finish(reading.parts.set);
}

bool readScans(DataModel& store, BaselineReading& reading, const BaselineSignature* signedAt, RowCounter& counter)
{
    FieldDigest digest;
    const bool read = store.visitCoveredScans([&](const CoveredScan& scan) {
        for (const CoveredField& field : scan)
            addField(digest, field);
        ++reading.parts.scanCount;
        // The first field is taken as the scan's id, 0 when absent. With scan 7 signed, ids 6, 7,
        // 8 and 9 leave scansAfterSignedScan at 2 and lastScan at 9, which relies on the rows
        // coming by id.
        const std::int64_t id = scan[0] ? std::strtoll(scan[0]->c_str(), nullptr, 10) : 0;
        reading.lastScan = id;
        if (signedAt && id > signedAt->scan)
            ++reading.scansAfterSignedScan;
        counter.row();
        return true;
    });
    return digest.finish(reading.parts.scans) && read;
}

// Only the first keptBreaks entries are copied, which bounds memory on a badly broken journal;
// breakCount goes on counting.
void noteBreak(BaselineReading& reading, ChainBreak::Kind kind, const JournalEntry& entry)
{
    if (reading.breaks.size() < keptBreaks)
        reading.breaks.push_back(ChainBreak{kind, entry});
    ++reading.breakCount;
}

// Checks each entry twice: its link to the entry before, and its content against its own stored
// digest. One entry can therefore add two breaks. Breaks leave the result true; only a failed
// visit or digest computation makes it false.
bool readChain(DataModel& store, BaselineReading& reading, const BaselineSignature* signedAt, RowCounter& counter)
{
    const std::string startHex = digestHex(journalchain::start());
    // The stored digests of the last two entries: an entry that follows the
    // older one of them tells that the newer one was slipped in between.
    std::string last = startHex;
    std::optional<std::string> beforeLast;
    JournalEntry lastEntry;
    bool crypto = true;
    std::int64_t position = 0;
    const bool read = store.visitJournalChain([&](const ChainedEntry& chained) {
        ++position;
        Sha256Bytes previous{};
        Sha256Bytes stored{};
        const bool wellFormed = digestFromHex(chained.previous, previous) && digestFromHex(chained.digest, stored);
        if (!wellFormed) {
            noteBreak(reading, ChainBreak::NoDigest, chained.entry);
        } else {
            if (chained.previous != last) {
                // Say entry A is followed by X and then B, and both X and B name A's digest as
                // previous. At B, last is X's digest and beforeLast is A's, so X is reported as
                // inserted.
                if (beforeLast && chained.previous == *beforeLast)
                    noteBreak(reading, ChainBreak::Inserted, lastEntry);
                else if (position == 1)
                    noteBreak(reading, ChainBreak::CutAtStart, chained.entry);
                else
                    noteBreak(reading, ChainBreak::Removed, chained.entry);
            }
            Sha256Bytes computed{};
            // Computed from the previous digest the entry itself stores, so a missing neighbour
            // does not make an intact entry look altered as well.
            if (!journalchain::entryDigest(previous, chained.entry, computed))
                crypto = false;
            else if (computed != stored)
                noteBreak(reading, ChainBreak::Altered, chained.entry);
        }
        beforeLast = last;
        // The stored digest is carried on, not the computed one: an altered entry is reported once
        // and does not break the link of those after it.
        last = chained.digest;
        lastEntry = chained.entry;
        ++reading.parts.entryCount;
        // Stays at -1 until the signed head is met, then counts up from 0: a head at the third of
        // five entries gives 2.
        if (signedAt && chained.digest == signedAt->journalHead)
            reading.entriesAfterSignedHead = 0;
        else if (reading.entriesAfterSignedHead >= 0)
            ++reading.entriesAfterSignedHead;
        counter.row();
        return true;
    });
    // A last digest that is not valid hex gives a head of zero bytes; entryCount still tells such
    // a journal from an empty one.
    if (!digestFromHex(last, reading.parts.journalHead))
        reading.parts.journalHead = Sha256Bytes{};
    // The signed head of an empty journal is the start itself.
    if (signedAt && signedAt->journalHead == startHex && reading.entriesAfterSignedHead < 0)
        reading.entriesAfterSignedHead = reading.parts.entryCount;
    return read && crypto;
}

} // namespace

const std::array<const char*, CoveredRecordFields>& coveredRecordFieldNames()
{
    // The size is fixed by CoveredRecordFields: with too few names the last pointers would be
    // null, with too many this would not compile.
    static const std::array<const char*, CoveredRecordFields> names = {
        "SHA-1",   "SHA-256", "Status",         "PreviousHash",  "FileMode",
        "OwnerId", "GroupId", "SecurityDigest", "SecurityError", "LinkTarget"};
    return names;
}

// The order and framing here are part of the root's meaning: changing either gives an unchanged
// store another root, which no longer matches one computed before.
bool baselineRoot(const BaselineParts& parts, Sha256Bytes& root)
{
    FieldDigest digest;
    digest.field(std::string("veska-dozu baseline root 1"));
    digest.raw(parts.records.data(), parts.records.size());
    digest.number(parts.recordCount);
    digest.raw(parts.set.data(), parts.set.size());
    digest.raw(parts.scans.data(), parts.scans.size());
    digest.number(parts.scanCount);
    digest.raw(parts.journalHead.data(), parts.journalHead.size());
    digest.number(parts.entryCount);
    return digest.finish(root);
}

BaselineReading readBaseline(DataModel& store, const BaselineSignature* signedAt, const ReadingProgress& progress)
{
    BaselineReading reading;
    if (!store.beginConsistentRead()) {
        reading.readFailed = true;
        reading.error = store.errorMessage();
        return reading;
    }
    RowCounter counter(progress);
    // Stops at the first reader that fails, leaving the later parts at their zero defaults, so
    // callers must look at readFailed before using parts. The consistent read is ended either way.
    const bool ok = readRecords(store, reading, counter) && readSet(store, reading) &&
                    readScans(store, reading, signedAt, counter) && readChain(store, reading, signedAt, counter);
    store.endConsistentRead();
    if (!ok || store.readFailed()) {
        reading.readFailed = true;
        reading.error = store.errorMessage();
        // With no message from the store, the failure is put down to the digests.
        if (reading.error.empty())
            reading.error = "the digests could not be computed (libcrypto failed)";
    }
    return reading;
}
