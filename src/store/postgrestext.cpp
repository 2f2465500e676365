#include "store/postgrestext.h"

#include "fileinfo/filename.h"

#include <algorithm>
#include <cstring>

namespace postgres {

namespace {

// The blanks both readings of a message fold or trim, so that they agree.
bool isBlank(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

} // namespace

std::string cell(const PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return std::string();
    return std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
}

std::string textValue(const std::string& value)
{
    if (std::memchr(value.data(), 0, value.size()) == nullptr && isValidUtf8(value))
        return value;
    return displayPath(value);
}

std::string hexText(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// One element of an array literal in PostgreSQL's text form: always quoted, so
// that no value reads as NULL or splits the list; '"' and '\\' escaped.
void appendArrayElement(std::string& list, const std::string& value)
{
    if (!list.empty())
        list += ',';
    list += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\')
            list += '\\';
        list += c;
    }
    list += '"';
}

void appendNull(std::string& list)
{
    if (!list.empty())
        list += ',';
    list += "NULL";
}

std::string arrayLiteral(const std::string& list)
{
    return "{" + list + "}";
}
// libpq's message on one line, without its "ERROR:" or "FATAL:" prefix doubled blanks.
std::string oneLine(const char* message)
{
    std::string text;
    bool blank = false;
    for (const char* c = message ? message : ""; *c; ++c) {
        if (isBlank(*c)) {
            blank = !text.empty();
            continue;
        }
        if (blank)
            text += ' ';
        blank = false;
        text += *c;
    }
    return text.empty() ? std::string("unknown server error") : text;
}

std::string messageLines(const char* message)
{
    std::string text;
    const char* c = message ? message : "";
    while (*c) {
        const char* end = std::strchr(c, '\n');
        if (!end)
            end = c + std::strlen(c);
        const char* first = c;
        const char* last = end;
        while (first < last && isBlank(*first))
            ++first;
        while (last > first && isBlank(last[-1]))
            --last;
        if (last > first) {
            if (!text.empty())
                text += '\n';
            text.append(first, last);
        }
        c = *end ? end + 1 : end;
    }
    return text.empty() ? std::string("unknown server error") : text;
}

} // namespace postgres
