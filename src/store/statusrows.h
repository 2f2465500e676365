#pragma once

// How stored files are listed with their status, by the File Status table and
// by veska-cli status alike: the ids of the rows a filter, a search and a sort
// select, then the texts of a block of those rows at a time, so that a million
// stored files never sit in memory as records.

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The columns of the table, in the order of the store's status headers; the
// directory of the path comes after them so that the first six keep their places.
enum StatusRowColumn {
    StatusFileColumn,
    StatusHashColumn,
    StatusStatusColumn,
    StatusModifiedColumn,
    StatusPreviousHashColumn,
    StatusVirusTotalColumn,
    StatusDirectoryColumn,
    StatusRowColumnCount
};

// Makes the indexes a sort of the File Status table reads, over a connection
// of its own, so that the window's thread goes on showing rows meanwhile.
class StatusIndexJob
{
public:
    virtual ~StatusIndexJob() = default;
    // About how many records the indexes will hold: what making them costs.
    virtual std::int64_t records() const = 0;
    // Makes the indexes; run on a worker thread. False when one could not be
    // made (a writer held the lock past the busy timeout, the disk is full) or
    // the job was cancelled; what was made before stays.
    virtual bool run() = 0;
    // Stops a run in progress as soon as it can, from any thread; the index
    // being made is rolled back.
    virtual void cancel() = 0;
};

class StatusListing
{
public:
    struct StatusRowQuery
    {
        // Rows whose status is one of these words; none selects no row.
        std::vector<std::string> statuses;
        // Bytes the path must hold; with glob set, a GLOB pattern matched against
        // the whole path or the file name. Either way ASCII letters match in
        // either case, and no other byte is folded. Empty: every path.
        std::string search;
        bool glob = false;
        int sortColumn = StatusDirectoryColumn;
        bool descending = false;
    };

    struct StatusRow
    {
        std::int64_t id = 0;
        std::string path;
        std::string hash;
        std::string status;
        std::string modified;
        std::string previousHash;
        std::string virusTotal; // the stored InternalName, as the status query gives it
        std::string sha256;     // empty where none is stored
    };

    struct StatusRowIds
    {
        std::vector<std::int64_t> ids;
        bool ok = false;
    };

    struct StatusCounts
    {
        std::vector<std::pair<std::string, std::int64_t>> counts; // status text, number of files
        bool ok = false;
    };

    virtual ~StatusListing() = default;

    // Adds the indexes the table's sorts and filters read, on a writable store;
    // false when the store is read-only, keeps no such indexes (a server shared
    // by many hosts) or the indexes could not be made.
    virtual bool prepareStatusRows(int sortColumn) = 0;
    // When the indexes prepareStatusRows would make for this sort are missing
    // and can be made in the background, the job that makes them; null when
    // they are in place, or when this store makes or keeps none that way (the
    // query is then answered as it is, or after prepareStatusRows).
    virtual std::unique_ptr<StatusIndexJob> statusIndexJob(int /*sortColumn*/) { return nullptr; }
    // At most count ids the query selects, at once, while statusIndexJob's
    // indexes are still being made: in the query's order where an index that
    // exists gives it (path order), otherwise in path order.
    virtual StatusRowIds firstStatusRowIds(const StatusRowQuery& query, std::size_t count)
    {
        StatusRowIds found = statusRowIds(query);
        if (found.ids.size() > count)
            found.ids.resize(count);
        return found;
    }
    // The ids of the rows the query selects, in its order.
    virtual StatusRowIds statusRowIds(const StatusRowQuery& query) = 0;
    // The rows of the given ids, in the same order; an id no longer stored
    // gives a row with id 0.
    virtual std::vector<StatusRow> statusRows(const std::vector<std::int64_t>& ids) = 0;
    // How many stored files carry each status text, in one grouped query.
    virtual StatusCounts statusCounts() = 0;
    // Calls visit with each row the query selects, in its order, until it
    // answers false; false when the read failed (the rows visited before are
    // then only part of them). Never all rows in memory at once: the ids and
    // a block of rows at a time, or each row as the server sends it.
    using StatusRowVisitor = std::function<bool(const StatusRow& row)>;
    virtual bool visitStatusRows(const StatusRowQuery& query, const StatusRowVisitor& visit) = 0;
};

// The file name of a stored path (what follows its last '/') and its directory
// (what precedes it; "/" for a file at the root).
std::string statusFileName(const std::string& path);
std::string statusDirectory(const std::string& path);
// A substring turned into a LIKE pattern whose '%', '_' and '\' match themselves
// (with ESCAPE '\').
std::string likeSubstringPattern(const std::string& text);

// The search's patterns, read as SQLite reads GLOB patterns: '*', '?' and sets
// "[...]" ('^' first inverts, ']' first is a member, '-' between two members a
// range), no escape, and the pattern ends at a NUL. Names are bytes: a byte of
// 0x80 and above is never taken for a letter, and a character of several bytes
// is never split.
//
// The pattern that matches what pattern matches with ASCII letters in either
// case: a letter outside a set becomes a set of its two cases ("a" becomes
// "[aA]"), and a set gains the other case of every letter it holds, ranges
// included, so that "[^a-c]" turns away "B" too. A set that is never closed
// stays as it was (it matches nothing). Shared by both stores, so that they
// find the same rows.
std::string caseFoldedGlob(const std::string& pattern);
// A substring as a folded GLOB pattern that finds it anywhere in a text.
std::string substringGlob(const std::string& text);
// The longest run of bytes outside sets and wildcards that every text the
// pattern matches holds (up to letter case); empty when there is none.
std::string globLiteralRun(const std::string& pattern);

// The status words from the most to the least severe: the order of a sort by status.
const std::vector<std::string>& statusSeverityOrder();
// An SQL expression over the status column named: a word's place in that order,
// and one past the last for any other text (or none), which sorts last.
std::string statusSeverityKey(const std::string& column);
