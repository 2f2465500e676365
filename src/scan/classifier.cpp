#include "scan/classifier.h"

#include "fileinfo/filefacts.h"
#include "fileinfo/fileinfo.h"
#include "scan/excluderules.h"
#include "store/datamodel.h"

#include <algorithm>
#include <memory>

const char* const unreadDigest = "0000000000000000000000000000000000000000";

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

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// The record of the file at path as it is now, with digest hash, status
// "Changed" and previousHash as its previous digest.
Record refreshedRecord(const std::string& path, const std::string& hash, const std::string& previousHash,
                       const ClassifyHints& hints)
{
    Record fresh{hints.facts ? createFileInfo(path, *hints.facts) : createFileInfo(path)};
    fresh->setStatus(statusWord(FileStatus::Changed));
    // setFileHash keeps the digest it replaces as the previous one.
    fresh->setFileHash(previousHash);
    fresh->setFileHash(hash);
    return fresh;
}

// The record of the file at path as it is now, its content unchanged (digest
// hash, previous digest as stored) but its attributes not: status "Altered".
Record alteredRecord(DataModel& store, const std::string& path, const std::string& hash, const FileFacts& facts)
{
    Record fresh{createFileInfo(path, facts)};
    fresh->setStatus(statusWord(FileStatus::Altered));
    // The previous digest tells of the last content change; an attribute
    // change leaves it as it was.
    if (const Record stored{store.findFileByPath(path)}) {
        if (const std::string& previous = stored->valueAt(FileInfo::PreviousHashKey); !previous.empty())
            fresh->setFileHash(previous);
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

// The "Deleted" record a file of digest hash now at path has moved from: one
// this scan saw vanish first, then any.
Record movedRecord(DataModel& store, const std::string& path, const std::string& hash, const ClassifyHints& hints)
{
    if (VanishedPaths* vanished = hints.vanishedNow) {
        for (std::string from; !(from = vanished->candidate(hash, path)).empty();) {
            Record stored{store.findFileByPath(from)};
            if (stored && stored->getStatus() == statusWord(FileStatus::Deleted) && stored->getFileHash() == hash)
                return stored;
            if (store.readFailed())
                return Record();
            // Back since it was marked (and classified), or moved already.
            vanished->take(hash, from);
        }
    }
    return Record{store.findDeletedByHash(hash, path)};
}

// A matching file's row keeps up with the file's look: a row stored before
// attributes were kept takes them as they are now, reporting nothing, and any
// row takes this look's stamp (a touched file kept its content). Only such
// rows pay for a lookup and a write; the stored attributes of a row that has
// them are left for the comparison to judge. True when the row was written.
bool refreshMatchingRow(DataModel& store, const std::string& path, const StoredState& stored,
                        const ClassifyHints& hints)
{
    const FileFacts* facts = hints.facts;
    if (!facts || !facts->known)
        return false;
    const FileStamp now{true, facts->size, facts->inode, facts->device, facts->modifiedNs, facts->changedNs};
    const FileStamp& was = stored.stamp;
    const bool stampDiffers = !was.known || was.size != now.size || was.inode != now.inode ||
                              was.device != now.device || was.modifiedNs != now.modifiedNs ||
                              was.changedNs != now.changedNs;
    if (stored.attributes.known && !stampDiffers)
        return false;
    Record record{store.findFileByPath(path)};
    if (!record)
        return false;
    if (!stored.attributes.known)
        record->setAttributes(fileAttributes(*facts));
    record->setStamp(now);
    record->setStatus(statusWord(FileStatus::Match));
    store.updateFile(*record);
    return true;
}

} // namespace

void VanishedPaths::add(const std::string& hash, const std::string& path)
{
    byHash[hash].push_back(path);
}

std::string VanishedPaths::candidate(const std::string& hash, const std::string& path) const
{
    const auto found = byHash.find(hash);
    if (found == byHash.end())
        return std::string();
    const std::string name = fileNameOf(path);
    const std::string* best = nullptr;
    bool bestSameName = false;
    for (const std::string& from : found->second) {
        if (from == path)
            continue;
        const bool sameName = fileNameOf(from) == name;
        if (!best || (sameName && !bestSameName) || (sameName == bestSameName && from < *best)) {
            best = &from;
            bestSameName = sameName;
        }
    }
    return best ? *best : std::string();
}

bool VanishedPaths::take(const std::string& hash, const std::string& path)
{
    const auto found = byHash.find(hash);
    if (found == byHash.end())
        return false;
    std::vector<std::string>& paths = found->second;
    const auto at = std::find(paths.begin(), paths.end(), path);
    if (at == paths.end())
        return false;
    paths.erase(at);
    if (paths.empty())
        byHash.erase(found);
    return true;
}

Classification classifyFile(DataModel& store, const std::string& path, const std::string& hash,
                            const ClassifyHints& hints)
{
    Classification outcome;
    // The common case of every scan, asked in one lookup of digest and status:
    // the file is stored under its own path.
    if (std::optional<StoredState> stored = store.findStateByPath(path)) {
        const FileAttributes now = attributesToCompare(stored->attributes, hints);
        outcome.attributeChanges = attributeChanges(stored->attributes, now);
        if (stored->hash == hash && !outcome.attributeChanges.empty()) {
            // A setuid bit, an owner or a capability given to a file whose
            // content stayed: the oldest ways to keep a foothold.
            outcome.status = FileStatus::Altered;
            store.updateFile(*alteredRecord(store, path, hash, *hints.facts));
            return outcome;
        }
        if (stored->hash == hash) {
            outcome.status = FileStatus::Match;
            // A rescan finds most records already "Match": nothing to write.
            if (!refreshMatchingRow(store, path, *stored, hints) && stored->status != statusWord(FileStatus::Match))
                store.setFileStatus(path, statusWord(FileStatus::Match));
            return outcome;
        }
        outcome.status = FileStatus::Changed;
        outcome.previousHash = std::move(stored->hash);
        // New content comes with new times and permissions (and, for an
        // image, new version fields): a record that kept the first scan's
        // would show a date the file no longer has.
        const Record fresh = refreshedRecord(path, hash, outcome.previousHash, hints);
        store.updateFile(*fresh);
        return outcome;
    }

    bool speltOtherwise = false;
    if (Record stored = caseInsensitiveFileNames ? storedRecordOf(store, path, speltOtherwise) : Record()) {
        const FileAttributes now = attributesToCompare(stored->attributes(), hints);
        outcome.attributeChanges = attributeChanges(stored->attributes(), now);
        // A file found under another spelling is Renamed, whatever else changed.
        if (stored->getFileHash() == hash && speltOtherwise)
            outcome.attributeChanges.clear();
        if (stored->getFileHash() == hash && !outcome.attributeChanges.empty()) {
            outcome.status = FileStatus::Altered;
            store.updateFile(*alteredRecord(store, stored->getFilePath(), hash, *hints.facts));
            return outcome;
        }
        if (stored->getFileHash() == hash) {
            // The stored spelling is kept; the file is the same one.
            outcome.status = speltOtherwise ? FileStatus::Renamed : FileStatus::Match;
            outcome.previousPath = speltOtherwise ? stored->getFilePath() : std::string();
            // A rescan finds most records already "Match": nothing to write.
            if (stored->getStatus() != statusWord(outcome.status)) {
                stored->setStatus(statusWord(outcome.status));
                store.updateFile(*stored);
            }
            return outcome;
        }
        outcome.status = FileStatus::Changed;
        outcome.previousHash = stored->getFileHash();
        // The stored spelling is kept: it is the row's key.
        const Record fresh = refreshedRecord(stored->getFilePath(), hash, outcome.previousHash, hints);
        store.updateFile(*fresh);
        return outcome;
    }

    // P is not stored. Where its content was last seen at a path that has since
    // vanished, the file has moved here: that record, and only that one, moves.
    if (hash != unreadDigest && hints.deletedRecordsPossible) {
        Record moved = movedRecord(store, path, hash, hints);
        if (moved && hints.excludes && hints.excludes->excludesPathOrAncestor(moved->getFilePath()))
            moved = Record();
        if (moved) {
            outcome.status = FileStatus::Renamed;
            outcome.previousPath = moved->getFilePath();
            moved->setStatus(statusWord(FileStatus::Renamed));
            moved->setFilePath(path);
            store.updateFileAt(*moved, outcome.previousPath);
            return outcome;
        }
    }

    Record created{hints.facts ? createFileInfo(path, *hints.facts) : createFileInfo(path)};
    created->setStatus(statusWord(FileStatus::New));
    created->setFileHash(hash);
    store.addFile(*created, hash);
    outcome.status = FileStatus::New;
    return outcome;
}
