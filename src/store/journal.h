#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    // Same content, other attributes. Counted, not stored: the scans table has
    // no column for it.
    std::size_t altered = 0;
    std::size_t renamed = 0;
    std::size_t deleted = 0; // stored paths newly marked "Deleted"
    std::size_t unreadable = 0;
};

// One status change. Times are UTC, "YYYY-MM-DDTHH:MM:SSZ", so that they sort
// as text.
struct JournalEntry
{
    std::string time;
    std::string action;  // "New", "Changed", "Altered", "Renamed" or "Deleted"
    std::string path;    // the file's path after the change
    std::string oldPath; // Renamed: where the file was before
    std::string hash;    // the digest after the change
    std::string oldHash; // Changed: the digest before
    // Deleted: what stands at the path now, when not nothing ("directory",
    // "FIFO", "dangling link", "link to character device", ...). Renamed:
    // supersedesDeleted when the record moved from a path this same scan had
    // journaled as Deleted. Empty otherwise, and in journals older than the
    // column (schema version 5). Altered, and Changed where the attributes
    // changed too: what changed, one attributeChanges line each, joined by
    // '\n' (the lines are escaped: none holds a newline of its own).
    std::string detail;
    std::int64_t scan = 0;
};

// The entry of one change, as a scan or an accept journals it.
inline JournalEntry changeEntry(const std::string& action, const std::string& path, const std::string& hash,
                                const std::string& oldPath = std::string(), const std::string& oldHash = std::string(),
                                const std::string& detail = std::string())
{
    JournalEntry entry;
    entry.action = action;
    entry.path = path;
    entry.hash = hash;
    entry.oldPath = oldPath;
    entry.oldHash = oldHash;
    entry.detail = detail;
    return entry;
}

// The detail of a Renamed entry whose move replaces the Deleted entry the same
// scan wrote for its old path: the journal is only appended to, so that entry
// stays, and neither the scan's counts nor the changes carried over from an
// interrupted scan count it.
inline constexpr char supersedesDeleted[] = "supersedes the Deleted entry of this scan";

// The changes journaled of each action. A Deleted entry that a move of the
// same scan superseded is not counted (its Renamed entry is).
struct ActionCounts
{
    std::size_t newFiles = 0;
    std::size_t changed = 0;
    std::size_t altered = 0;
    std::size_t renamed = 0;
    std::size_t deleted = 0;

    std::size_t total() const { return newFiles + changed + altered + renamed + deleted; }

    // Counts one grouped row of a store's answer: an action's changes. False
    // for an action that is none of these.
    bool add(const std::string& action, std::size_t count)
    {
        std::size_t* const slot = action == "New"       ? &newFiles
                                  : action == "Changed" ? &changed
                                  : action == "Altered" ? &altered
                                  : action == "Renamed" ? &renamed
                                  : action == "Deleted" ? &deleted
                                                        : nullptr;
        if (slot)
            *slot = count;
        return slot != nullptr;
    }
};

// Changes recorded by scans that did not complete, since the last scan that did:
// a scan that was stopped never got to report them.
struct UnreportedChanges : ActionCounts
{
    std::size_t scans = 0;

    // Counts one grouped row of a store's answer: an action's changes, or, for
    // the empty action, the number of scans.
    void add(const std::string& action, std::size_t count)
    {
        if (action.empty())
            scans = count;
        else
            ActionCounts::add(action, count);
    }
};

// One scan as the journal keeps it, with the changes it journaled of each
// action, counted from the journal's own entries: so a scan that was stopped,
// and never wrote its totals, has its counts too.
struct JournalScan : ActionCounts
{
    std::int64_t id = 0;
    std::string started;
    std::string ended; // empty for a scan still running, or stopped before its end was written
    std::string roots; // one a line
    std::string options;
    std::string state; // as scanStateWord gives it, or whatever the database holds
};

// Which journal entries a listing of changes selects.
struct JournalFilter
{
    std::string since;      // at or after this time (the entries' form); empty: any time
    std::int64_t scan = 0;  // only this scan's; 0: every scan's
    std::string action;     // only this action ("New", "Changed", ...); empty: every action
    std::string pathSearch; // bytes the path or the previous path holds (ASCII letters in either case)
    std::size_t limit = 0;  // the newest this many at most; 0: all
};

// The entries a filter selects, newest first, and how many it selects in all.
struct JournalPage
{
    std::vector<JournalEntry> entries;
    std::size_t total = 0;
    bool ok = false;
};

// The journal a store keeps of its scans.
class ScanJournal
{
public:
    virtual ~ScanJournal() = default;

    // False for a database written before the journal existed and opened for
    // reading only; such a database has no history to show.
    virtual bool hasJournal() = 0;
    // Records the start of a scan; answers its id, or 0 when it could not be written.
    virtual std::int64_t beginScan(const std::string& roots, const std::string& options) = 0;
    virtual void recordChange(std::int64_t scan, const JournalEntry& entry) = 0;
    virtual void endScan(std::int64_t scan, const ScanTotals& totals) = 0;
    // Calls visit with each change, newest first, optionally since a time (same
    // form as the entries' times; empty for all) and only of one path (as the
    // file's path or its old one), until it answers false. Entries are read as
    // they are visited: a million of them never sit in memory. False when the
    // read failed (the entries visited before may then be only part of them).
    using JournalVisitor = std::function<bool(const JournalEntry& entry)>;
    virtual bool visitHistory(const std::string& since, const std::string* path, const JournalVisitor& visit) = 0;
    // The same changes gathered; none when the read failed. For short histories
    // (one path's).
    std::vector<JournalEntry> history(const std::string& since, const std::string* path)
    {
        std::vector<JournalEntry> entries;
        if (!visitHistory(since, path, [&entries](const JournalEntry& entry) {
                entries.push_back(entry);
                return true;
            }))
            entries.clear();
        return entries;
    }
    // What scans that did not complete recorded since the last one that did.
    virtual UnreportedChanges unreportedChanges() = 0;
    // The scans, newest first: with since (the entries' time form), only those
    // that started, ended or journaled a change at or after it. nullopt when
    // the journal could not be read.
    virtual std::optional<std::vector<JournalScan>> scans(const std::string& since) = 0;
    // The changes the filter selects, newest first, at most its limit of them.
    virtual JournalPage changes(const JournalFilter& filter) = 0;
};
