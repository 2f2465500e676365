#pragma once

#include <cstddef>
#include <string>

class DataModel;
struct FileFacts;

// The status words, spelt as they are stored.
enum class FileStatus { New, Match, Changed, Renamed, Deleted };
constexpr std::size_t StatusCount = 5;

const char* statusWord(FileStatus status);

// The digest text given to a file that could not be read. It never stands for
// content: no record is matched, moved or copied through it.
extern const char* const unreadDigest;

// What classifying one file did to the store.
struct Classification
{
    FileStatus status = FileStatus::New; // the status the file's own record ended with
    std::string previousPath;            // Renamed: the path the record was stored under
    std::string previousHash;            // Changed: the digest stored before
};

// What the caller already knows, to spare the store and the file system questions.
struct ClassifyHints
{
    // The file's permissions and times, from the reader that hashed it; when
    // null, a new record asks the file system.
    const FileFacts* facts = nullptr;
    // False only when the store is known to hold no "Deleted" record, so that
    // no file can be a moved one and the search for one is skipped.
    bool deletedRecordsPossible = true;
};

// Compares the scanned file at path (absolute) with digest hash against the
// store and records the decision there. Only the record at path changes, or the
// one "Deleted" record that moves to path; copies elsewhere are left alone.
Classification classifyFile(DataModel& store, const std::string& path, const std::string& hash,
                            const ClassifyHints& hints = ClassifyHints());
