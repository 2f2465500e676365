#include "store/postgrestext.h"

#include "fileinfo/filename.h"

#include <cstring>

namespace postgres {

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

} // namespace postgres
