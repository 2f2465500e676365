#pragma once

#include <cstdint>
#include <string>

// The names of the owner and group of a file at scan time, for display beside
// the ids that are compared. A tree holds files of few distinct owners, so each
// id is asked of the system's user and group databases once per thread and the
// answer (a name, or none) is kept for the thread's life: a scan never makes one
// lookup per file. Safe to call from any thread; each thread keeps its own cache.

// The user name of uid; empty when the system knows none.
std::string userName(std::uint32_t uid);
// The group name of gid; empty when the system knows none.
std::string groupName(std::uint32_t gid);

// How many lookups this thread has asked of the user and group databases: lets
// a test see that a name already asked for is answered from the cache.
std::uint64_t accountLookupCount();
