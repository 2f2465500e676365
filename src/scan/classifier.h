#pragma once

#include "scan/vanishedpaths.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class DataModel;
struct FileFacts;
struct FileStamp;
struct StoredState;

// The status words, spelt as they are stored. "Altered": the content matches,
// but the mode, owner, group, security attributes or link target do not.
enum class FileStatus { New, Match, Changed, Altered, Renamed, Deleted };
constexpr std::size_t StatusCount = 6;

const char* statusWord(FileStatus status);

// The digest text given to a file that could not be read. It never stands for
// content: no record is matched, moved or copied through it.
extern const char* const unreadDigest;

// The first line of a Changed file's changes when its SHA-1 stayed and its
// SHA-256 did not: a SHA-1 collision, made on purpose.
extern const char* const sha256DiffersNote;

// Whether two SHA-256 texts tell different contents: only when both are known.
bool sha256Differs(const std::string& stored, const std::string& now);

// What classifying one file did to the store.
struct Classification
{
    FileStatus status = FileStatus::New; // the status the file's own record ended with
    std::string previousPath;            // Renamed: the path the record was stored under
    std::string previousHash;            // Changed: the digest stored before
    // Altered, and Changed where the attributes changed too: what changed, one
    // line each, as attributeChanges words it (escaped, never a raw newline).
    // A Changed file whose SHA-1 stayed starts them with sha256DiffersNote.
    std::vector<std::string> attributeChanges;
};

// Whether a quick scan may trust a stored stamp: one taken by a scan's read
// whose modification and change times were both older than that scan's
// start. A write in the same clock tick as the read would leave a file's
// times as the read saw them (kernels keep coarse timestamps, some file
// systems whole seconds or two), so the start is taken down to a whole two
// seconds first.
bool stampTrusted(const FileStamp& stamp);

// Whether the file that a look without reading (a stat) found as now may keep
// the stored state's digests unread: the stored record is live, holds a
// SHA-256 and attributes, its stamp is trusted and equals the look's (size,
// inode, device, mtime and ctime to the nanosecond), and the mode, owner,
// group and link target are as stored. The change time moves with every
// write, every change of mode, owner or security attributes, and cannot be
// set back by a user without setting the clock.
bool unchangedSinceRead(const StoredState& stored, const FileFacts& now);

class ExcludeRules;

// What the caller already knows, to spare the store and the file system questions.
struct ClassifyHints
{
    // The file's permissions and times, from the reader that hashed it; when
    // null, a new record asks the file system.
    const FileFacts* facts = nullptr;
    // False only when the store is known to hold no "Deleted" record, so that
    // no file can be a moved one and the search for one is skipped.
    bool deletedRecordsPossible = true;
    // The records this scan saw vanish: a moved file takes one of them before
    // any record deleted in an earlier scan (a hard link moved while another
    // of its names was deleted long ago is paired with the one that just went).
    // Paths found stale (no longer "Deleted" with that digest) are forgotten.
    VanishedPaths* vanishedNow = nullptr;
    // The scan's exclusion rules: a "Deleted" record they exclude stays as it
    // is and is never taken as the one a file moved from.
    const ExcludeRules* excludes = nullptr;
    // The store's state for the path, asked for already by the caller (empty:
    // nothing stored there): taken from here, not asked for again.
    std::optional<StoredState>* stored = nullptr;
};

// Compares the scanned file at path (absolute) with digest hash (its SHA-1)
// and sha256 (its SHA-256 from the same read; empty when not known) against the
// store and records the decision there. Equal SHA-1 digests are one content
// only where the SHA-256 digests, when both are known, are equal too: the
// file is Changed otherwise, and never the one a moved record came from. A
// record without a SHA-256 (stored by an older version) takes the file's with
// nothing reported. Only the record at path changes, or the
// one "Deleted" record that moves to path; copies elsewhere are left alone.
// A changed file's record is written afresh from the file as it is now (times,
// permissions, the fields of a PE image, the attributes) with its new digest and
// the old one as its previous digest; an altered file's likewise, keeping its
// digest and previous digest. The attributes are compared only where both the
// stored record and hints.facts hold them: a record stored before they were
// kept is never reported for them.
Classification classifyFile(DataModel& store, const std::string& path, const std::string& hash,
                            const std::string& sha256, const ClassifyHints& hints = ClassifyHints());
// The same for a file read without its SHA-256.
Classification classifyFile(DataModel& store, const std::string& path, const std::string& hash,
                            const ClassifyHints& hints = ClassifyHints());
