#include "scan/classifier.h"

#include "fileinfo/filefacts.h"
#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"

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
        stored.reset(store.findFileByPathIgnoringCase(path));
        speltOtherwise = stored != nullptr;
    }
    return stored;
}

} // namespace

Classification classifyFile(DataModel& store, const std::string& path, const std::string& hash,
                            const ClassifyHints& hints)
{
    Classification outcome;
    // The common case of every scan, asked in one lookup of digest and status:
    // the file is stored under its own path.
    std::string storedHash;
    std::string storedStatus;
    if (store.findStateByPath(path, storedHash, storedStatus)) {
        if (storedHash == hash) {
            outcome.status = FileStatus::Match;
            // A rescan finds most records already "Match": nothing to write.
            if (storedStatus != statusWord(FileStatus::Match))
                store.setFileStatus(path, statusWord(FileStatus::Match));
            return outcome;
        }
        outcome.status = FileStatus::Changed;
        outcome.previousHash = std::move(storedHash);
        store.setChangedContent(path, hash, outcome.previousHash);
        return outcome;
    }

    bool speltOtherwise = false;
    if (Record stored = caseInsensitiveFileNames ? storedRecordOf(store, path, speltOtherwise) : Record()) {
        if (stored->getFileHash() == hash) {
            // The stored spelling is kept; the file is the same one.
            outcome.status = speltOtherwise ? FileStatus::Renamed : FileStatus::Match;
            outcome.previousPath = speltOtherwise ? stored->getFilePath() : std::string();
            // A rescan finds most records already "Match": nothing to write.
            if (stored->getStatus() != statusWord(outcome.status)) {
                stored->setStatus(statusWord(outcome.status));
                store.updateFile(stored.get());
            }
            return outcome;
        }
        outcome.status = FileStatus::Changed;
        outcome.previousHash = stored->getFileHash();
        stored->setStatus(statusWord(FileStatus::Changed));
        stored->setFileHash(hash);
        store.updateFile(stored.get());
        return outcome;
    }

    // P is not stored. Where its content was last seen at a path that has since
    // vanished, the file has moved here: that record, and only that one, moves.
    if (hash != unreadDigest && hints.deletedRecordsPossible) {
        if (Record moved{store.findDeletedByHash(hash, path)}) {
            outcome.status = FileStatus::Renamed;
            outcome.previousPath = moved->getFilePath();
            moved->setStatus(statusWord(FileStatus::Renamed));
            moved->setFilePath(path);
            store.updateFileAt(moved.get(), outcome.previousPath);
            return outcome;
        }
    }

    Record created{hints.facts ? createFileInfo(path, *hints.facts) : createFileInfo(path)};
    created->setStatus(statusWord(FileStatus::New));
    created->setFileHash(hash);
    store.addFile(created.get(), hash);
    outcome.status = FileStatus::New;
    return outcome;
}
