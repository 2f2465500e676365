/*
 * Compiles exclusion patterns into rules and matches absolute paths against them, byte by byte. A
 * pattern without a '/' becomes one name glob tried on the entry's own name; one with a '/' is
 * split into segments, where "**" spans any number of names. ExcludeRule::parse checks the escapes
 * first, and the name compiler relies on that to stay inside its text. Matching puts cheap tests,
 * on kind, last name and fixed prefix, before the matchers that retry. A rule set keeps the rules
 * in the order given, with one counter for each.
 */
#include "scan/excluderules.h"

#include "fileinfo/filename.h"

namespace {

using excluderules_detail::NameGlob;
using Token = NameGlob::Token;

// The literals compared are a few bytes long and most differ at the end's
// first byte: a loop the compiler keeps inline beats a call to memcmp.
bool sameBytes(const char* a, const std::string& b)
{
    // The caller has checked that a holds at least b.size() bytes. An empty b is equal to
    // anything.
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

bool tokenTakes(const NameGlob& glob, const Token& token, unsigned char byte)
{
    switch (token.kind) {
    case Token::Byte:
        return token.byte == byte;
    case Token::AnyByte:
        return true;
    case Token::Set:
        return glob.sets[token.set].has(byte);
    // A star has no single byte to take. matchTokens steps over stars before it asks, and head and
    // tail hold none.
    case Token::Star:
        break;
    }
    return false;
}

// The shell's matching of one name, with the last '*' remembered so that a
// mismatch retries from one byte further: linear in practice, never recursive.
bool matchTokens(const NameGlob& glob, std::string_view name)
{
    // Only the middle is matched here, from the pattern's first star to its last; matches() has
    // compared the head and the tail.
    const std::vector<Token>& tokens = glob.middle;
    std::size_t t = 0;
    std::size_t i = 0;
    std::size_t starToken = std::string::npos;
    std::size_t starByte = 0;
    while (i < name.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Star) {
            // The star takes nothing at first; starByte is where the tokens after it begin to be
            // tried.
            starToken = t++;
            starByte = i;
            continue;
        }
        if (t < tokens.size() && tokenTakes(glob, tokens[t], static_cast<unsigned char>(name[i]))) {
            ++t;
            ++i;
            continue;
        }
        if (starToken == std::string::npos)
            return false;
        // The last star takes one byte more and the tokens after it start over. For "*ab*" on
        // "aab", 'b' fails at byte 1, the retry begins at byte 1 and "ab" fits. Earlier stars need
        // no retry, since the earliest fit of what follows them leaves the most bytes for the
        // rest.
        t = starToken + 1;
        i = ++starByte;
    }
    // The name is used up, and stars still left can take nothing.
    while (t < tokens.size() && tokens[t].kind == Token::Star)
        ++t;
    return t == tokens.size();
}

// One member of a bracket: a byte, or the byte after a '\'.
unsigned char bracketByte(std::string_view pattern, std::size_t& at)
{
    if (pattern[at] == '\\')
        ++at; // never the last byte: parse refused a lone '\' before compiling
    return static_cast<unsigned char>(pattern[at++]);
}

// The set of a bracket whose '[' is at pattern[at]; at moves past its ']'.
// A set never takes a '/': parse splits a path pattern at every '/' before
// any name is compiled, so "[a/b]" is two names and an unclosed '['.
const char* compileBracket(std::string_view pattern, std::size_t& at, NameGlob::ByteSet& set)
{
    std::size_t j = at + 1;
    bool negate = false;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        negate = true;
        ++j;
    }
    set = NameGlob::ByteSet{{0, 0, 0, 0}};
    bool first = true;
    for (;;) {
        if (j >= pattern.size())
            return "has a '[' without its closing ']'";
        // A ']' in first place is a member, also after the '!' or '^': "[]a]" holds ']' and 'a'.
        if (pattern[j] == ']' && !first)
            break;
        first = false;
        const unsigned char low = bracketByte(pattern, j);
        unsigned char high = low;
        // A '-' before the closing ']' is itself a member.
        if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
            ++j;
            high = bracketByte(pattern, j);
            if (high < low)
                return "has a range in '[...]' that runs backwards";
        }
        // The counter is wider than a byte because an unsigned char would wrap after 255 and the
        // loop would not end. Byte 97, 'a', is bit 33 of word 1.
        for (unsigned b = low; b <= high; ++b)
            set.bits[b >> 6] |= std::uint64_t(1) << (b & 63);
    }
    if (negate) {
        // All 256 bits are turned, so "[!a]" also takes bytes above 127.
        for (std::uint64_t& word : set.bits)
            word = ~word;
    }
    at = j + 1;
    return nullptr;
}

bool isLiteral(const Token& token)
{
    return token.kind == Token::Byte;
}

// Meant for ranges that hold Byte tokens alone, which the counts in compile establish before each
// call.
std::string literalOf(std::vector<Token>::const_iterator begin, std::vector<Token>::const_iterator end)
{
    std::string bytes;
    for (auto it = begin; it != end; ++it)
        bytes += static_cast<char>(it->byte);
    return bytes;
}

} // namespace

namespace excluderules_detail {

const char* NameGlob::compile(std::string_view pattern, NameGlob& glob)
{
    // glob is expected fresh, as sets are appended to it. After a refusal it may be partly filled,
    // and parse then drops the rule it belongs to.
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '*') {
            // Two stars in a row match what one does.
            if (tokens.empty() || tokens.back().kind != Token::Star)
                tokens.push_back({Token::Star, 0, 0});
            ++i;
        } else if (c == '?') {
            tokens.push_back({Token::AnyByte, 0, 0});
            ++i;
        } else if (c == '[') {
            ByteSet set;
            if (const char* why = compileBracket(pattern, i, set))
                return why;
            glob.sets.push_back(set);
            tokens.push_back({Token::Set, 0, static_cast<std::uint32_t>(glob.sets.size() - 1)});
        } else {
            if (c == '\\')
                ++i; // never the last byte: parse refused a lone '\' before compiling
            // An escaped wildcard ends up as a plain byte, so "a\*" has no star and becomes an
            // Exact glob for the name "a*".
            tokens.push_back({Token::Byte, static_cast<unsigned char>(pattern[i]), 0});
            ++i;
        }
    }

    std::size_t stars = 0;
    std::size_t literals = 0;
    for (const Token& token : tokens) {
        stars += token.kind == Token::Star;
        literals += isLiteral(token);
    }
    const std::size_t n = tokens.size();
    // An empty token list is settled here too, which keeps back() and front() below from being
    // called on one.
    if (stars == 0 && literals == n) {
        glob.shape = Shape::Exact;
        glob.literal = literalOf(tokens.begin(), tokens.end());
        return nullptr;
    }
    // A bare "*" also lands here, with an empty literal that every name begins with.
    if (stars == 1 && literals == n - 1 && tokens.back().kind == Token::Star) {
        glob.shape = Shape::Prefix;
        glob.literal = literalOf(tokens.begin(), tokens.end() - 1);
        return nullptr;
    }
    if (stars == 1 && literals == n - 1 && tokens.front().kind == Token::Star) {
        glob.shape = Shape::Suffix;
        glob.literal = literalOf(tokens.begin() + 1, tokens.end());
        return nullptr;
    }
    glob.shape = Shape::General;
    glob.hasStar = stars > 0;
    // Each token but a star takes exactly one byte: "*.sw[po]" has five tokens, one of them a
    // star, so 4 bytes at least.
    glob.minLength = n - stars;
    std::size_t headEnd = 0;
    // The tokens are cut at the first and the last star: "a*b?c*[de]" gives head "a", middle
    // "*b?c*" and tail "[de]". Without a star the head takes them all, and middle and tail stay
    // empty.
    while (headEnd < n && tokens[headEnd].kind != Token::Star)
        ++headEnd;
    std::size_t tailBegin = n;
    while (tailBegin > headEnd && tokens[tailBegin - 1].kind != Token::Star)
        --tailBegin;
    glob.head.assign(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(headEnd));
    glob.middle.assign(tokens.begin() + static_cast<std::ptrdiff_t>(headEnd),
                       tokens.begin() + static_cast<std::ptrdiff_t>(tailBegin));
    glob.tail.assign(tokens.begin() + static_cast<std::ptrdiff_t>(tailBegin), tokens.end());
    // A middle of one token is a lone star, which takes whatever lies between head and tail.
    glob.middleTakesAll = glob.middle.size() == 1;
    return nullptr;
}

bool NameGlob::matches(std::string_view name) const
{
    switch (shape) {
    case Shape::Exact:
        return name.size() == literal.size() && sameBytes(name.data(), literal);
    case Shape::Prefix:
        return name.size() >= literal.size() && sameBytes(name.data(), literal);
    case Shape::Suffix:
        return name.size() >= literal.size() && sameBytes(name.data() + name.size() - literal.size(), literal);
    case Shape::General:
        break;
    }
    // This must come before the subtraction below, which would wrap for a name shorter than the
    // tail. The minimum counts head and tail together, so the two cannot claim the same byte.
    if (hasStar ? name.size() < minLength : name.size() != minLength)
        return false;
    // The end first: most patterns of this shape name a kind of file by its
    // ending ("*.sw[po]").
    const std::size_t tailAt = name.size() - tail.size();
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (!tokenTakes(*this, tail[i], static_cast<unsigned char>(name[tailAt + i])))
            return false;
    }
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (!tokenTakes(*this, head[i], static_cast<unsigned char>(name[i])))
            return false;
    }
    // An empty middle means there was no star, and the head has then covered the whole name.
    if (middle.empty() || middleTakesAll)
        return true;
    return matchTokens(*this, name.substr(head.size(), tailAt - head.size()));
}

} // namespace excluderules_detail

ExcludeRuleParse ExcludeRule::parse(const std::string& pattern)
{
    ExcludeRuleParse result;
    const auto refuse = [&](const char* why) {
        bool escaped = false;
        result.error.message = "exclusion pattern \"" + displayPath(pattern, &escaped) + "\": " + why;
        result.error.escaped = escaped;
        return result;
    };
    if (pattern.empty()) {
        result.error.message = "empty exclusion pattern";
        return result;
    }
    if (pattern.find('\0') != std::string::npos)
        return refuse("holds a NUL byte, which no path holds");
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '\\')
            continue;
        if (i + 1 == pattern.size())
            return refuse("ends in a lone '\\', which takes no byte");
        // The pattern is split at each '/' whatever stands before it. Let through, "/a\/b" would
        // give the name "a\", and compile would read past its end.
        if (pattern[i + 1] == '/')
            return refuse("escapes a '/', which no name holds");
        // Steps over the escaped byte, so that two '\' at the end count as one escaped '\' and not
        // as a lone one.
        ++i;
    }

    ExcludeRule rule;
    rule.text = pattern;
    std::string_view rest = pattern;
    if (rest.find('/') == std::string_view::npos) {
        if (const char* why = NameGlob::compile(rest, rule.nameGlob))
            return refuse(why);
        result.rule = std::move(rule);
        return result;
    }

    rule.byPath = true;
    if (rest[0] == '/')
        rest.remove_prefix(1);
    else if (rest.substr(0, 3) != "**/")
        return refuse("has a '/' but begins with neither '/' nor '**/'");
    if (pattern.find("//") != std::string::npos)
        return refuse("has two '/' in a row, which no path has");
    // The closing '/' is not part of a name; it limits the rule to directories. The pattern "/" is
    // already empty here, gets no segments and so matches the root but nothing below it.
    if (!rest.empty() && rest.back() == '/') {
        rule.dirOnly = true;
        rest.remove_suffix(1);
    }
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        Segment segment;
        if (part == "**") {
            segment.anyNames = true;
            if (!rule.segments.empty() && rule.segments.back().anyNames)
                continue; // "**/**" spans what one does
        } else if (const char* why = NameGlob::compile(part, segment.glob)) {
            return refuse(why);
        }
        rule.segments.push_back(std::move(segment));
    }
    // A "**" at the end spans one name or more: what is below, not the
    // directory itself, which its own pattern names.
    if (!rule.segments.empty() && rule.segments.back().anyNames) {
        Segment oneName;
        NameGlob::compile("*", oneName.glob);
        rule.segments.insert(rule.segments.end() - 1, std::move(oneName));
    }
    // A last segment that is a name has to take the entry's own name, which lets matches() test it
    // first.
    rule.lastIsName = !rule.segments.empty() && !rule.segments.back().anyNames;
    // The names that lead the pattern without a wildcard spell the bytes every
    // matching path begins with ("/var/log/" of "/var/log/**").
    std::size_t leading = 0;
    while (leading < rule.segments.size() && !rule.segments[leading].anyNames &&
           rule.segments[leading].glob.shape == NameGlob::Shape::Exact) {
        // The literal has its escapes already resolved, so the prefix can be compared with the raw
        // bytes of a path.
        rule.pathPrefix += '/';
        rule.pathPrefix += rule.segments[leading].glob.literal;
        ++leading;
    }
    if (leading < rule.segments.size())
        rule.pathPrefix += '/';
    result.rule = std::move(rule);
    return result;
}

bool ExcludeRule::matches(std::string_view absolutePath, std::string_view name, bool isDirectory) const
{
    if (dirOnly && !isDirectory)
        return false;
    // The root is asked about with an empty name, which "*" would otherwise take.
    if (!byPath)
        return !name.empty() && nameGlob.matches(name);
    // The entry's own name is at hand: most paths fail there, before the walk
    // along the path's names.
    if (lastIsName && !segments.back().glob.matches(name))
        return false;
    // The length test comes first because sameBytes reads as many bytes as the prefix has.
    if (absolutePath.size() < pathPrefix.size() || !sameBytes(absolutePath.data(), pathPrefix))
        return false;
    return matchesSegments(absolutePath);
}

namespace {

// The name of path that begins at or after from; false when none is left.
bool nextName(std::string_view path, std::size_t from, std::string_view& name, std::size_t& end)
{
    // Repeated and trailing slashes are passed over, so "/a//b/" yields "a" and "b".
    while (from < path.size() && path[from] == '/')
        ++from;
    if (from >= path.size())
        return false;
    end = path.find('/', from);
    if (end == std::string_view::npos)
        end = path.size();
    name = path.substr(from, end - from);
    return true;
}

} // namespace

bool ExcludeRule::matchesSegments(std::string_view path) const
{
    // The same retry as within a name, one level up: a "**" is a star over
    // names, each other segment takes exactly one name.
    const std::size_t count = segments.size();
    std::size_t s = 0;
    std::size_t at = 0;
    std::size_t starSegment = std::string::npos;
    std::size_t starAt = 0;
    for (;;) {
        if (s < count && segments[s].anyNames) {
            starSegment = s++;
            starAt = at;
            continue;
        }
        std::string_view name;
        std::size_t end = 0;
        const bool more = nextName(path, at, name, end);
        // A closing "**" ends here as well: s is then already at count, and the retry below feeds
        // it name after name until none is left.
        if (!more && s == count)
            return true;
        if (more && s < count && segments[s].glob.matches(name)) {
            ++s;
            at = end;
            continue;
        }
        if (starSegment == std::string::npos || !nextName(path, starAt, name, end))
            return false;
        starAt = end;
        at = end;
        s = starSegment + 1;
    }
}

ExcludeRulesParse ExcludeRules::parse(const std::vector<std::string>& patterns)
{
    ExcludeRulesParse result;
    ExcludeRules set;
    set.rules.reserve(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        ExcludeRuleParse one = ExcludeRule::parse(patterns[i]);
        if (!one.rule) {
            // The first pattern refused ends the parse; its index is reported and no rules are
            // handed back.
            result.error = std::move(one.error);
            result.error.index = i;
            return result;
        }
        set.rules.push_back(std::move(*one.rule));
    }
    // Counter i belongs to rule i, and they start at zero. A plain array serves because atomics
    // can be neither copied nor moved, as a growing vector would need.
    if (!set.rules.empty())
        set.counters = std::make_unique<std::atomic<std::uint64_t>[]>(set.rules.size());
    result.rules = std::move(set);
    return result;
}

ExcludeRules::ExcludeRules(const ExcludeRules& other) : rules(other.rules)
{
    if (rules.empty())
        return;
    // The copy gets counters of its own, beginning at the other's values and counting separately
    // from then on. The values are loaded one by one, so a copy made while the other is counting
    // need not show a single moment.
    counters = std::make_unique<std::atomic<std::uint64_t>[]>(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i)
        counters[i].store(other.hits(i), std::memory_order_relaxed);
}

ExcludeRules& ExcludeRules::operator=(const ExcludeRules& other)
{
    // The new set is built in full before it replaces this one, so a failed allocation leaves this
    // set as it was.
    if (this != &other)
        *this = ExcludeRules(other);
    return *this;
}

std::optional<std::size_t> ExcludeRules::excludesPathOrAncestor(std::string_view absolutePath) const
{
    if (rules.empty())
        return std::nullopt;
    // The root has no name of its own and is asked about as a directory.
    if (absolutePath == "/")
        return excludes(absolutePath, std::string_view(), true);
    std::size_t begin = 0;
    if (!absolutePath.empty() && absolutePath[0] == '/') {
        // For "/var/log/x" the questions are "/", "/var" and "/var/log", each as a directory, and
        // then the whole path. The first rule that answers is returned, so the topmost excluded
        // ancestor decides.
        if (auto rule = excludes("/", std::string_view(), true))
            return rule;
        begin = 1;
    }
    for (;;) {
        const std::size_t slash = absolutePath.find('/', begin);
        if (slash == std::string_view::npos)
            break;
        // Two slashes in a row enclose no name, so there is nothing to ask.
        if (slash > begin) {
            if (auto rule = excludes(absolutePath.substr(0, slash), absolutePath.substr(begin, slash - begin), true))
                return rule;
        }
        begin = slash + 1;
    }
    // The path itself is asked about as no directory: a rule written "/var/log/" answers for
    // "/var/log/x", through its parent, but not for "/var/log".
    return excludes(absolutePath, absolutePath.substr(begin), false);
}
