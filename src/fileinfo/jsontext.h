#pragma once

#include <string>

// JSON text for listings of stored files, in the form veska-cli prints: names
// that are not UTF-8 are given in displayPath's escaped form and flagged with a
// "<key>Escaped": true member, so the text is always valid UTF-8.

// Appends text as a JSON string: quotes, backslashes, control characters (C0,
// DEL and the C1 controls U+0080-U+009F) escaped.
void appendJsonString(std::string& out, const std::string& text);
// Appends ["key": value] (with a leading ", " unless first), and the
// "<key>Escaped": true member when value is not valid UTF-8.
void appendJsonMember(std::string& out, const char* key, const std::string& value, bool first = false);
