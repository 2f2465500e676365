#include "store/statusrows.h"

#include <algorithm>
#include <utility>

std::string statusFileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string statusDirectory(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string likeSubstringPattern(const std::string& text)
{
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + '%';
}

namespace {

bool isAsciiLetter(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// One character of a pattern as SQLite reads it: a byte below 0xc0 alone, or a
// lead byte with every continuation byte after it. Its value, as far as ASCII
// letters care: the byte when it is ASCII; every other character decodes to
// 0x80 or above, so it stands here as 0x80.
struct GlobCharacter
{
    std::size_t start = 0;
    std::size_t end = 0;
    unsigned value = 0;
};

GlobCharacter readGlobCharacter(const std::string& pattern, std::size_t at)
{
    GlobCharacter c;
    c.start = at;
    const auto lead = static_cast<unsigned char>(pattern[at++]);
    if (lead >= 0xc0) {
        while (at < pattern.size() && (static_cast<unsigned char>(pattern[at]) & 0xc0) == 0x80)
            ++at;
    }
    c.end = at;
    c.value = lead < 0x80 ? lead : 0x80;
    return c;
}

// A set read from just after its '[': where its closing ']' is, and what it
// needs to hold the other case of its letters, to be put in at insertAt.
struct GlobSet
{
    std::size_t close = std::string::npos; // npos: never closed
    std::size_t insertAt = 0;
    std::string otherCase;
};

void addOtherCase(unsigned low, unsigned high, std::string& out)
{
    for (const auto& [first, last] :
         {std::make_pair(unsigned('A'), unsigned('Z')), std::make_pair(unsigned('a'), unsigned('z'))}) {
        const unsigned from = std::max(low, first);
        const unsigned to = std::min(high, last);
        if (from > to)
            continue;
        out += static_cast<char>(from ^ 0x20);
        if (to > from) {
            out += '-';
            out += static_cast<char>(to ^ 0x20);
        }
    }
}

GlobSet readGlobSet(const std::string& pattern, std::size_t at)
{
    GlobSet set;
    if (at >= pattern.size())
        return set;
    GlobCharacter c = readGlobCharacter(pattern, at);
    if (c.value == '^') {
        if (c.end >= pattern.size())
            return set;
        c = readGlobCharacter(pattern, c.end);
    }
    // A ']' first is a member, and no range starts from it.
    if (c.value == ']') {
        if (c.end >= pattern.size())
            return set;
        c = readGlobCharacter(pattern, c.end);
    }
    unsigned prior = 0;
    std::size_t trailingDash = std::string::npos;
    while (c.value != ']') {
        trailingDash = std::string::npos;
        if (c.value == '-' && c.end < pattern.size() && pattern[c.end] != ']' && prior > 0) {
            const GlobCharacter high = readGlobCharacter(pattern, c.end);
            addOtherCase(prior, high.value, set.otherCase);
            prior = 0;
            c = high;
        } else {
            addOtherCase(c.value, c.value, set.otherCase);
            prior = c.value;
            if (c.value == '-')
                trailingDash = c.start;
        }
        if (c.end >= pattern.size())
            return set;
        c = readGlobCharacter(pattern, c.end);
    }
    set.close = c.start;
    // A '-' just before the ']' is a member; put after it, a letter would make
    // it a range. The additions go before it instead.
    set.insertAt = trailingDash != std::string::npos && trailingDash + 1 == c.start ? trailingDash : c.start;
    return set;
}

} // namespace

std::string caseFoldedGlob(const std::string& text)
{
    const std::string pattern = text.substr(0, text.find('\0'));
    std::string folded;
    for (std::size_t at = 0; at < pattern.size();) {
        const auto byte = static_cast<unsigned char>(pattern[at]);
        if (byte == '[') {
            const GlobSet set = readGlobSet(pattern, at + 1);
            if (set.close == std::string::npos)
                return folded + pattern.substr(at);
            folded += pattern.substr(at, set.insertAt - at) + set.otherCase +
                      pattern.substr(set.insertAt, set.close + 1 - set.insertAt);
            at = set.close + 1;
        } else if (isAsciiLetter(byte)) {
            folded += '[';
            folded += static_cast<char>(byte);
            folded += static_cast<char>(byte ^ 0x20);
            folded += ']';
            ++at;
        } else {
            folded += static_cast<char>(byte);
            ++at;
        }
    }
    return folded;
}

std::string substringGlob(const std::string& text)
{
    std::string pattern = "*";
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return caseFoldedGlob(pattern + '*');
}

std::string globLiteralRun(const std::string& text)
{
    const std::string pattern = text.substr(0, text.find('\0'));
    std::string longest;
    std::size_t runStart = 0;
    const auto endRun = [&](std::size_t at) {
        if (at - runStart > longest.size())
            longest = pattern.substr(runStart, at - runStart);
    };
    for (std::size_t at = 0; at < pattern.size();) {
        const char c = pattern[at];
        if (c != '*' && c != '?' && c != '[') {
            ++at;
            continue;
        }
        endRun(at);
        if (c == '[') {
            const GlobSet set = readGlobSet(pattern, at + 1);
            if (set.close == std::string::npos)
                return longest;
            at = set.close + 1;
        } else {
            ++at;
        }
        runStart = at;
    }
    endRun(pattern.size());
    return longest;
}

const std::vector<std::string>& statusSeverityOrder()
{
    static const std::vector<std::string> order = {"Changed", "Altered", "Deleted", "Renamed", "New", "Match"};
    return order;
}

std::string statusSeverityKey(const std::string& column)
{
    const std::vector<std::string>& order = statusSeverityOrder();
    std::string key = "(CASE " + column;
    for (std::size_t rank = 0; rank < order.size(); ++rank)
        key += " WHEN '" + order[rank] + "' THEN " + std::to_string(rank);
    return key + " ELSE " + std::to_string(order.size()) + " END)";
}
