#pragma once

// What a signature of the baseline covers, as a store reads it out in a fixed
// order, and the signatures it keeps (schema version 8). How these make the
// root: store/baselineroot.h; how a root is signed and checked: sign/baselineseal.h.

#include "store/journal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A field as read: absent (NULL) or its bytes; integers as their decimal text.
using CoveredField = std::optional<std::string>;

// The fields of a record the root covers, after its path, in this order:
//
//   SHA-1 digest text (through the hashes table), SHA-256, Status,
//   PreviousHash, FileMode, OwnerId, GroupId, SecurityDigest, SecurityError,
//   LinkTarget
//
// what decides a file's status and what a person reviews. Not covered: the
// stamp (size, inode, device, times: refreshed by every scan that finds a file
// unchanged), the owner and group names and the security text (display forms
// of what the ids and the digest cover), the PE properties and the times shown.
constexpr std::size_t CoveredRecordFields = 10;
const std::array<const char*, CoveredRecordFields>& coveredRecordFieldNames();

struct CoveredRecord
{
    std::string path;
    std::array<CoveredField, CoveredRecordFields> fields;
};

// A scans row: id, started, ended, roots, options, state, found, processed,
// new, match, changed, renamed, deleted, unreadable.
constexpr std::size_t CoveredScanFields = 14;
using CoveredScan = std::array<CoveredField, CoveredScanFields>;

// A journal entry with the chain's two digests as stored (hex; empty when NULL).
struct ChainedEntry
{
    JournalEntry entry;
    std::string previous;
    std::string digest;
};

// One signature of the baseline. The root and the digests it was made of are
// hex; the digests are kept so that a check can tell which part changed: the
// root is their digest, so they cannot be altered without the signed root
// telling.
struct BaselineSignature
{
    std::int64_t scan = 0; // the scan whose result was signed (0: none had run)
    std::string time;      // when, UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string root;
    std::string recordsDigest;
    std::int64_t records = 0;
    std::string setDigest;
    std::string scansDigest;
    std::int64_t scans = 0;
    std::string journalHead;
    std::int64_t entries = 0;
    std::string signature; // Ed25519, 128 hex digits
    std::string fingerprint;
};

class SignedBaseline
{
public:
    virtual ~SignedBaseline() = default;

    // Whether the store has the signatures table and the journal's chain
    // (version 8); a database read as it is may be older.
    virtual bool keepsSignatures() = 0;
    // The name a signature binds: empty for a database file (it may be copied
    // or moved to another machine), the host's name on a server.
    virtual std::string signedHostName() const = 0;

    // Makes the reads until endConsistentRead see one state of the store, so
    // that a check never mixes a scan's writes with what came before them.
    virtual bool beginConsistentRead() = 0;
    virtual void endConsistentRead() = 0;
    // Opens the write transaction a signature is made in: no other writer of
    // this baseline changes it until commitTransaction().
    virtual bool beginSigning() = 0;

    // Every record of the host, "Deleted" ones included, in the byte order of
    // their paths, one at a time; until visit answers false. False when the
    // read failed.
    virtual bool visitCoveredRecords(const std::function<bool(const CoveredRecord&)>& visit) = 0;
    // Every scan of the host, by id.
    virtual bool visitCoveredScans(const std::function<bool(const CoveredScan&)>& visit) = 0;
    // Every journal entry of the host, in the chain's order (by id).
    virtual bool visitJournalChain(const std::function<bool(const ChainedEntry&)>& visit) = 0;

    // The host's latest signature; nothing when none (or on a failed read,
    // with readFailed() set).
    virtual std::optional<BaselineSignature> latestSignature() = 0;
    // Adds a signature inside the transaction open (beginSigning); false when
    // the write failed.
    virtual bool addSignature(const BaselineSignature& signature) = 0;
};
