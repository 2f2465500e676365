#pragma once

// Journal entries and scan ends as the tests write them into a store, field by
// field as a scan would.

#include "store/journal.h"

#include <string>

// One recorded change; a test that needs a detail sets it on the answer.
inline JournalEntry journalEntry(const std::string& action, const std::string& path, const std::string& hash,
                                 const std::string& oldPath = std::string(), const std::string& oldHash = std::string())
{
    return changeEntry(action, path, hash, oldPath, oldHash);
}

// What endScan is given for a scan that ended as how, with nothing counted.
inline ScanTotals scanEnded(ScanState how)
{
    ScanTotals totals;
    totals.state = how;
    return totals;
}
