#pragma once

// The roots, exclusion patterns and walk options that make up a baseline, kept
// in the store beside it, so that a scheduled scan repeats exactly what was
// set rather than what a command line happens to say.

#include <optional>
#include <string>
#include <vector>

struct BaselineSet
{
    std::vector<std::string> roots;    // absolute paths, as bytes
    std::vector<std::string> excludes; // patterns, as bytes, in the order given
    bool includeHidden = false;
    bool executablesOnly = false;
    bool oneFileSystem = false;

    bool operator==(const BaselineSet& other) const
    {
        return roots == other.roots && excludes == other.excludes && includeHidden == other.includeHidden &&
               executablesOnly == other.executablesOnly && oneFileSystem == other.oneFileSystem;
    }
    bool operator!=(const BaselineSet& other) const { return !(*this == other); }
};

// How both stores keep a set (schema version 7), and how `rules` lists it: a
// row per root, then per pattern, then per walk option that is on, numbered
// from 1 in that order. A row's kind is "root", "exclude" or "option"; its
// value is the path or pattern as bytes, or the option's command-line word
// (include-hidden, executables-only, one-file-system). Databases already hold
// these words, so they never change.
struct BaselineSetRow
{
    const char* kind; // static text
    std::string value;
};
std::vector<BaselineSetRow> baselineSetRows(const BaselineSet& set);
// Gives set what one stored row holds; a row of a kind or option word not known
// here is passed over.
void addBaselineSetRow(BaselineSet& set, const std::string& kind, std::string value);

class StoredBaseline
{
public:
    virtual ~StoredBaseline() = default;
    // The stored set; nothing when none was ever stored (or the database is
    // older than the set), and nothing with readFailed() set when the read
    // failed.
    virtual std::optional<BaselineSet> baselineSet() = 0;
    // Replaces the stored set, inside the transaction open at the time (a
    // scan's last one), so that the set changes with the results it made.
    virtual void setBaselineSet(const BaselineSet& set) = 0;
};
