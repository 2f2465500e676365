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
