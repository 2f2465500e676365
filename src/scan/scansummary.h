#pragma once

#include <string>

class ScanSession;

// The lines that close a finished scan, in the words both front ends show:
// veska-cli prints each on a line of its own, the window puts the outcome in
// its status line and the counts (with what earlier scans left) beside it.
struct ScanSummary
{
    // "Processed N files in: ROOTS", "No Files Found", or "Cancelled after D
    // of N files" ("of at least N files" while the walk had not ended).
    std::string outcome;
    bool outcomeNamesRoots = false; // the outcome holds the roots' text
    // "New: a, Match: b, Changed: c, Altered: d, Renamed: e, Deleted: f, Unreadable: g, Skipped: h,
    // Excluded: i"
    std::string counts;
    // A quick scan's "Read: N of M files (K unchanged since their last read)";
    // empty for a full scan, which reads every file.
    std::string reads;
    // "Manifests not written: N", empty when every manifest asked for was written.
    std::string manifests;
    // "Also reported: ..." the changes of interrupted scans since the last
    // completed one, empty when there are none.
    std::string carried;
};

// roots: the scanned roots as the caller shows them (already made safe to print).
ScanSummary summarizeScan(const ScanSession& session, const std::string& roots);
