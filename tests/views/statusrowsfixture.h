#pragma once

// A small baseline database for the File Status table tests: records written
// with a connection of the test's own (so a path may hold any bytes, a status
// any text), then opened through the store as the window opens it.

#include "store/datamodel.h"
#include "store/storefactory.h"
#include "storedfile.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

class StatusRowsFixture
{
public:
    StatusRowsFixture() : file(QFile::encodeName(dir.filePath(QStringLiteral("rows.db"))).toStdString())
    {
        createDataModel(file); // the schema, indexes and journal of a new database
    }

    bool isValid() const { return dir.isValid(); }
    const std::string& fileName() const { return file; }

    bool write(const std::vector<StoredFile>& files)
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return false;
        }
        bool ok = sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (const StoredFile& f : files) {
            sqlite3_int64 hashId = 0;
            ok = ok && run(db, "SELECT id FROM hashes WHERE hash = ?1;", {f.hash}, &hashId);
            if (ok && hashId == 0) {
                ok = run(db, "INSERT INTO hashes (hash) VALUES (?1);", {f.hash});
                hashId = sqlite3_last_insert_rowid(db);
            }
            ok = ok && run(db,
                           "INSERT INTO files (FilePath, FileHash, Status, LastUpdateTime, PreviousHash, InternalName)"
                           " VALUES (?1, " +
                               std::to_string(hashId) + ", ?2, ?3, ?4, ?5);",
                           {f.path, f.status, f.modified, f.previousHash, f.internalName});
        }
        ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    std::unique_ptr<DataModel> open(StoreMode mode = StoreMode::ReadWrite) const { return createDataModel(file, mode); }

private:
    // Runs one statement with texts bound as blobs-in-text (any bytes); the
    // first column of a row, if any, lands in *first.
    static bool run(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts,
                    sqlite3_int64* first = nullptr)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return false;
        for (std::size_t i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].data(), static_cast<int>(texts[i].size()),
                              SQLITE_TRANSIENT);
        int result = sqlite3_step(statement);
        if (result == SQLITE_ROW && first)
            *first = sqlite3_column_int64(statement, 0);
        while (result == SQLITE_ROW)
            result = sqlite3_step(statement);
        sqlite3_finalize(statement);
        return result == SQLITE_DONE;
    }

    QTemporaryDir dir; // before file, which names a file in it
    std::string file;
};
