// The SQLite store's baseline set (schema version 7): one row per root,
// pattern and walk option, in the order given.

#include "store/sqlitedatamodel.h"

#include <sqlite3.h>

#include <cstring>

bool SQLiteDataModel::hasBaselineSetTable()
{
    if (baselineTable < 0) {
        Statement table(connection,
                        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = 'baselineset';");
        baselineTable = table && table.step() == SQLITE_ROW ? 1 : 0;
    }
    return baselineTable == 1;
}

std::optional<BaselineSet> SQLiteDataModel::baselineSet()
{
    // A database older than the set (read as it is) has none stored.
    if (!connection || !hasBaselineSetTable())
        return std::nullopt;
    Statement rows(connection, "SELECT kind, value FROM baselineset ORDER BY position;");
    if (!rows) {
        fail("SELECT kind, value FROM baselineset", false);
        return std::nullopt;
    }
    BaselineSet set;
    bool any = false;
    int result = SQLITE_ROW;
    while ((result = rows.step()) == SQLITE_ROW) {
        any = true;
        const std::string kind = rows.columnText(0);
        // A path is bytes: read as a blob, no byte changed and no NUL cut short.
        const void* bytes = sqlite3_column_blob(rows.get(), 1);
        const int size = sqlite3_column_bytes(rows.get(), 1);
        addBaselineSetRow(set, kind, bytes ? std::string(static_cast<const char*>(bytes), size) : std::string());
    }
    if (result != SQLITE_DONE) {
        fail("SELECT kind, value FROM baselineset", false);
        return std::nullopt;
    }
    if (!any)
        return std::nullopt;
    return set;
}

void SQLiteDataModel::setBaselineSet(const BaselineSet& set)
{
    // A write that fails half-way must not leave half a set to be committed
    // with the scan's other writes: the set before stays whole instead.
    if (connection && !readOnly &&
        sqlite3_exec(connection, "SAVEPOINT baselineset;", nullptr, nullptr, nullptr) == SQLITE_OK) {
        writeBaselineSet(set);
        if (writeFailure)
            sqlite3_exec(connection, "ROLLBACK TO baselineset;", nullptr, nullptr, nullptr);
        sqlite3_exec(connection, "RELEASE baselineset;", nullptr, nullptr, nullptr);
        return;
    }
    if (connection && !readOnly) {
        fail("SAVEPOINT baselineset", true);
        return;
    }
    writeBaselineSet(set);
}

void SQLiteDataModel::writeBaselineSet(const BaselineSet& set)
{
    if (!connection || readOnly) {
        writeFailure = true;
        lastError = "the database is read-only";
        return;
    }
    Statement clear(connection, "DELETE FROM baselineset;");
    if (!clear || clear.step() != SQLITE_DONE) {
        fail("DELETE FROM baselineset", true);
        return;
    }
    const char* insertText = "INSERT INTO baselineset (position, kind, value) VALUES (?1, ?2, ?3);";
    Statement insert(connection, insertText);
    if (!insert) {
        fail(insertText, true);
        return;
    }
    std::int64_t position = 0;
    for (const BaselineSetRow& row : baselineSetRows(set)) {
        insert.reset();
        insert.bindInt64(1, ++position);
        sqlite3_bind_text(insert.get(), 2, row.kind, -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert.get(), 3, row.value.data(), static_cast<int>(row.value.size()), SQLITE_TRANSIENT);
        if (insert.step() != SQLITE_DONE) {
            fail(insertText, true);
            return;
        }
    }
}
