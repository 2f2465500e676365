#pragma once

#include <cstddef>
#include <string>

class DataModel;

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

// Compares the scanned file at path (absolute) with digest hash against the
// store and records the decision there. Only the record at path changes, or the
// one "Deleted" record that moves to path; copies elsewhere are left alone.
Classification classifyFile(DataModel& store, const std::string& path, const std::string& hash);
