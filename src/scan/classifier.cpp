#include "scan/classifier.h"

const char* statusWord(FileStatus status)
{
    switch (status) {
    case FileStatus::New:
        return "New";
    case FileStatus::Match:
        return "Match";
    case FileStatus::Changed:
        return "Changed";
    case FileStatus::Renamed:
        return "Renamed";
    case FileStatus::Deleted:
        return "Deleted";
    }
    return "";
}
