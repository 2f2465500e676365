#include "store/storefactory.h"

#include "store/postgresdatamodel.h"
#include "store/servername.h"
#include "store/sqlitedatamodel.h"

std::unique_ptr<DataModel> createDataModel(const std::string& name, StoreMode mode, const std::string& host,
                                           const std::atomic<bool>* stop)
{
    if (name == "None")
        return nullptr;
    // Any letter case of a server's scheme goes to the server store, which
    // refuses all but libpq's lower case without showing the name: read as a
    // file, "POSTGRESQL://u:pw@h/db" would be named in a "no such file" message.
    if (postgres::isServerName(name))
        return std::make_unique<PostgresDataModel>(name, mode, host, stop);
    return std::make_unique<SQLiteDataModel>(name, mode);
}

std::string foreignDatabaseFile(const std::string& name)
{
    const SQLiteDataModel probe(name, StoreMode::ReadOnly);
    return probe.foreignFile() ? probe.errorMessage() : std::string();
}
