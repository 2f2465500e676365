#pragma once

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Composes one SELECT, UPDATE or INSERT statement from its parts. Made on the
// caller's stack for one statement; owns the prepared statement a status query
// leaves in it. Used only by the thread using the connection at the time.
class SQLBuilder
{
public:
    SQLBuilder() = default;
    ~SQLBuilder();
    SQLBuilder(const SQLBuilder&) = delete;
    SQLBuilder& operator=(const SQLBuilder&) = delete;

    void addTable(const std::string& table, const std::string& alias);
    void addInnerJoin(const std::string& table, const std::string& alias, const std::string& condition);
    void addAndCondition(const std::string& left, const std::string& op, const std::string& right);
    void addOrCondition(const std::string& left, const std::string& op, const std::string& right);
    void addColumn(const std::string& column, const std::string& value, bool quote);
    void addColumns(const std::vector<std::string>& names, const std::vector<std::string>& values, bool quote);
    void addValues(const std::vector<std::string>& values, bool quote);

    std::string toSelect(bool clearAfter);
    std::string toUpdate(bool clearAfter);
    std::string toInsert(bool clearAfter);
    // Empties every part but the prepared statement.
    void clear();

    // The prepared status statement; the builder finalizes it.
    sqlite3_stmt* statement = nullptr;

private:
    // Appends the WHERE part and the closing ";", then clears when asked.
    std::string finish(std::string text, bool clearAfter);
    void addCondition(const char* connector, const std::string& left, const std::string& op, const std::string& right);

    std::string tables;
    std::vector<std::string> columns;
    std::vector<std::string> values;
    std::string conditions;
    std::string joins;
};

// The text as an SQL string literal: enclosed in single quotes, inner quotes doubled.
std::string quoted(const std::string& text);

using QueryRows = std::vector<std::vector<std::string>>;

// Runs the first statement of sql and collects up to maxRows rows (all when
// maxRows <= 0), NULL as the empty text. A null connection prints
// "Database id NULL!!!!" and answers nothing; other failures answer the rows
// collected so far.
QueryRows runQuery(sqlite3* connection, const std::string& sql, int maxRows);
