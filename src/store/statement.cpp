/*
 * Owns one SQLite prepared statement and carries it through its cycle: bind parameters, step, read
 * the columns of the current row, reset, run again. Each call passes straight to the SQLite
 * handle, and step() returns SQLite's own result code, so the caller tells a row from the end or
 * an error. Parameters count from 1, columns from 0.
 */
#include "store/statement.h"

#include <utility>

Statement::Statement(sqlite3* connection, const std::string& sql)
{
    if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &handle, nullptr) != SQLITE_OK) {
        sqlite3_finalize(handle);
        handle = nullptr;
    }
}

Statement::~Statement()
{
    sqlite3_finalize(handle);
}

Statement::Statement(Statement&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this test a self-move would finalize the handle and then keep the dead pointer.
    if (this != &other) {
        sqlite3_finalize(handle);
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

void Statement::bindTexts(const std::vector<std::string>& texts)
{
    // SQLite refuses to bind on a statement that has been stepped and not reset.
    reset();
    for (std::size_t i = 0; i < texts.size(); ++i)
        bindText(static_cast<int>(i) + 1, texts[i]);
}

void Statement::bindText(int index, const std::string& text)
{
    // SQLITE_TRANSIENT: the statement keeps its own copy, so the caller's string
    // may go away before the step.
    sqlite3_bind_text(handle, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bindView(int index, const std::string& text)
{
    sqlite3_bind_text(handle, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void Statement::clearBindings()
{
    sqlite3_clear_bindings(handle);
}

void Statement::bindInt64(int index, sqlite3_int64 value)
{
    sqlite3_bind_int64(handle, index, value);
}

void Statement::reset()
{
    sqlite3_reset(handle);
}

int Statement::step()
{
    return sqlite3_step(handle);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(handle);
}

std::string Statement::columnText(int column) const
{
    // Read the text before its length: this call may convert the value to UTF-8, and
    // sqlite3_column_bytes then counts that form. NULL comes back as an empty string.
    const unsigned char* text = sqlite3_column_text(handle, column);
    if (!text)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(handle, column)));
}

std::vector<std::string> Statement::rowTexts(int count) const
{
    std::vector<std::string> row;
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        row.push_back(columnText(i));
    return row;
}
