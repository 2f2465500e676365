/*
 * Collects the parts of one SQL statement as plain text and joins them on request, and runs
 * finished SQL text through SQLite. The add calls append to shared lists and strings in call
 * order; a toSelect, toUpdate or toInsert call then reads them, and clears them for the next
 * statement when asked. Names, operators and unquoted values go in verbatim, so a caller must
 * quote a literal value or pass a parameter mark such as ?.
 */
#include "store/sqlbuilder.h"

#include "store/datamodel.h"
#include "store/statement.h"

#include <sqlite3.h>

namespace {

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += ',';
        text += parts[i];
    }
    return text;
}

} // namespace

SQLBuilder::~SQLBuilder()
{
    // Finalizing a null pointer does nothing, so a builder that never held a prepared statement
    // needs no check.
    sqlite3_finalize(statement);
}

void SQLBuilder::addTable(const std::string& table, const std::string& alias)
{
    if (!tables.empty())
        tables += ',';
    tables += table;
    if (!alias.empty())
        tables += ' ' + alias;
}

// The alias must not be empty, because AS is written regardless; a join without a table or
// condition is dropped silently.
void SQLBuilder::addInnerJoin(const std::string& table, const std::string& alias, const std::string& condition)
{
    if (table.empty() || condition.empty())
        return;
    joins += " INNER JOIN " + table + " AS " + alias + " ON " + condition;
}

void SQLBuilder::addCondition(const char* connector, const std::string& left, const std::string& op,
                              const std::string& right)
{
    // The first condition drops its connector. No parentheses are added, so in a mix AND binds
    // tighter than OR: a, OR b, AND c reads as a OR (b AND c).
    if (!conditions.empty())
        conditions += connector;
    conditions += left;
    conditions += op;
    conditions += right;
}

void SQLBuilder::addAndCondition(const std::string& left, const std::string& op, const std::string& right)
{
    addCondition(" AND ", left, op, right);
}

void SQLBuilder::addOrCondition(const std::string& left, const std::string& op, const std::string& right)
{
    addCondition(" OR ", left, op, right);
}

// A column added for a SELECT still stores its value, which toSelect ignores; toUpdate and
// toInsert match columns to values by position.
void SQLBuilder::addColumn(const std::string& column, const std::string& value, bool quote)
{
    columns.push_back(column);
    values.push_back(quote ? quoted(value) : value);
}

void SQLBuilder::addColumns(const std::vector<std::string>& names, const std::vector<std::string>& newValues,
                            bool quote)
{
    columns.insert(columns.end(), names.begin(), names.end());
    addValues(newValues, quote);
}

void SQLBuilder::addValues(const std::vector<std::string>& newValues, bool quote)
{
    for (const std::string& value : newValues)
        values.push_back(quote ? quoted(value) : value);
}

std::string SQLBuilder::toSelect(bool clearAfter)
{
    std::string text = "SELECT ";
    text += columns.empty() ? std::string("*") : joined(columns);
    text += " FROM " + tables + joins;
    if (!conditions.empty())
        text += " WHERE " + conditions;
    text += ';';
    if (clearAfter)
        clear();
    return text;
}

std::string SQLBuilder::toUpdate(bool clearAfter)
{
    std::string text = "UPDATE " + tables + " SET ";
    // Mismatched lists write no assignments: the statement then fails when run
    // instead of pairing a column with the wrong value.
    if (!columns.empty() && columns.size() == values.size()) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                text += ',';
            text += columns[i] + '=' + values[i];
        }
    }
    // Without a condition the statement updates every row of the table.
    if (!conditions.empty())
        text += " WHERE " + conditions;
    text += ';';
    if (clearAfter)
        clear();
    return text;
}

std::string SQLBuilder::toInsert(bool clearAfter)
{
    std::string text = "INSERT INTO " + tables;
    if (!columns.empty())
        text += " (" + joined(columns) + ") ";
    if (!values.empty())
        text += " VALUES (" + joined(values) + ") ";
    if (!conditions.empty())
        text += " WHERE " + conditions;
    text += ';';
    if (clearAfter)
        clear();
    return text;
}

void SQLBuilder::clear()
{
    tables.clear();
    columns.clear();
    values.clear();
    conditions.clear();
    joins.clear();
}

std::string quoted(const std::string& text)
{
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '\'';
    for (char c : text) {
        // Doubling keeps an inner quote from ending the literal: it's becomes 'it''s'.
        if (c == '\'')
            literal += '\'';
        literal += c;
    }
    literal += '\'';
    return literal;
}

QueryRows runQuery(sqlite3* connection, const std::string& sql, int maxRows)
{
    QueryRows rows;
    if (!connection) {
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "Database id NULL!!!!\n");
        return rows;
    }
    Statement statement(connection, sql);
    if (!statement)
        return rows;
    const int columnCount = statement.columnCount();
    while (statement.step() == SQLITE_ROW) {
        rows.push_back(statement.rowTexts(columnCount));
        // Checked after the row is stored, so a limit of 1 steps once and returns one row; zero or
        // less never stops the loop.
        if (maxRows > 0 && rows.size() == static_cast<std::size_t>(maxRows))
            break;
    }
    return rows;
}
