#include "store/servername.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>

namespace postgres {

namespace {

const char* const schemes[] = {"postgresql://", "postgres://"};

bool startsWithIgnoringCase(const std::string& text, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Every byte but the unreserved ones of a URI as %XX, so that no value can end
// its part early or read as another part.
std::string percentEncoded(const std::string& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 0x0f];
        }
    }
    return text;
}

bool isSecretKeyword(const std::string& keyword)
{
    return keyword == "password" || keyword == "sslpassword";
}

// A host the authority part can hold as it is: one name or address, not a
// socket directory and not a list.
bool plainHost(const std::string& host)
{
    return !host.empty() && host.find_first_of("/,@[]%?#") == std::string::npos;
}

bool plainPort(const std::string& port)
{
    return !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
}

// The URI of parsed options; masked: a password shown as "***", else left out.
std::string uriOf(const std::string& scheme, const std::vector<std::pair<std::string, std::string>>& options,
                  bool masked)
{
    std::string user;
    std::string host;
    std::string port;
    std::string database;
    bool hasPassword = false;
    std::string query;
    auto value = [&](const std::string& keyword) -> std::string* {
        if (keyword == "user")
            return &user;
        if (keyword == "host")
            return &host;
        if (keyword == "port")
            return &port;
        if (keyword == "dbname")
            return &database;
        return nullptr;
    };
    for (const auto& [keyword, text] : options) {
        if (std::string* slot = value(keyword))
            *slot = text;
    }
    const bool hostInAuthority = plainHost(host) && (port.empty() || plainPort(port));
    for (const auto& [keyword, text] : options) {
        if (keyword == "password")
            hasPassword = true;
        if (keyword == "user" || keyword == "dbname" || (hostInAuthority && (keyword == "host" || keyword == "port")))
            continue;
        if (isSecretKeyword(keyword)) {
            if (!masked)
                continue;
            if (keyword == "password")
                continue; // shown in the authority part
        }
        query += query.empty() ? "?" : "&";
        query += percentEncoded(keyword) + "=" + (isSecretKeyword(keyword) ? std::string("***") : percentEncoded(text));
    }
    std::string uri = scheme;
    if (!user.empty() || (masked && hasPassword)) {
        uri += percentEncoded(user);
        if (masked && hasPassword)
            uri += ":***";
        uri += "@";
    }
    if (hostInAuthority) {
        uri += host.find(':') != std::string::npos ? "[" + host + "]" : host;
        if (!port.empty())
            uri += ":" + port;
    }
    if (!database.empty())
        uri += "/" + percentEncoded(database);
    return uri + query;
}

} // namespace

bool isServerName(const std::string& name)
{
    for (const char* scheme : schemes) {
        if (startsWithIgnoringCase(name, scheme))
            return true;
    }
    return false;
}

ServerName parseServerName(const std::string& name)
{
    ServerName parsed;
    const char* scheme = nullptr;
    for (const char* candidate : schemes) {
        if (!scheme && name.rfind(candidate, 0) == 0)
            scheme = candidate;
    }
    if (!isServerName(name)) {
        parsed.problem = "not a server URI (postgresql://...)";
        return parsed;
    }
    // libpq takes its schemes in lower case only; any other spelling would be
    // read as a database name and sent, password and all, to the default server.
    if (!scheme) {
        parsed.problem = "the server URI must begin with postgresql:// or postgres:// in lower case "
                         "(the URI is not shown: it may hold a password)";
        return parsed;
    }
    // libpq ends the user part at the first '@': a password typed with a raw
    // '@' in it would be read in part as the host or the database, and shown.
    if (std::count(name.begin(), name.end(), '@') > 1) {
        parsed.problem = "the server URI holds more than one '@' (a password with '@', '/' or '%' in it must be "
                         "percent-encoded; the URI is not shown: it may hold a password)";
        return parsed;
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(name.c_str(), &error);
    // libpq's reason quotes the part it could not read, which may be the password.
    PQfreemem(error);
    if (!options) {
        parsed.problem = "the server URI cannot be parsed (not shown: it may hold a password)";
        return parsed;
    }
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        parsed.options.emplace_back(option->keyword, option->val);
        if (isSecretKeyword(option->keyword) && option->val[0] != '\0')
            parsed.secrets.emplace_back(option->val);
    }
    PQconninfoFree(options);
    parsed.ok = true;
    // Without a secret in libpq's reading, the name holds none in any
    // spelling: it is shown as it was written.
    parsed.shown = parsed.secrets.empty() ? name : uriOf(scheme, parsed.options, true);
    parsed.kept = parsed.secrets.empty() ? name : uriOf(scheme, parsed.options, false);
    return parsed;
}

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets)
{
    for (const std::string& secret : secrets) {
        if (secret.size() < 3)
            continue;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

std::string shownName(const std::string& name)
{
    if (!isServerName(name))
        return name;
    const ServerName parsed = parseServerName(name);
    return parsed.ok ? parsed.shown : std::string("(a server URI, not shown)");
}

} // namespace postgres
