/*
 * Signs a stored baseline and later checks it against that signature. Both ways go through
 * readBaseline, which gives the digests and counts of the parts, and baselineRoot, which turns
 * them into one root; sealedMessage then frames that root with host, scan and time, so signer and
 * checker must build the same bytes. signBaseline gives up at its first error and stores one
 * signature inside a transaction. checkBaseline gathers findings instead, returning early only
 * where the store gives nothing to judge, and uses the parts stored with the signature to say
 * which one changed.
 */
#include "sign/baselineseal.h"

#include "fileinfo/filename.h"
#include "store/baselineroot.h"
#include "store/datamodel.h"
#include "store/journalchain.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace signing {

namespace {

// Appends a 0x01 byte, the length in eight bytes, most significant first, and then the content.
// The length keeps fields apart: "ab" then "c" gives other bytes than "a" then "bc". "abc" becomes
// 01, seven 00 bytes, 03 and its three letters, twelve bytes in all.
void frame(std::string& message, const std::string& bytes)
{
    message += '\x01';
    const std::uint64_t length = bytes.size();
    for (int i = 0; i < 8; ++i)
        message += static_cast<char>(static_cast<unsigned char>(length >> (8 * (7 - i))));
    message += bytes;
}

std::string hexOf(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

// Decodes the text in two halves because digestFromHex takes one digest at a time. When the second
// half is malformed the first is already copied, so signature counts only when the result is true.
bool signatureFromHex(const std::string& text, Signature& signature)
{
    // Two digests' worth of hex digits.
    if (text.size() != signature.size() * 2)
        return false;
    Sha256Bytes half{};
    if (!digestFromHex(text.substr(0, 64), half))
        return false;
    std::copy(half.begin(), half.end(), signature.begin());
    if (!digestFromHex(text.substr(64), half))
        return false;
    std::copy(half.begin(), half.end(), signature.begin() + 32);
    return true;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void add(SealCheck& check, SealProblem problem, const std::string& message, bool escaped = false)
{
    check.findings.push_back(SealFinding{problem, message, escaped});
}

// An entry as a finding names it: its time, action and path, escaped.
std::string entryName(const JournalEntry& entry, bool& escaped)
{
    bool named = false;
    const std::string shown = displayPath(entry.time + " " + entry.action + " " + entry.path, &named);
    escaped = escaped || named;
    return shown;
}

void reportBreaks(SealCheck& check, const BaselineReading& reading)
{
    for (const ChainBreak& broken : reading.breaks) {
        bool escaped = false;
        const std::string entry = entryName(broken.entry, escaped);
        std::string message;
        switch (broken.kind) {
        case ChainBreak::Altered:
            message = "journal entry altered: " + entry + " (its content no longer gives its digest)";
            break;
        case ChainBreak::Removed:
            message = "journal entry removed before " + entry + " (it no longer follows the entry before it)";
            break;
        case ChainBreak::Inserted:
            message = "journal entry inserted: " + entry + " (the entry after it follows the one before it)";
            break;
        case ChainBreak::CutAtStart:
            message = "journal entries removed from the start: the first entry, " + entry + ", follows another";
            break;
        case ChainBreak::NoDigest:
            message = "journal entry without its chain digests: " + entry;
            break;
        }
        add(check, SealProblem::JournalBroken, message, escaped);
    }
    // With 25 breaks counted and 20 listed, one last finding speaks of 5 more. The test also keeps
    // the subtraction from going below zero.
    if (reading.breakCount > reading.breaks.size())
        add(check, SealProblem::JournalBroken,
            "... and " + std::to_string(reading.breakCount - reading.breaks.size()) + " more breaks of the journal");
}

// The parts a signature stores, as they were when it was made; false when
// they are malformed.
bool storedParts(const BaselineSignature& signature, BaselineParts& parts)
{
    // The counts are copied as they stand; only the four digests are checked for form. That is why
    // checkBaseline compares against these parts only once baselineRoot has given the signed root
    // from them.
    parts.recordCount = signature.records;
    parts.scanCount = signature.scans;
    parts.entryCount = signature.entries;
    return digestFromHex(signature.recordsDigest, parts.records) && digestFromHex(signature.setDigest, parts.set) &&
           digestFromHex(signature.scansDigest, parts.scans) && digestFromHex(signature.journalHead, parts.journalHead);
}

std::string counted(std::int64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Explains, part by part, a root that differs from the signed one. The tests are independent, so
// one call may add several findings or none, and checkBaseline watches for the second case.
// signedParts must already have been shown to give the signed root.
void compareParts(SealCheck& check, const BaselineReading& reading, const BaselineParts& signedParts)
{
    const BaselineParts& now = reading.parts;
    if (reading.entriesAfterSignedHead < 0)
        add(check, SealProblem::JournalCut,
            "the journal no longer holds the signed entries: entries were removed from its end, or it was rewritten (" +
                std::to_string(signedParts.entryCount) + " signed, " + std::to_string(now.entryCount) + " now)");
    // A negative entry count means the signed head is gone, which the finding above reports. It is
    // raised to zero here, so -1 entries and 2 scans read as "0 journal entries and 2 scans
    // since".
    if (reading.entriesAfterSignedHead > 0 || reading.scansAfterSignedScan > 0)
        add(check, SealProblem::UnsignedChanges,
            "unsigned changes made after the signature: " +
                counted(std::max<std::int64_t>(reading.entriesAfterSignedHead, 0), "journal entry", "journal entries") +
                " and " + counted(reading.scansAfterSignedScan, "scan", "scans") + " since");
    // Digests are compared, not counts, so a record changed in place is found too; the message may
    // then show the same number twice, such as 500 signed and 500 now.
    if (now.records != signedParts.records)
        add(check, SealProblem::RecordsDiffer,
            "records differ from the signed baseline (" + std::to_string(signedParts.recordCount) +
                " records signed, " + std::to_string(now.recordCount) + " now)");
    if (now.set != signedParts.set)
        add(check, SealProblem::SetDiffers,
            "the stored roots, exclusion patterns or walk options differ from the signed ones");
    // When scans were added, the finding on unsigned changes already accounts for a differing
    // digest. Only with none added does the difference point at the signed scans themselves.
    if (now.scans != signedParts.scans && reading.scansAfterSignedScan == 0)
        add(check, SealProblem::ScansDiffer,
            "the scans differ from the signed ones (a scan's row was altered, added "
            "or removed)");
}

} // namespace

bool SealCheck::has(SealProblem problem) const
{
    return std::any_of(findings.begin(), findings.end(),
                       [problem](const SealFinding& finding) { return finding.problem == problem; });
}

// Takes only scan and time from signature, so both must be final before signing. The root enters
// as raw bytes, not hex. The fingerprint and the part digests are not framed: the digests are
// bound through the root alone.
std::string sealedMessage(const std::string& host, const BaselineSignature& signature, const Sha256Bytes& root)
{
    std::string message;
    // Names what is being signed, so that a signature the same key made over other data cannot
    // pass for a baseline's. Changing this text would make the signatures already stored fail.
    frame(message, "veska-dozu baseline signature 1");
    frame(message, host);
    frame(message, std::to_string(signature.scan));
    frame(message, signature.time);
    frame(message, std::string(reinterpret_cast<const char*>(root.data()), root.size()));
    return message;
}

// Adds a finding at each mismatch and carries on, so one run can report several causes. Only a
// store that keeps no signatures, a failed read or a root that cannot be computed ends it early,
// and check.root is then still empty.
SealCheck checkBaseline(DataModel& store, const PublicKey& key, const SealExpectations& expected,
                        const ReadingProgress& progress)
{
    SealCheck check;
    const std::string keyName = fingerprint(key);
    if (!expected.fingerprint.empty() && keyName != expected.fingerprint)
        add(check, SealProblem::UnexpectedKey,
            "the public key given is " + keyName + ", not the expected " + displayPath(expected.fingerprint));
    if (!store.keepsSignatures()) {
        add(check, SealProblem::NotKept, "the database holds no signatures (it is older than schema version 8)");
        return check;
    }
    // The signature first: a scan ending meanwhile adds to what is read after
    // it, which then shows as unsigned changes, never the other way round.
    check.signature = store.latestSignature();
    if (store.readFailed()) {
        add(check, SealProblem::ReadFailed, "the database could not be read: " + store.errorMessage());
        return check;
    }
    const BaselineReading reading = readBaseline(store, check.signature ? &*check.signature : nullptr, progress);
    if (reading.readFailed) {
        add(check, SealProblem::ReadFailed, "the database could not be read: " + reading.error);
        return check;
    }
    Sha256Bytes root{};
    if (!baselineRoot(reading.parts, root)) {
        add(check, SealProblem::ReadFailed, "the root could not be computed (libcrypto failed)");
        return check;
    }
    check.root = digestHex(root);
    // Done before asking whether a signature exists, so a broken chain shows in an unsigned store
    // as well, and onlyUnsigned() is then false.
    reportBreaks(check, reading);
    if (reading.recordsOutOfOrder) {
        bool escaped = false;
        const std::string path = displayPath(reading.outOfOrderPath, &escaped);
        add(check, SealProblem::RecordsOutOfOrder,
            "records differ from the signed baseline: the record of " + path +
                " is out of the order of paths (stored twice, or with another type)",
            escaped);
    }

    if (!check.signature) {
        add(check, SealProblem::Unsigned, "the database holds no signature");
    } else {
        const BaselineSignature& signature = *check.signature;
        Signature bytes{};
        Sha256Bytes signedRoot{};
        const bool wellFormed =
            signatureFromHex(signature.signature, bytes) && digestFromHex(signature.root, signedRoot);
        // Asked before verifying, because a signature by another key would otherwise fail with a
        // less telling message. The fingerprint is not among the signed bytes, so a match proves
        // nothing by itself and verify must still pass.
        if (signature.fingerprint != keyName) {
            add(check, SealProblem::OtherKey,
                "the latest signature (" + displayPath(signature.time) + ") was made by another key, " +
                    displayPath(signature.fingerprint) + ", not by the key given, " + keyName);
        } else if (!wellFormed) {
            add(check, SealProblem::BadSignature, "the latest signature is damaged (not a signature and a root)");
        } else {
            // Built from the root stored with the signature, not the one just computed. Verifying
            // thus judges the signature alone, and comparing the two roots below judges whether
            // the baseline changed since.
            const std::string message = sealedMessage(store.signedHostName(), signature, signedRoot);
            if (!verify(key, message.data(), message.size(), bytes))
                add(check, SealProblem::BadSignature,
                    "the latest signature does not verify with the key given: it, or the root, time, scan or host "
                    "it signs, was altered");
        }
        // Which part changed, from the parts stored with the signature: they
        // count only when they still give the signed root.
        BaselineParts signedParts;
        Sha256Bytes partsRoot{};
        const bool partsHold = wellFormed && storedParts(signature, signedParts) &&
                               baselineRoot(signedParts, partsRoot) && partsRoot == signedRoot;
        if (!partsHold) {
            add(check, SealProblem::DamagedSignature,
                "the digests stored with the latest signature do not give its root: they were altered");
            if (root != signedRoot)
                add(check, SealProblem::BaselineDiffers, "the baseline differs from the signed one");
        } else if (root != signedRoot) {
            // If compareParts adds nothing, the size stays the same, and the general finding below
            // is added unless another cause is known. A differing root therefore always leaves a
            // finding.
            const std::size_t before = check.findings.size();
            compareParts(check, reading, signedParts);
            // A broken chain or a record out of order explains a root that
            // differs on its own; else say at least that it does.
            if (check.findings.size() == before && !check.has(SealProblem::JournalBroken) &&
                !check.has(SealProblem::RecordsOutOfOrder))
                add(check, SealProblem::BaselineDiffers, "the baseline differs from the signed one");
        }
    }
    if (!expected.root.empty() && check.root != lower(expected.root))
        add(check, SealProblem::UnexpectedRoot,
            "the root is " + check.root + ", not the expected " + displayPath(expected.root) +
                ": this is not the baseline expected (an older signed copy?)");
    return check;
}

// Tests what needs no transaction first, then reads, signs and stores between beginSigning and
// commitTransaction. Each return after beginSigning has succeeded must end that transaction. The
// result's signature may be filled in although storing it failed, so callers must look at ok
// first.
SealMade signBaseline(DataModel& store, const SecretKey& key, const ReadingProgress& progress)
{
    SealMade made;
    if (key.isNull()) {
        made.error = "no key to sign with";
        return made;
    }
    if (!store.keepsSignatures()) {
        made.error = "the database keeps no signatures";
        return made;
    }
    if (!store.beginSigning()) {
        made.error = store.errorMessage();
        return made;
    }
    const BaselineReading reading = readBaseline(store, nullptr, progress);
    Sha256Bytes root{};
    // Keeps the first reason found. baselineRoot runs only once the reading is known to be
    // complete, unbroken and in order.
    if (reading.readFailed) {
        made.error = "the database could not be read: " + reading.error;
    } else if (reading.breakCount > 0) {
        made.error = "the journal's chain is broken";
    } else if (reading.recordsOutOfOrder) {
        made.error = "the records are out of the order of their paths";
    } else if (!baselineRoot(reading.parts, root)) {
        made.error = "the root could not be computed (libcrypto failed)";
    }
    if (!made.error.empty()) {
        store.commitTransaction(); // nothing was written
        return made;
    }
    BaselineSignature& signature = made.signature;
    // scan and time are part of the signed bytes, so they are set before sealedMessage reads them
    // below.
    signature.scan = reading.lastScan;
    signature.time = journalchain::utcNow();
    signature.root = digestHex(root);
    signature.recordsDigest = digestHex(reading.parts.records);
    signature.records = reading.parts.recordCount;
    signature.setDigest = digestHex(reading.parts.set);
    signature.scansDigest = digestHex(reading.parts.scans);
    signature.scans = reading.parts.scanCount;
    signature.journalHead = digestHex(reading.parts.journalHead);
    signature.entries = reading.parts.entryCount;
    signature.fingerprint = fingerprint(key.publicKey());
    const std::string message = sealedMessage(store.signedHostName(), signature, root);
    const std::optional<Signature> signed_ = key.sign(message.data(), message.size());
    if (!signed_) {
        store.commitTransaction();
        made.error = "the key could not sign";
        return made;
    }
    signature.signature = hexOf(signed_->data(), signed_->size());
    const bool added = store.addSignature(signature);
    // commitTransaction stands first so that it runs even when addSignature failed. Placed after
    // "!added ||" it would be skipped and the transaction left open.
    if (!store.commitTransaction() || !added || store.writeFailed()) {
        made.error = "the signature could not be stored: " + store.errorMessage();
        return made;
    }
    made.ok = true;
    return made;
}

} // namespace signing
