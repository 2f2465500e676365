#pragma once

// What both halves of the server store need to move values through libpq: a
// result that clears itself, a cell's bytes, and the two forms a value takes on
// the way in.

#include <libpq-fe.h>

#include <memory>
#include <string>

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

} // namespace postgres
