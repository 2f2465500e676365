#include "scan/classifier.h"

#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"

#include <memory>
#include <vector>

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

// Owns the records a classification obtains, so that every early return discards them.
using Record = std::unique_ptr<FileInfo>;

bool sameUpToAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// "a.txt" and "A.txt" are one file only where the platform's names ignore case;
// elsewhere treating them as one would leave the second file never recorded.
constexpr bool caseInsensitiveFileNames =
#if defined(_WIN32) || defined(__APPLE__)
    true;
#else
    false;
#endif

// A record for P that is new to the store, or, when P is already stored under
// another digest, that stored record turned "Changed".
FileStatus recordUnmatched(DataModel& store, const std::string& path, const std::string& hash)
{
    if (Record stored{store.findFileByPath(path)}) {
        stored->setStatus(statusWord(FileStatus::Changed));
        stored->setFileHash(hash);
        store.updateFile(stored.get());
        return FileStatus::Changed;
    }
    Record created{createFileInfo(path)};
    created->setStatus(statusWord(FileStatus::New));
    created->setFileHash(hash);
    store.addFile(created.get(), hash);
    return FileStatus::New;
}

} // namespace

FileStatus classifyFile(DataModel& store, const std::string& path, const std::string& hash)
{
    // Records whose examination could only write back what is stored are left
    // out by the store; the rules below treat the rest exactly as they come.
    bool anyStored = false;
    std::vector<Record> sameContent;
    for (FileInfo* record : store.findFilesToClassify(hash, path, caseInsensitiveFileNames, anyStored))
        sameContent.emplace_back(record);
    if (!anyStored)
        return recordUnmatched(store, path, hash);

    // Every record with this content is examined; one scanned file may update several.
    bool handled = false;
    bool matched = false;
    bool renamed = false;
    for (Record& r : sameContent) {
        const std::string storedPath = r->getFilePath();
        if (storedPath == path) {
            // The common case of a rescan: a record already "Match" would be
            // written back unchanged, so the write is skipped.
            if (r->getStatus() != statusWord(FileStatus::Match)) {
                r->setStatus(statusWord(FileStatus::Match));
                store.updateFile(r.get());
            }
            handled = matched = true;
        } else if (caseInsensitiveFileNames && sameUpToAsciiCase(storedPath, path)) {
            r->setStatus(statusWord(FileStatus::Renamed));
            store.updateFile(r.get());
            handled = renamed = true;
        } else if (r->getStatus() == statusWord(FileStatus::Deleted)) {
            // The file has moved to P: the row found under its old path moves with it.
            r->setStatus(statusWord(FileStatus::Renamed));
            r->setFilePath(path);
            store.updateFileAt(r.get(), storedPath);
            handled = renamed = true;
        } else {
            // A live record elsewhere holds the same content.
            Record other{store.findFileByPath(storedPath)};
            if (!other) {
                Record created{createFileInfo(storedPath)};
                created->setStatus(statusWord(FileStatus::New));
                created->setFileHash(hash);
                store.addFile(created.get(), hash);
                handled = true;
            } else if (r->getFileHash() == other->getFileHash()) {
                if (r->getStatus() != statusWord(FileStatus::New)) {
                    r->setStatus(statusWord(FileStatus::Match));
                    store.updateFile(r.get());
                }
            } else {
                r->setStatus(statusWord(FileStatus::Changed));
                r->setFileHash(hash);
                store.updateFile(r.get());
            }
        }
    }
    if (!handled)
        return recordUnmatched(store, path, hash);
    if (renamed)
        return FileStatus::Renamed;
    return matched ? FileStatus::Match : FileStatus::New;
}
