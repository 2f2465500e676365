/*
 * Appends JSON strings and members to a caller's buffer. A value that is not valid UTF-8 goes
 * through displayPath before it is quoted, because appendJsonString copies bytes from 0x80 up
 * unchanged, C1 controls aside.
 */
#include "fileinfo/jsontext.h"

#include "fileinfo/filename.h"

#include <cstdio>

namespace {

void appendUnicodeEscape(std::string& out, unsigned char c)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", c);
    out += text;
}

} // namespace

void appendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                appendUnicodeEscape(out, c);
            } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) < 0xa0) {
                // A C1 control, which a terminal showing the JSON would obey.
                appendUnicodeEscape(out, static_cast<unsigned char>(text[++i]));
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void appendJsonMember(std::string& out, const char* key, const std::string& value, bool first)
{
    const bool valid = isValidUtf8(value);
    if (!first)
        out += ", ";
    out += '"';
    // The key is written as it stands, so it must need no escaping.
    out += key;
    out += "\": ";
    // A lone byte 0xff becomes \xff, then \\xff once quoted.
    appendJsonString(out, valid ? value : displayPath(value));
    if (!valid) {
        out += ", \"";
        out += key;
        out += "Escaped\": true";
    }
}
