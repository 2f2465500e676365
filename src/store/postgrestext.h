#pragma once

// What both halves of the server store need to move values through libpq: a
// result that clears itself, a cell's bytes, and the two forms a value takes on
// the way in.

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace postgres {

struct ResultDeleter
{
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The bytes of a cell; empty for NULL.
std::string cell(const PGresult* result, int row, int column);

// A text value for a VARCHAR column: the server refuses bytes that are not
// UTF-8 and any NUL, so such a value is kept in its escaped display form.
std::string textValue(const std::string& value);

// Bytes as lowercase hex digits, two per byte: the form in which a path is
// given to the server inside a text and decoded there, no byte changed.
std::string hexText(const std::string& bytes);

// The pieces of an array literal in PostgreSQL's text form, as a multi-row
// statement takes a column: an element always quoted (no value reads as NULL
// or splits the list), a NULL, and the list in its braces.
void appendArrayElement(std::string& list, const std::string& value);
void appendNull(std::string& list);
std::string arrayLiteral(const std::string& list);

// libpq's message on one line, its blanks and line breaks folded to one space.
std::string oneLine(const char* message);
inline std::string oneLine(const std::string& message)
{
    return oneLine(message.c_str());
}

// libpq's message as it wrote it, over several lines where it had them (a
// detail or hint line after the reason): each line without its surrounding
// blanks, empty lines dropped. Folded by oneLine() to the same text as the
// message itself.
std::string messageLines(const char* message);

// A path search as a regular expression over the path's hex form
// (encode(path, 'hex') ~ expression), so that no byte of a name that is not
// UTF-8 meets the server's text functions: the paths holding search's bytes
// anywhere, as SQLite's LIKE '%search%' finds them (ASCII letters in either
// case); with glob, those the GLOB pattern matches whole or by their file name.
// nullopt when it can match nothing.
std::optional<std::string> pathSearchExpression(const std::string& search, bool glob);

} // namespace postgres
