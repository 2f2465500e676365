#pragma once

// A fresh store of either engine, for tests that run one table of cases on
// both: an SQLite file in a temporary tree, or on the server of
// VESKA_TEST_PG_URI a host of its own, which no other case sees (or, where a
// case changes the schema, a database of its own, dropped with the object).

#include "pgserver.h"
#include "temptree.h"

#include "store/postgresdatamodel.h"
#include "store/sqlitedatamodel.h"

#include <QStringList>
#include <QUuid>

#include <memory>
#include <string>

// The engines' names, as the tests' data rows give them.
inline const QStringList storeEngines = {QStringLiteral("sqlite"), QStringLiteral("postgresql")};

class StoreEngine
{
public:
    enum class Server { OwnHost, OwnDatabase };

    // application, when given, names the store's server connections, so
    // that a test can find them on the server.
    explicit StoreEngine(const QString& engine, Server server = Server::OwnHost, const QString& application = QString())
        : sqlite(engine == QLatin1String("sqlite")), base(qgetenv("VESKA_TEST_PG_URI"))
    {
        if (sqlite) {
            if (tree.isValid())
                fileName = tree.path(QStringLiteral("store.db")).toStdString();
            else
                failure = QStringLiteral("no temporary directory");
            return;
        }
        if (base.isEmpty()) {
            failure = QStringLiteral("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
            return;
        }
        const std::string unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        hostName = "host-" + unique;
        uri = base.toStdString();
        if (server == Server::OwnDatabase) {
            database = uniqueName("veska_test_").toLower();
            const QString made = createDatabase(base, database, &failure);
            if (made.isEmpty()) {
                database.clear();
                return;
            }
            uri = made.toStdString();
        }
        if (!application.isEmpty())
            uri += (uri.find('?') == std::string::npos ? "?" : "&") + ("application_name=" + application.toStdString());
    }

    ~StoreEngine()
    {
        if (!database.isEmpty())
            dropDatabase(base, database);
    }

    StoreEngine(const StoreEngine&) = delete;
    StoreEngine& operator=(const StoreEngine&) = delete;

    bool isSqlite() const { return sqlite; }
    // Why the engine cannot run here; empty when it can.
    const QString& unavailable() const { return failure; }

    std::unique_ptr<DataModel> open(StoreMode mode = StoreMode::ReadWrite) const { return openAs(hostName, mode); }
    // On the server, the same database as another host; the SQLite file has no hosts.
    std::unique_ptr<DataModel> openAs(const std::string& host, StoreMode mode = StoreMode::ReadWrite) const
    {
        if (sqlite)
            return std::make_unique<SQLiteDataModel>(fileName, mode);
        return std::make_unique<PostgresDataModel>(uri, mode, host);
    }

    // The SQLite file, or the server's URI; and the host on the server.
    const std::string& file() const { return fileName; }
    const std::string& serverUri() const { return uri; }
    const std::string& host() const { return hostName; }

private:
    bool sqlite;
    QByteArray base;
    TempTree tree;
    QString failure;
    QString database;
    std::string fileName;
    std::string uri;
    std::string hostName;
};

// Declares stores, a StoreEngine of engine, and skips the test when it cannot run here.
#define OPEN_STORE_ENGINE(stores, ...)                                                                                 \
    StoreEngine stores(__VA_ARGS__);                                                                                   \
    if (!stores.unavailable().isEmpty())                                                                               \
        QSKIP(qPrintable(stores.unavailable()));
