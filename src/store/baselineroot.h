#pragma once

// The baseline's root: one SHA-256 that any change of what a scan decides by
// changes. It is made of four digests, each over fields framed as FieldDigest
// frames them (store/fielddigest.h):
//
//   records  every record of the host, "Deleted" ones included, in the byte
//            order of their paths: the path, then the fields of
//            coveredRecordFieldNames() (store/signedbaseline.h)
//   set      the stored roots, exclusion patterns and walk options
//            (storedbaseline.h): absent, or "set", the number of roots and
//            each root, the number of patterns and each pattern, then the
//            three options as 0 or 1
//   scans    every scans row of the host, by id, each of its fields
//   head     the journal's head: the digest of its last entry
//            (store/journalchain.h), 32 zero bytes for an empty journal
//
//   root = SHA-256("veska-dozu baseline root 1", records, number of records,
//                  set, scans, number of scans, head, number of entries)
//
// the name and the numbers framed, the digests as their 32 bytes. Nothing of
// where a row lies (row ids, pages, file offsets) enters it: a VACUUM, a copy
// or a move of the database keeps the root; any change of a covered field,
// a row added or removed, does not. Everything is read one row at a time: a
// baseline of millions of files is never held in memory.

#include "store/fielddigest.h"
#include "store/journal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DataModel;
struct BaselineSignature;

struct BaselineParts
{
    Sha256Bytes records{};
    std::int64_t recordCount = 0;
    Sha256Bytes set{};
    Sha256Bytes scans{};
    std::int64_t scanCount = 0;
    Sha256Bytes journalHead{};
    std::int64_t entryCount = 0;
};

// The root of these parts; false when libcrypto failed.
bool baselineRoot(const BaselineParts& parts, Sha256Bytes& root);

// Where the journal's chain does not hold.
struct ChainBreak
{
    enum Kind {
        Altered,    // the entry's content no longer gives its digest
        Removed,    // the entry does not follow the one before it: one or more between them are gone
        Inserted,   // the entry follows the one before the entry before it: that one was inserted
        CutAtStart, // the first entry follows another: entries before it are gone
        NoDigest,   // the entry carries no digest, or one that is not 64 hex digits
    };
    Kind kind = Altered;
    JournalEntry entry; // where the break shows (Inserted: the entry inserted)
};

// What a store holds, read for its root, and how it stands against a signature.
struct BaselineReading
{
    bool readFailed = false;
    std::string error;
    BaselineParts parts;
    // The first breaks of the chain, in its order, and how many there are.
    std::vector<ChainBreak> breaks;
    std::size_t breakCount = 0;
    // A record whose path is not after the one before it in byte order (a path
    // stored twice, or with another type): the store's order is not the root's.
    bool recordsOutOfOrder = false;
    std::string outOfOrderPath;
    // Against the signature given: how many journal entries follow the entry
    // whose digest was the signed head (-1: no entry has that digest), and
    // how many scans came after the signed one.
    std::int64_t entriesAfterSignedHead = -1;
    std::int64_t scansAfterSignedScan = 0;
    // The id of the last scan (0: none), which a signature made now covers.
    std::int64_t lastScan = 0;
};

// Told, every few thousand rows a reading takes (records, scans and journal
// entries together), how many it has taken so far: a front end that reads a
// large store on its own thread shows by it that the work goes on. It must
// not use the store being read.
using ReadingProgress = std::function<void(std::int64_t rowsRead)>;

// Reads the store (one consistent state of it) and checks the chain on the
// way. signedAt, when given, is the signature to place the journal and the
// scans against.
BaselineReading readBaseline(DataModel& store, const BaselineSignature* signedAt,
                             const ReadingProgress& progress = nullptr);
