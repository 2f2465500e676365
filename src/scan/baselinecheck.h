#pragma once

// A check: what a scan would report against the baseline, with nothing written
// to the store, and the accepting of what was reviewed, one finding at a time.
//
// A check runs the very same scan (ScanSession) against a private copy of the
// store's records, roots and rules, so that its statuses, counts and exit bits
// are those a scan would give; the store itself is only read. Accepting a
// finding reads its file again and stores it only when it still is what the
// finding says, so that nothing changed between review and accept slips in.

#include "fileinfo/attributechanges.h"
#include "scan/classifier.h"
#include "scan/scansession.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DataModel;

// One difference between the baseline and the files as a check found them.
struct Finding
{
    FileStatus status = FileStatus::New; // never Match
    std::string path;                    // the file's path (Renamed: where it is now)
    std::string previousPath;            // Renamed: where the baseline has it
    // What the check read (New, Changed, Altered, Renamed); Deleted: the digest
    // the baseline holds. unreadDigest for a new file that could not be read.
    std::string digest;
    std::string previousDigest; // Changed: the baseline's digest
    // The SHA-256 beside digest (Deleted: the baseline's); empty when not known.
    std::string sha256;
    // Changed and Altered: what changed, one attributeChanges line each;
    // Deleted: what stands at the path now, when not nothing ("directory"...).
    std::vector<std::string> changes;
    // What the check saw of the file (not known for Deleted): an accept stores
    // the file only when it still has exactly these.
    FileAttributes attributes;
};

// A private copy of the store's records, roots, rules and unreported changes,
// in a scratch database that is removed when the copy is destroyed, for a scan
// that must not write the store. The store is only read (a read-only store
// serves). Null, with error set, when the copy could not be made.
std::unique_ptr<DataModel> copyForCheck(DataModel& store, std::string& error);

// The findings of a session driven over a copyForCheck() copy, in the order
// the scan met them: one per file that is not Match; a deletion that a move of
// the same scan superseded is not one.
std::vector<Finding> collectFindings(DataModel& copy, const ScanSession& session);

// The findings as the JSON that "veska-cli check --json" prints and accept
// reads back: {"findings": [...]} with each finding's status, path, digest,
// SHA-256 ("sha256", empty when not known), previous path and digest, changes
// and attributes. Names that are not UTF-8
// are escaped (displayPath) and flagged, as in every listing.
std::string findingsJson(const std::vector<Finding>& findings);
// Reads findingsJson() text back; nullopt with error set when it is not that form.
std::optional<std::vector<Finding>> parseFindingsJson(const std::string& text, std::string& error);

// The findings at or below one of the paths (absolute; a Renamed finding by
// either of its paths); all of them when paths is empty.
std::vector<Finding> findingsUnder(const std::vector<Finding>& findings, const std::vector<std::string>& paths);

// What an accept did.
struct AcceptResult
{
    std::vector<Finding> accepted; // stored as their findings say, in order
    struct Refusal
    {
        std::string path;
        std::string reason; // "changed since the check: digest", "is back", ...
    };
    std::vector<Refusal> refused; // left as they were: not what the finding says any more
    std::size_t unchanged = 0;    // the store already held them so (accepted before, or scanned)
    bool storeFailed = false;     // a write failed; errorMessage() of the store tells why
};

// Stores each finding whose file is still exactly as found: New, Changed and
// Altered files are read again (digest and attributes must equal the
// finding's, and the SHA-256 too where both are known); a Deleted finding's path must still be gone, then its record is
// marked Deleted; a Renamed finding's old path must be gone and its new one
// as found, then the record moves. Journaled as one scan of its own (options
// "accept"), every change in the same transaction as the change.
AcceptResult acceptFindings(DataModel& store, const std::vector<Finding>& findings);

// Accepts the paths as they are now, without a review: each existing file is
// read and classified as a scan would, each stored path that is gone is marked
// Deleted (a file that moved between two of the paths given is Renamed).
// Directories are not walked: a path names one file.
AcceptResult acceptAsRead(DataModel& store, const std::vector<std::string>& paths);
