#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The scan journal: every scan, and every status change a scan makes, kept so
// that no reported change is lost when a scan is interrupted or killed.

// How a scan ended, as the journal keeps it.
enum class ScanState { Running, Completed, Interrupted, Failed };

const char* scanStateWord(ScanState state);

// What one scan did, written when it ends.
struct ScanTotals
{
    ScanState state = ScanState::Running;
    std::size_t found = 0;     // files the walk found
    std::size_t processed = 0; // files hashed and classified
    std::size_t newFiles = 0;
    std::size_t matched = 0;
    std::size_t changed = 0;
    std::size_t renamed = 0;
    std::size_t deleted = 0; // stored paths newly marked "Deleted"
    std::size_t unreadable = 0;
};

// One status change. Times are UTC, "YYYY-MM-DDTHH:MM:SSZ", so that they sort
// as text.
struct JournalEntry
{
    std::string time;
    std::string action;  // "New", "Changed", "Renamed" or "Deleted"
    std::string path;    // the file's path after the change
    std::string oldPath; // Renamed: where the file was before
    std::string hash;    // the digest after the change
    std::string oldHash; // Changed: the digest before
    std::int64_t scan = 0;
};

// Changes recorded by scans that did not complete, since the last scan that did:
// a scan that was stopped never got to report them.
struct UnreportedChanges
{
    std::size_t scans = 0;
    std::size_t newFiles = 0;
    std::size_t changed = 0;
    std::size_t renamed = 0;
    std::size_t deleted = 0;

    std::size_t total() const { return newFiles + changed + renamed + deleted; }

    // Counts one grouped row of a store's answer: an action's changes, or, for
    // the empty action, the number of scans.
    void add(const std::string& action, std::size_t count)
    {
        if (action.empty())
            scans = count;
        else if (action == "New")
            newFiles = count;
        else if (action == "Changed")
            changed = count;
        else if (action == "Renamed")
            renamed = count;
        else if (action == "Deleted")
            deleted = count;
    }
};
