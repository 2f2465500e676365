#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Exclusion rules: which entries a walk leaves out, by patterns over bytes.
//
// A pattern without a '/' is matched against an entry's own name, wherever it
// is in the tree ("*.log", "core", ".cache"); it never matches the empty name
// of the root "/". A pattern with a '/' is matched against the absolute path
// and must begin with "/" or "**/" ("/var/cache", "**/node_modules",
// "/home/*/.cache"). Within one name:
//   *       any run of bytes, empty included ('.' at the start of a name too)
//   ?       exactly one byte (a name's character outside ASCII is several)
//   [...]   one byte of the set, as in the shell: ranges ("a-z", by byte
//           value), "!" or "^" first negates, "]" first is literal, "-" first
//           or last is literal; no character classes ("[:alpha:]")
//   \x      the byte x itself, inside a set too
// Across names, "**" standing as a whole name spans any number of directories:
// "/a/**/b" matches /a/b and /a/x/y/b; "**/b" matches /b. At the end it spans
// one or more names: "/var/log/**" matches everything below /var/log but not
// /var/log itself, which "/var/log" matches (and so, as the walk does not
// enter it, everything below as well). A pattern ending in '/' matches
// directories only ("**/build/"). Any other byte, valid UTF-8 or not, matches
// itself.
//
// Paths are absolute and clean, as the walk makes them: no empty, "." or ".."
// names. A path pattern is compared name by name, never by rewriting the path.

// Why a pattern cannot be used.
struct ExcludePatternError
{
    std::size_t index = 0; // the pattern's place in the list given to ExcludeRules::parse
    std::string message;   // names the pattern in displayPath's escape form
    bool escaped = false;  // the message holds an escaped byte: a line showing it starts with lineMark(true)
};

namespace excluderules_detail {

// The compiled form of one name's pattern: * ? [...] and literal bytes.
struct NameGlob
{
    enum class Shape : std::uint8_t {
        Exact,  // no wildcard: the name equals literal
        Prefix, // literal then one '*'
        Suffix, // one '*' then literal ('*' alone: literal empty)
        General // anything else: length, head and tail first, then the middle
    };
    struct Token
    {
        enum Kind : std::uint8_t { Byte, AnyByte, Set, Star };
        Kind kind;
        unsigned char byte; // Byte
        std::uint32_t set;  // Set: index in sets
    };
    struct ByteSet
    {
        std::uint64_t bits[4];
        bool has(unsigned char b) const { return (bits[b >> 6] >> (b & 63)) & 1u; }
    };
    Shape shape = Shape::Exact;
    std::string literal; // Exact, Prefix, Suffix
    // General: the tokens before the first '*' and after the last, each
    // taking one byte at the name's start and end, are tried first; the
    // tokens from the first '*' to the last take what is left between them
    // (without a '*', head is every token and the length is exact).
    std::vector<Token> head;
    std::vector<Token> tail;
    std::vector<Token> middle;
    bool middleTakesAll = false; // middle is one '*'
    std::size_t minLength = 0;
    bool hasStar = false;
    std::vector<ByteSet> sets;

    bool matches(std::string_view name) const;
    // Compiles one name's pattern; answers why it is malformed, or null.
    static const char* compile(std::string_view pattern, NameGlob& glob);
};

} // namespace excluderules_detail

struct ExcludeRuleParse;
struct ExcludeRulesParse;

// One parsed pattern, compiled once so that matching allocates nothing.
// Immutable after parse: matches() may run on any number of threads at once.
class ExcludeRule
{
public:
    // Malformed: an empty pattern, a NUL byte, a '/' pattern that begins with
    // neither "/" nor "**/", two '/' in a row, a '[' without its ']', a range
    // that runs backwards ("[z-a]"), a '\' at the end or before a '/'.
    static ExcludeRuleParse parse(const std::string& pattern);

    // Whether the rule matches the entry at absolutePath, whose own name (the
    // path's last name; empty for "/") is name.
    bool matches(std::string_view absolutePath, std::string_view name, bool isDirectory) const;

    const std::string& pattern() const { return text; }
    bool matchesPath() const { return byPath; }      // has a '/': compared with the absolute path
    bool directoriesOnly() const { return dirOnly; } // ended in '/'

private:
    using NameGlob = excluderules_detail::NameGlob;
    struct Segment
    {
        bool anyNames = false; // "**": zero or more names
        NameGlob glob;
    };
    bool matchesSegments(std::string_view absolutePath) const;

    std::string text;
    bool byPath = false;
    bool dirOnly = false;
    NameGlob nameGlob;             // !byPath
    std::vector<Segment> segments; // byPath: one per name of the path
    bool lastIsName = false;       // byPath: the last segment is a name's glob, to be tried on the name first
    std::string pathPrefix;        // byPath: the bytes every matching path begins with
};

// An ordered list of rules, with a hit counter for each.
//
// Threading: parse, copy, move and destroy on one thread. Afterwards the
// const operations (excludes, excludesPathOrAncestor, rule, size) may run on
// any number of threads at once; countHit and hits may be called from any
// thread: each counter is a relaxed atomic, so a count read while a walk runs
// is a recent one, and the exact one once that walk's thread has been joined.
class ExcludeRules
{
public:
    // The patterns in order; the first malformed one answers its error and no set.
    static ExcludeRulesParse parse(const std::vector<std::string>& patterns);

    ExcludeRules() = default; // no rules: nothing is excluded
    ExcludeRules(const ExcludeRules& other);
    ExcludeRules& operator=(const ExcludeRules& other);
    ExcludeRules(ExcludeRules&&) noexcept = default;
    ExcludeRules& operator=(ExcludeRules&&) noexcept = default;

    // The first rule, by index, that excludes the entry at absolutePath whose
    // own name is name; nullopt when none does. Counts nothing: the caller
    // counts what it leaves out (countHit). A directory excluded is not to be
    // entered: nothing below it is asked about.
    std::optional<std::size_t> excludes(std::string_view absolutePath, std::string_view name, bool isDirectory) const
    {
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (rules[i].matches(absolutePath, name, isDirectory))
                return i;
        }
        return std::nullopt;
    }
    // For a path known only by its bytes (a stored record of a file): the
    // first rule that excludes one of its ancestor directories, from "/"
    // down, or else the path itself as a file. A walk would not have reached
    // such a path.
    std::optional<std::size_t> excludesPathOrAncestor(std::string_view absolutePath) const;

    void countHit(std::size_t rule) { counters[rule].fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t hits(std::size_t rule) const { return counters[rule].load(std::memory_order_relaxed); }

    std::size_t size() const { return rules.size(); }
    bool empty() const { return rules.empty(); }
    const ExcludeRule& rule(std::size_t index) const { return rules[index]; }

private:
    std::vector<ExcludeRule> rules;
    std::unique_ptr<std::atomic<std::uint64_t>[]> counters;
};

struct ExcludeRuleParse
{
    std::optional<ExcludeRule> rule; // set when the pattern is well formed
    ExcludePatternError error;       // otherwise, why not (index 0)
};

struct ExcludeRulesParse
{
    std::optional<ExcludeRules> rules; // set when every pattern is well formed
    ExcludePatternError error;         // otherwise, the first that is not
};
