#pragma once

// What more than one of the server store's files puts into its statements.

#include <cstddef>

namespace postgres {

// New files (and journal entries) sent to the server in one statement.
constexpr std::size_t maxBatch = 500;
// The scans of one host take turns on a session lock keyed by this and the host's id.
constexpr const char* scanLockClass = "735182042";
// The journal's time form, "YYYY-MM-DDTHH:MM:SSZ" in UTC, so that times sort as text.
constexpr const char* utcNow = "to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";

} // namespace postgres
