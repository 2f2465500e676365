#pragma once

// The one reading of a server's name, for the factory, the window and the
// command line alike.

#include <string>
#include <utility>
#include <vector>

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

// The name as it may be shown: a name that is not a server's as it is; a
// server's rebuilt from what libpq parsed, a password as "***"; a server name
// libpq cannot parse is not shown at all.
std::string shownName(const std::string& name);

// text with every occurrence of each secret replaced by "***" (a secret shorter
// than three bytes is left alone: it would blank half a message and hide nothing).
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);

} // namespace postgres
