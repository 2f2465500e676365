#pragma once

#include <cstddef>
#include <optional>
#include <string>

// File names as bytes: anything but '/' and NUL, valid UTF-8 or not. Shared by
// everything that shows a name: the command line, the store's and the
// hashing's diagnostic lines.

// Names in text output. A file name is bytes: anything but '/' and NUL, valid
// UTF-8 or not. Text output shows it in one reversible escape form, in the
// habit of sha1sum: "\\" for a backslash; "\t", "\n", "\r"; "\xHH" (two
// lower-case hex digits) for every other control byte (0x00-0x1F, 0x7F), for
// each byte of a C1 control (U+0080-U+009F, encoded C2 80-C2 9F) and for every
// byte that is not part of valid UTF-8. Printable UTF-8 passes unchanged. So no
// name can break a line, add a column or drive the terminal, and a line that
// holds an escaped name starts with a backslash (lineMark).
//
// Sets *escaped when the name needed escaping; never clears it, so that one
// flag can gather the names of a line.
std::string displayPath(const std::string& path, bool* escaped = nullptr);
// A text that is already in displayPath's form (a change line, the readable
// security attributes) as it is, unless a control byte, a C1 control or
// invalid UTF-8 in it says that something wrote it unescaped: then
// displayPath's form of its bytes. Escaping the escaped form again would show
// every backslash twice.
std::string displayEscapedText(const std::string& text, bool* escaped = nullptr);
// The bytes of a name shown by displayPath; nullopt for text that is not of
// that form (a lone backslash at the end, an unknown escape, \x without two
// hex digits).
std::optional<std::string> unescapePath(const std::string& text);
// What a line starts with: a backslash when it holds an escaped name.
inline const char* lineMark(bool escaped)
{
    return escaped ? "\\" : "";
}
bool isValidUtf8(const std::string& text);

// Appends the UTF-8 form of one code point (U+0000..U+10FFFF).
void appendUtf8(std::string& out, char32_t code);

// Length of the valid UTF-8 sequence that starts at bytes (left bytes long), or
// 0 when none does: no overlong form, no surrogate, nothing above U+10FFFF.
std::size_t utf8SequenceLength(const unsigned char* bytes, std::size_t left);
