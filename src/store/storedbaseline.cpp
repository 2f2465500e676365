/*
 * Turns a baseline set into the kind and value rows a store keeps, and rebuilds a set from such
 * rows one at a time. Both directions share the same kind words and option table.
 */
#include "store/storedbaseline.h"

#include <iterator>
#include <utility>

namespace {

constexpr const char* rootKind = "root";
constexpr const char* excludeKind = "exclude";
constexpr const char* optionKind = "option";

// Each walk option with the word that stores it, in the order written.
struct OptionWord
{
    // A pointer to member lets one loop read or set the flag on whichever set it is given.
    bool BaselineSet::*flag;
    const char* word;
};
constexpr OptionWord optionWords[] = {{&BaselineSet::includeHidden, "include-hidden"},
                                      {&BaselineSet::executablesOnly, "executables-only"},
                                      {&BaselineSet::oneFileSystem, "one-file-system"}};

} // namespace

std::vector<BaselineSetRow> baselineSetRows(const BaselineSet& set)
{
    std::vector<BaselineSetRow> rows;
    rows.reserve(set.roots.size() + set.excludes.size() + std::size(optionWords));
    for (const std::string& root : set.roots)
        rows.push_back({rootKind, root});
    for (const std::string& pattern : set.excludes)
        rows.push_back({excludeKind, pattern});
    for (const OptionWord& option : optionWords) {
        // An option that is off leaves no row, so reading back relies on the flags starting out
        // false.
        if (set.*option.flag)
            rows.push_back({optionKind, option.word});
    }
    return rows;
}

void addBaselineSetRow(BaselineSet& set, const std::string& kind, std::string value)
{
    if (kind == rootKind) {
        // Rows are appended: start from an empty set and add them in stored order, or the sets
        // compare unequal.
        set.roots.push_back(std::move(value));
    } else if (kind == excludeKind) {
        set.excludes.push_back(std::move(value));
    } else if (kind == optionKind) {
        for (const OptionWord& option : optionWords) {
            if (value == option.word)
                set.*option.flag = true;
        }
    }
}
