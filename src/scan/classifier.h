#pragma once

#include <cstddef>
#include <string>

class DataModel;

// The status words, spelt as they are stored.
enum class FileStatus { New, Match, Changed, Renamed, Deleted };
constexpr std::size_t StatusCount = 5;

const char* statusWord(FileStatus status);

// Compares the scanned file at path (UTF-8, absolute) with digest hash against
// the store and records the decision there. Answers the status the file's own
// record ended with.
FileStatus classifyFile(DataModel& store, const std::string& path, const std::string& hash);
