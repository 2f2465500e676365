#pragma once

// What more than one of the server store's files puts into its statements.

#include <cstddef>
#include <string>

namespace postgres {

// New files (and journal entries) sent to the server in one statement.
constexpr std::size_t maxBatch = 500;
// The scans of one host take turns on a session lock keyed by this and the host's id.
constexpr const char* scanLockClass = "735182042";
// The journal's time form, "YYYY-MM-DDTHH:MM:SSZ" in UTC, so that times sort as text.
constexpr const char* utcNow = "to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";

// The index the window's sort by date reads: a host's rows in the order of the
// date key, with what the status query selects and filters by (path, status,
// id) and the date text the key is computed from (the planner asks for the
// columns of an expression), so that the sort is an index-only scan rather than
// a sort of every row, or a million random reads of the table.
const std::string& modifiedSortIndex();
// Its name, to tell whether a store has it.
constexpr const char* modifiedSortIndexName = "files_sort_modified";

} // namespace postgres
