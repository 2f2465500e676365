#include "store/datamodel.h"

#include "fileinfo/fileinfo.h"

#include <memory>

std::optional<StoredState> DataModel::findStateByPath(const std::string& path)
{
    const std::unique_ptr<FileInfo> stored(findFileByPath(path));
    if (!stored)
        return std::nullopt;
    return StoredState{stored->getFileHash(), stored->getStatus()};
}

void DataModel::setChangedContent(const std::string& path, const std::string& hash, const std::string& previousHash)
{
    const std::unique_ptr<FileInfo> stored(findFileByPath(path));
    if (!stored)
        return;
    // The stored digest is the previous one: setFileHash keeps it as such.
    (void)previousHash;
    stored->setStatus("Changed");
    stored->setFileHash(hash);
    updateFile(*stored);
}

bool DataModel::visitLiveRecords(const std::function<bool(const std::string& path, const std::string& hash)>& visit)
{
    for (const std::string& path : getFilePaths()) {
        const std::unique_ptr<FileInfo> stored(findFileByPath(path));
        if (stored && stored->getStatus() != "Deleted" && !visit(path, stored->getFileHash()))
            break;
    }
    return !readFailed();
}

bool DataModel::hasDeletedRecords()
{
    // Without a cheaper way to ask, assume there may be: the answer only saves work.
    return true;
}

bool DataModel::statusListing(SQLBuilder& builder, const std::vector<std::string>& statuses)
{
    // A store without an ordered form answers in its own order; callers that
    // need the path order must sort.
    return statusQuery(builder, statuses);
}
