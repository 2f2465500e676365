#pragma once

// What the File Status table asks of a store: the ids of the rows a filter,
// a search and a sort select, then the texts of a block of those rows at a
// time, so that a million stored files never sit in memory as records.

#include "store/datamodel.h"

#include <cstdint>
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

struct DataModel::StatusRowQuery
{
    // Rows whose status is one of these words; none selects no row.
    std::vector<std::string> statuses;
    // Bytes the path must hold (ASCII letters in either case); with glob set,
    // a case-sensitive GLOB pattern matched against the whole path or the file
    // name. Empty: every path.
    std::string search;
    bool glob = false;
    int sortColumn = StatusDirectoryColumn;
    bool descending = false;
};

struct DataModel::StatusRow
{
    std::int64_t id = 0;
    std::string path;
    std::string hash;
    std::string status;
    std::string modified;
    std::string previousHash;
    std::string virusTotal; // the stored InternalName, as the status query gives it
};

struct DataModel::StatusRowIds
{
    std::vector<std::int64_t> ids;
    bool ok = false;
};

struct DataModel::StatusCounts
{
    std::vector<std::pair<std::string, std::int64_t>> counts; // status text, number of files
    bool ok = false;
};

// The file name of a stored path (what follows its last '/') and its directory
// (what precedes it; "/" for a file at the root).
std::string statusFileName(const std::string& path);
std::string statusDirectory(const std::string& path);
// A substring turned into a LIKE pattern whose '%', '_' and '\' match themselves
// (with ESCAPE '\').
std::string likeSubstringPattern(const std::string& text);
