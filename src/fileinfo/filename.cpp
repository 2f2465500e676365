/*
 * Turns file names, which may hold arbitrary bytes, into valid UTF-8 text without C0, DEL or C1
 * controls, and back again. The display functions and the validity check walk their input by
 * utf8SequenceLength, where 0 means that no valid sequence starts at this byte. displayPath
 * escapes what cannot be shown, and unescapePath restores the exact bytes; this works because the
 * backslash is itself escaped. appendUtf8 stands apart and encodes a single code point.
 */
#include "fileinfo/filename.h"

namespace {

// Accepts both cases, although displayPath writes lower case only; -1 marks a character that is no
// hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Needs at least one readable byte, since bytes[0] is read before left is looked at. C3 A9 gives
// 2, while C0 80 and a sequence cut off by the end give 0.
std::size_t utf8SequenceLength(const unsigned char* bytes, std::size_t left)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, narrower after
    unsigned char high = 0xbf; // some leads to refuse what the lead cannot mean
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead == 0xe0) {
        length = 3;
        low = 0xa0; // below: overlong
    } else if (lead == 0xed) {
        length = 3;
        high = 0x9f; // above: the surrogates U+D800-U+DFFF
    } else if (lead >= 0xe1 && lead <= 0xef) {
        length = 3;
    } else if (lead == 0xf0) {
        length = 4;
        low = 0x90; // below: overlong
    } else if (lead >= 0xf1 && lead <= 0xf3) {
        length = 4;
    } else if (lead == 0xf4) {
        length = 4;
        high = 0x8f; // above: beyond U+10FFFF
    } else {
        return 0; // a continuation byte, C0, C1 (overlong) or F5-FF
    }
    // The length test must stay first: it keeps bytes[1] from being read past the end.
    if (left < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xbf)
            return 0;
    }
    return length;
}

// The flag is only ever set, never cleared, so one variable can gather the answer over several
// calls; it may be null.
std::string displayPath(const std::string& path, bool* escaped)
{
    static const char hex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
    std::string shown;
    shown.reserve(path.size());
    bool changed = false;
    for (std::size_t i = 0; i < path.size();) {
        const unsigned char byte = bytes[i];
        const std::size_t length = utf8SequenceLength(bytes + i, path.size() - i);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F: valid UTF-8, yet control characters. The
        // length test guards the read of the second byte.
        const bool c1Control = length == 2 && byte == 0xc2 && bytes[i + 1] < 0xa0;
        if (length > 1 && !c1Control) {
            shown.append(path, i, length);
            i += length;
            continue;
        }
        if (length == 1 && byte >= 0x20 && byte != 0x7f && byte != '\\') {
            shown += static_cast<char>(byte);
            ++i;
            continue;
        }
        // What arrives here is a backslash, a control character or a byte that starts no valid
        // sequence.
        changed = true;
        // A C1 control is escaped byte by byte, like a byte outside UTF-8.
        for (std::size_t end = i + (c1Control ? 2 : 1); i < end; ++i) {
            switch (bytes[i]) {
            case '\\':
                shown += "\\\\";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\n':
                shown += "\\n";
                break;
            case '\r':
                shown += "\\r";
                break;
            default:
                // Two digits are written even for small values, because unescapePath expects
                // exactly two: byte 1B becomes \x1b.
                shown += "\\x";
                shown += hex[bytes[i] >> 4];
                shown += hex[bytes[i] & 15];
            }
        }
    }
    if (changed && escaped)
        *escaped = true;
    return shown;
}

// For text that may already be escaped. A control character or an invalid byte cannot occur in
// displayPath's output, so finding one proves the text raw, and the whole of it is escaped.
// Otherwise it is returned as it stands, which keeps its backslashes from being doubled.
std::string displayEscapedText(const std::string& text, bool* escaped)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(bytes + i, text.size() - i);
        if (length == 0 || (length == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7f)) ||
            (length == 2 && bytes[i] == 0xc2 && bytes[i + 1] < 0xa0))
            return displayPath(text, escaped);
        i += length;
    }
    // Its backslashes are escapes: the line holds an escaped form.
    if (escaped && text.find('\\') != std::string::npos)
        *escaped = true;
    return text;
}

// Gives nothing for a malformed escape instead of guessing. The result may be invalid UTF-8, as a
// file name can be.
std::optional<std::string> unescapePath(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // A lone backslash at the end has no character to name its escape.
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            bytes += '\\';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'x': {
            // A digit missing at the end of the text counts as -1, the same as a wrong one.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            // For \x1b this is 1 * 16 + 11 = 27.
            bytes += static_cast<char>(high * 16 + low);
            // Stops on the second digit; the loop's own increment then steps past it.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

// The caller must pass a code point up to U+10FFFF that is no surrogate, as nothing is checked
// here. U+20AC takes the third branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// Stops at the first bad sequence; an empty text is valid, and so is a zero byte.
bool isValidUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(bytes + i, text.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}
