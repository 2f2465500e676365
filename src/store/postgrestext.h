#pragma once

// What both halves of the server store need to move values through libpq: a
// result that clears itself, a cell's bytes, and the two forms a value takes on
// the way in.

#include <libpq-fe.h>

#include <memory>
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

} // namespace postgres

namespace postgres {

// Whether a store name names a server: a connection URI, "postgresql://" or
// "postgres://" in any letter case. The one reading of it for every caller,
// so that no name passes for a file in one place and for a server in another.
bool isServerName(const std::string& name);

// A server name as libpq reads it. A name with a password is never shown as
// written: the password may be in any spelling libpq accepts (user:secret@,
// ?password=, ?pass%77ord=...), and libpq's own complaint about a name it
// cannot read quotes the name. Only what libpq parsed is shown then, the
// secrets left out; a name without any is shown as written.
struct ServerName
{
    bool ok = false;
    std::string problem; // why the name cannot be used, never quoting it; empty when ok
    std::string shown;   // the parsed options as a URI, a password as "***"; the name itself when it has none
    std::string kept;    // the same without any password: connectable, may be stored
    // The secrets as parsed (the password, the SSL key's password), to keep
    // them out of any message; empty when the name holds none.
    std::vector<std::string> secrets;
    std::vector<std::pair<std::string, std::string>> options; // keyword, value: every option set
};
ServerName parseServerName(const std::string& name);

// text with every occurrence of each secret replaced by "***" (a secret shorter
// than three bytes is left alone: it would blank half a message and hide nothing).
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);

} // namespace postgres
