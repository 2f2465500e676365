#include "scan/classifier.h"

#include "fileinfo/filefacts.h"
#include "fileinfo/fileinfo.h"
#include "scan/excluderules.h"
#include "store/datamodel.h"

#include <cstdint>

#include <memory>

const char* const unreadDigest = "0000000000000000000000000000000000000000";

const char* const sha256DiffersNote = "SHA-256 differs though SHA-1 is equal";

bool sha256Differs(const std::string& stored, const std::string& now)
{
    return !stored.empty() && !now.empty() && stored != now;
}

const char* statusWord(FileStatus status)
{
    switch (status) {
    case FileStatus::New:
        return "New";
    case FileStatus::Match:
        return "Match";
    case FileStatus::Changed:
        return "Changed";
    case FileStatus::Altered:
        return "Altered";
    case FileStatus::Renamed:
        return "Renamed";
    case FileStatus::Deleted:
        return "Deleted";
    }
    return "";
}

namespace {

using Record = std::unique_ptr<FileInfo>;

// "a.txt" and "A.txt" are one file only where the platform's names ignore case;
// elsewhere treating them as one would leave the second file never recorded.
constexpr bool caseInsensitiveFileNames =
#if defined(_WIN32) || defined(__APPLE__)
    true;
#else
    false;
#endif

// The record stored for this very file: P itself, or where names ignore case,
// P spelt otherwise (which is the same file there).
Record storedRecordOf(DataModel& store, const std::string& path, bool& speltOtherwise)
{
    speltOtherwise = false;
    Record stored{store.findFileByPath(path)};
    if (!stored && caseInsensitiveFileNames) {
        stored = store.findFileByPathIgnoringCase(path);
        speltOtherwise = stored != nullptr;
    }
    return stored;
}

// The record of the file at path as it is now, with digests hash and sha256,
// status "Changed" and previousHash as its previous digest.
Record refreshedRecord(const std::string& path, const std::string& hash, const std::string& sha256,
                       const std::string& previousHash, const ClassifyHints& hints)
{
    Record fresh{hints.facts ? createFileInfo(path, *hints.facts) : createFileInfo(path)};
    fresh->setStatus(statusWord(FileStatus::Changed));
    // setFileHash keeps the digest it replaces as the previous one.
    fresh->setFileHash(previousHash);
    fresh->setFileHash(hash);
    // The stored SHA-256 was the old content's: without the new one, none.
    fresh->setSha256(sha256);
    return fresh;
}

// The record of the file at path as it is now, its content unchanged (digest
// hash, previous digest as stored) but its attributes not: status "Altered".
Record alteredRecord(DataModel& store, const std::string& path, const std::string& hash, const std::string& sha256,
                     const FileFacts& facts)
{
    Record fresh{createFileInfo(path, facts)};
    fresh->setStatus(statusWord(FileStatus::Altered));
    fresh->setSha256(sha256);
    // The previous digest tells of the last content change; an attribute
    // change leaves it as it was.
    if (const Record stored{store.findFileByPath(path)}) {
        if (const std::string& previous = stored->valueAt(FileInfo::PreviousHashKey); !previous.empty())
            fresh->setFileHash(previous);
        // The same content: a SHA-256 not read this time is the stored one.
        if (sha256.empty())
            fresh->setSha256(stored->sha256());
    }
    fresh->setFileHash(hash);
    return fresh;
}

// The attributes the file has now, where the caller read them and the stored
// record holds some to compare them with; unknown otherwise (no comparison).
FileAttributes attributesToCompare(const FileAttributes& stored, const ClassifyHints& hints)
{
    if (!stored.known || !hints.facts || !hints.facts->known)
        return FileAttributes();
    return fileAttributes(*hints.facts);
}

// The "Deleted" record a file of digests hash and sha256 now at path has
// moved from: one this scan saw vanish first, then any. A record whose SHA-256
// differs from the file's held another content and is none of them.
Record movedRecord(DataModel& store, const std::string& path, const std::string& hash, const std::string& sha256,
                   const ClassifyHints& hints)
{
    if (VanishedPaths* vanished = hints.vanishedNow) {
        for (std::string from; !(from = vanished->candidate(hash, path, sha256)).empty();) {
            Record stored{store.findFileByPath(from)};
            if (stored && stored->getStatus() == statusWord(FileStatus::Deleted) && stored->getFileHash() == hash &&
                !sha256Differs(stored->sha256(), sha256))
                return stored;
            if (store.readFailed())
                return Record();
            // Back since it was marked (and classified), or moved already.
            vanished->take(hash, from);
        }
    }
    return Record{store.findDeletedByHash(hash, path, sha256)};
}

bool sameStamp(const FileStamp& was, const FileStamp& now)
{
    return was.known && now.known && was.size == now.size && was.inode == now.inode && was.device == now.device &&
           was.modifiedNs == now.modifiedNs && was.changedNs == now.changedNs;
}

// A matching file's row keeps up with the file's look: a row stored before
// attributes, or its SHA-256, were kept takes them as they are now, reporting
// nothing, and any row takes this look's stamp (a touched file kept its
// content). Only such rows pay for a lookup and a write; the stored attributes
// of a row that has them are left for the comparison to judge. True when the
// row was written.
bool refreshMatchingRow(DataModel& store, const std::string& path, const StoredState& stored, const std::string& sha256,
                        const ClassifyHints& hints)
{
    const FileFacts* facts = hints.facts && hints.facts->known ? hints.facts : nullptr;
    const bool takeSha256 = stored.sha256.empty() && !sha256.empty();
    FileStamp now;
    bool stampDiffers = false;
    if (facts) {
        now = FileStamp{
            true, facts->size, facts->inode, facts->device, facts->modifiedNs, facts->changedNs, facts->readStartNs};
        const FileStamp& was = stored.stamp;
        stampDiffers = !sameStamp(was, now);
        // A stamp read again unchanged by a later scan becomes one a quick
        // scan may trust: the times it holds are older than this read's scan.
        stampDiffers = stampDiffers || (!stampTrusted(was) && stampTrusted(now));
    }
    const bool takeAttributes = facts && !stored.attributes.known;
    if (!takeSha256 && !takeAttributes && !stampDiffers)
        return false;
    Record record{store.findFileByPath(path)};
    if (!record)
        return false;
    if (takeAttributes)
        record->setAttributes(fileAttributes(*facts));
    if (facts)
        record->setStamp(now);
    if (takeSha256)
        record->setSha256(sha256);
    record->setStatus(statusWord(FileStatus::Match));
    store.updateFile(*record);
    return true;
}

} // namespace

bool stampTrusted(const FileStamp& stamp)
{
    if (!stamp.known || stamp.readStartNs <= 0)
        return false;
    constexpr std::int64_t granule = 2000000000; // two seconds, in nanoseconds
    const std::int64_t since = stamp.readStartNs - stamp.readStartNs % granule;
    return stamp.modifiedNs < since && stamp.changedNs < since;
}

bool unchangedSinceRead(const StoredState& stored, const FileFacts& now)
{
    if (!now.known || stored.status == statusWord(FileStatus::Deleted) || stored.sha256.empty() ||
        stored.hash.empty() || stored.hash == unreadDigest || !stored.attributes.known || !stampTrusted(stored.stamp))
        return false;
    const FileStamp seen{true, now.size, now.inode, now.device, now.modifiedNs, now.changedNs, 0};
    const FileAttributes& was = stored.attributes;
    return sameStamp(stored.stamp, seen) && was.mode == now.mode && was.uid == now.uid && was.gid == now.gid &&
           was.linkTarget == now.linkTarget;
}

Classification classifyFile(DataModel& store, const std::string& path, const std::string& hash,
                            const ClassifyHints& hints)
{
    return classifyFile(store, path, hash, std::string(), hints);
}

Classification classifyFile(DataModel& store, const std::string& path, const std::string& hash,
                            const std::string& sha256, const ClassifyHints& hints)
{
    Classification outcome;
    // The common case of every scan, asked in one lookup of digest and status:
    // the file is stored under its own path.
    std::optional<StoredState> stored = hints.stored ? std::move(*hints.stored) : store.findStateByPath(path);
    if (stored) {
        const FileAttributes now = attributesToCompare(stored->attributes, hints);
        outcome.attributeChanges = attributeChanges(stored->attributes, now);
        // Equal SHA-1 digests of different contents: a collision made on
        // purpose, which the SHA-256 tells.
        const bool collision = stored->hash == hash && sha256Differs(stored->sha256, sha256);
        const bool sameContent = stored->hash == hash && !collision;
        if (sameContent && !outcome.attributeChanges.empty()) {
            // A setuid bit, an owner or a capability given to a file whose
            // content stayed: the oldest ways to keep a foothold.
            outcome.status = FileStatus::Altered;
            store.updateFile(*alteredRecord(store, path, hash, sha256, *hints.facts));
            return outcome;
        }
        if (sameContent) {
            outcome.status = FileStatus::Match;
            // A rescan finds most records already "Match": nothing to write.
            if (!refreshMatchingRow(store, path, *stored, sha256, hints) &&
                stored->status != statusWord(FileStatus::Match))
                store.setFileStatus(path, statusWord(FileStatus::Match));
            return outcome;
        }
        outcome.status = FileStatus::Changed;
        outcome.previousHash = std::move(stored->hash);
        if (collision)
            outcome.attributeChanges.insert(outcome.attributeChanges.begin(), sha256DiffersNote);
        // New content comes with new times and permissions (and, for an
        // image, new version fields): a record that kept the first scan's
        // would show a date the file no longer has.
        const Record fresh = refreshedRecord(path, hash, sha256, outcome.previousHash, hints);
        store.updateFile(*fresh);
        return outcome;
    }

    bool speltOtherwise = false;
    if (Record spelt = caseInsensitiveFileNames ? storedRecordOf(store, path, speltOtherwise) : Record()) {
        const FileAttributes now = attributesToCompare(spelt->attributes(), hints);
        outcome.attributeChanges = attributeChanges(spelt->attributes(), now);
        const bool collision = spelt->getFileHash() == hash && sha256Differs(spelt->sha256(), sha256);
        const bool sameContent = spelt->getFileHash() == hash && !collision;
        // A file found under another spelling is Renamed, whatever else changed.
        if (sameContent && speltOtherwise)
            outcome.attributeChanges.clear();
        if (sameContent && !outcome.attributeChanges.empty()) {
            outcome.status = FileStatus::Altered;
            store.updateFile(*alteredRecord(store, spelt->getFilePath(), hash, sha256, *hints.facts));
            return outcome;
        }
        if (sameContent) {
            // The stored spelling is kept; the file is the same one.
            outcome.status = speltOtherwise ? FileStatus::Renamed : FileStatus::Match;
            outcome.previousPath = speltOtherwise ? spelt->getFilePath() : std::string();
            // A rescan finds most records already "Match": nothing to write,
            // unless the record takes the SHA-256 it lacked.
            const bool takeSha256 = spelt->sha256().empty() && !sha256.empty();
            if (spelt->getStatus() != statusWord(outcome.status) || takeSha256) {
                spelt->setStatus(statusWord(outcome.status));
                if (takeSha256)
                    spelt->setSha256(sha256);
                store.updateFile(*spelt);
            }
            return outcome;
        }
        outcome.status = FileStatus::Changed;
        outcome.previousHash = spelt->getFileHash();
        if (collision)
            outcome.attributeChanges.insert(outcome.attributeChanges.begin(), sha256DiffersNote);
        // The stored spelling is kept: it is the row's key.
        const Record fresh = refreshedRecord(spelt->getFilePath(), hash, sha256, outcome.previousHash, hints);
        store.updateFile(*fresh);
        return outcome;
    }

    // P is not stored. Where its content was last seen at a path that has since
    // vanished, the file has moved here: that record, and only that one, moves.
    if (hash != unreadDigest && hints.deletedRecordsPossible) {
        Record moved = movedRecord(store, path, hash, sha256, hints);
        if (moved && hints.excludes && hints.excludes->excludesPathOrAncestor(moved->getFilePath()))
            moved = Record();
        if (moved) {
            outcome.status = FileStatus::Renamed;
            outcome.previousPath = moved->getFilePath();
            moved->setStatus(statusWord(FileStatus::Renamed));
            moved->setFilePath(path);
            // A record stored without a SHA-256 takes the file's.
            if (moved->sha256().empty())
                moved->setSha256(sha256);
            store.updateFileAt(*moved, outcome.previousPath);
            return outcome;
        }
    }

    Record created{hints.facts ? createFileInfo(path, *hints.facts) : createFileInfo(path)};
    created->setStatus(statusWord(FileStatus::New));
    created->setFileHash(hash);
    created->setSha256(sha256);
    store.addFile(*created, hash);
    outcome.status = FileStatus::New;
    return outcome;
}
