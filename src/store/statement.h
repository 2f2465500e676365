#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

// A prepared statement that finalizes itself. Used only by the thread using its
// connection at the time.
class Statement
{
public:
    Statement() = default;
    // Compiles the first statement of sql; check with operator bool.
    Statement(sqlite3* connection, const std::string& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return handle != nullptr; }
    sqlite3_stmt* get() const { return handle; }

    // Binds texts to the parameters 1..n in order (after resetting the statement).
    void bindTexts(const std::vector<std::string>& texts);
    void bindText(int index, const std::string& text);
    // Binds text without a copy: it must stay alive and unchanged until the
    // statement has run and clearBindings() was called.
    void bindView(int index, const std::string& text);
    void clearBindings();
    void bindInt64(int index, sqlite3_int64 value);
    // Resets the statement so it can run again; bindings are kept until rebound.
    void reset();

    int step();
    int columnCount() const;
    std::string columnText(int column) const;
    std::vector<std::string> rowTexts(int columnCount) const;

private:
    sqlite3_stmt* handle = nullptr;
};
