#pragma once

// A baseline sealed by a signature: the store's root (store/baselineroot.h)
// signed with an Ed25519 key, the signature kept in the store beside it, and
// the check that tells, cause by cause, what no longer holds.
//
// A signature signs these fields, framed as FieldDigest frames them
// (store/fielddigest.h): "veska-dozu baseline signature 1", the host's name
// (empty for a database file), the signed scan's id, the time of signing, and
// the root's 32 bytes. The root's parts are stored beside it so that a check
// can say which part changed; they are bound to the signed root, which is
// their digest.
//
// What a valid signature proves: that the holder of the secret key (and of
// its passphrase) made or approved this state of the records, the roots and
// rules, the scans and the journal, and that none of it changed since. What
// it cannot prove: that the holder was not an intruder who had the
// passphrase; and that this is the newest signed state: an older signed copy
// of the database verifies too, unless the root expected is given.

#include "sign/signing.h"
#include "store/baselineroot.h"
#include "store/fielddigest.h"
#include "store/signedbaseline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class DataModel;

namespace signing {

enum class SealProblem {
    ReadFailed,        // the store could not be read: no verdict
    NotKept,           // a database older than signatures (read as it is)
    Unsigned,          // no signature is stored
    UnexpectedKey,     // the public key given is not the one expected
    OtherKey,          // the latest signature was made by another key
    BadSignature,      // the latest signature does not verify with the key
    DamagedSignature,  // the parts stored with the signature do not give its root
    JournalBroken,     // an entry of the journal's chain does not hold
    JournalCut,        // the signed head of the journal is no longer in it
    UnsignedChanges,   // journal entries or scans added after the signature
    RecordsDiffer,     // the records are not the signed ones
    SetDiffers,        // the stored roots, patterns or options are not the signed ones
    ScansDiffer,       // the scans are not the signed ones
    RecordsOutOfOrder, // the store does not give its records in the order of their paths
    BaselineDiffers,   // the root is not the signed one (when its parts cannot tell why)
    UnexpectedRoot,    // the root is not the one expected
};

struct SealFinding
{
    SealProblem problem;
    std::string message; // one line; names are escaped as displayPath escapes them
    bool escaped = false;
};

struct SealExpectations
{
    std::string fingerprint; // "SHA256:..." of the key; empty: any
    std::string root;        // hex; empty: any
};

struct SealCheck
{
    std::vector<SealFinding> findings;
    std::string root; // the root as the store stands, hex; empty when it could not be read
    std::optional<BaselineSignature> signature;

    bool holds() const { return findings.empty(); }
    bool has(SealProblem problem) const;
    // The store is unsigned and nothing else is wrong: it may be signed a first time.
    bool onlyUnsigned() const { return findings.size() == 1 && findings.front().problem == SealProblem::Unsigned; }
};

// Reads the store in one consistent state, recomputes the chain and the root,
// and checks them and the latest signature against key and what is expected.
// progress, when given, is told how the reading goes (store/baselineroot.h).
SealCheck checkBaseline(DataModel& store, const PublicKey& key, const SealExpectations& expected,
                        const ReadingProgress& progress = nullptr);

struct SealMade
{
    bool ok = false;
    std::string error;
    BaselineSignature signature;
};

// Signs the baseline as it stands now: in one write transaction that no other
// writer of the baseline enters, reads it, refuses a broken chain, signs the
// root and stores the signature.
SealMade signBaseline(DataModel& store, const SecretKey& key, const ReadingProgress& progress = nullptr);

// The bytes a signature signs (see above).
std::string sealedMessage(const std::string& host, const BaselineSignature& signature, const Sha256Bytes& root);

} // namespace signing
