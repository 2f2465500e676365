/*
 * Decodes the export directory of a PE image: its header, its function table and the names that
 * belong to the functions. The constructor finds the section that holds the directory and derives
 * a single distance between RVAs and file offsets, which position() applies to the addresses found
 * in the tables. While no whole directory has been found, the directory member stays unset and the
 * lookups answer with zero or an empty result. nameOrdinals joins the two parallel name tables
 * into one sorted list, which print walks in step with the function table.
 */
#include "fileinfo/cofffile.h"
#include "fileinfo/coffviews.h"

#include <algorithm>

namespace {

// Slot of the export entry in the data directory array.
constexpr std::uint32_t exportDirectoryIndex = 0;
// The last header field read starts at 36 and takes four bytes. One check of these 40 bytes
// therefore covers all reads through field().
constexpr std::uint64_t exportDirectorySize = 40;

// How many elements of a given size fit between offset and the end of the image.
std::uint64_t fitting(const ByteReader& image, std::uint64_t offset, std::uint64_t elementSize)
{
    return offset < image.size() ? (image.size() - offset) / elementSize : 0;
}

} // namespace

COFFExportsSection::COFFExportsSection(const COFFFile& file) : image(file.getImage())
{
    start = file.getDataDirectoryRva(exportDirectoryIndex);
    const std::uint32_t size = file.getDataDirectorySize(exportDirectoryIndex);
    // Widened to 64 bits so that the sum cannot wrap: 0xFFFFF000 plus 0x2000 gives 0x100001000.
    // Both start and end remain RVAs, for the forwarder test.
    end = std::uint64_t(start) + size;
    if (start == 0 || size == 0)
        return;
    const COFFSection* section = file.findSection(start);
    if (!section)
        return;
    // Signed, because a section can sit further along in the file than in memory. With virtual
    // address 0x3000 and raw data at 0x1800 the difference is 0x1800, so RVA 0x3010 maps to
    // 0x1810. It must be set before the first call of position().
    difference = std::int64_t(section->getVirtualAddress()) - std::int64_t(section->getPointerToRawData());
    // An export directory cut by the end of the file counts as absent.
    if (!image.contains(position(start), exportDirectorySize))
        return;
    // Set before the lines below, since field() returns zero as long as directory is unset.
    directory = position(start);
    namePosition = position(field(12));
    functions = position(field(28));
    names = position(field(32));
    ordinals = position(field(36));
}

std::uint32_t COFFExportsSection::field(std::uint64_t offset) const
{
    return directory ? image.get<std::uint32_t>(*directory + offset) : 0;
}

std::uint64_t COFFExportsSection::position(std::uint32_t rva) const
{
    // An RVA below the section's difference has no place in the file: map it past the end.
    const std::int64_t at = std::int64_t(rva) - difference;
    return at < 0 ? UINT64_MAX : static_cast<std::uint64_t>(at);
}

std::string COFFExportsSection::getName() const
{
    return directory ? image.cString(namePosition) : std::string();
}
std::uint32_t COFFExportsSection::getCharacteristics() const
{
    return field(0);
}
std::uint32_t COFFExportsSection::getTimeDateStamp() const
{
    return field(4);
}
std::uint16_t COFFExportsSection::getMajorVersion() const
{
    return directory ? image.get<std::uint16_t>(*directory + 8) : 0;
}
std::uint16_t COFFExportsSection::getMinorVersion() const
{
    return directory ? image.get<std::uint16_t>(*directory + 10) : 0;
}
std::uint32_t COFFExportsSection::getBase() const
{
    return field(16);
}
std::uint32_t COFFExportsSection::getNumberOfFunctions() const
{
    return field(20);
}
std::uint32_t COFFExportsSection::getNumberOfNames() const
{
    return field(24);
}

// Takes a zero-based table index, not an ordinal. The index is widened before it is multiplied, as
// 4 * 0x40000000 would wrap to 0 in 32 bits.
std::uint32_t COFFExportsSection::getFunctionRva(std::uint32_t index) const
{
    return directory ? image.get<std::uint32_t>(functions + 4 * std::uint64_t(index)) : 0;
}

// Each pair holds a function index and a name index. The value in the ordinal table is an index
// into the function table, without the ordinal base added.
std::vector<std::pair<std::uint16_t, std::uint32_t>> COFFExportsSection::nameOrdinals() const
{
    std::vector<std::pair<std::uint16_t, std::uint32_t>> list;
    if (!directory)
        return list;
    // NumberOfNames far beyond the file: only names whose pointer and ordinal are inside count.
    std::uint64_t count = getNumberOfNames();
    // The smallest of the three wins: 1000 names claimed, with room for 300 pointers and 500
    // ordinals, gives 300.
    count = std::min({count, fitting(image, names, 4), fitting(image, ordinals, 2)});
    list.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t j = 0; j < count; ++j)
        list.emplace_back(image.get<std::uint16_t>(ordinals + 2 * j), static_cast<std::uint32_t>(j));
    // Sorted by ordinal, then name index: each function's names come out in table
    // order without a pass over every name for every function.
    std::sort(list.begin(), list.end());
    return list;
}

// Builds and sorts the whole list on each call, so it suits a single lookup. print makes the list
// once and walks it instead.
std::vector<std::string> COFFExportsSection::getNamesOf(std::uint32_t index) const
{
    std::vector<std::string> result;
    for (const auto& entry : nameOrdinals())
        if (entry.first == index)
            result.push_back(
                image.cString(position(image.get<std::uint32_t>(names + 4 * std::uint64_t(entry.second)))));
    return result;
}

// An entry that points back into the export directory is not code but the address of a string
// naming a function in another module.
std::optional<std::string> COFFExportsSection::getForwarder(std::uint32_t index) const
{
    const std::uint32_t rva = getFunctionRva(index);
    if (!directory || rva == 0 || rva < start || rva > end)
        return std::nullopt;
    return image.cString(position(rva));
}

void COFFExportsSection::print(std::FILE* out) const
{
    std::fprintf(out, "\nExports Table:\n\n");
    if (!directory) {
        std::fprintf(out, "  None\n\n");
        return;
    }
    char timeText[cofftext::timeTextSize];
    cofftext::formatTimeDate(getTimeDateStamp(), timeText);
    std::fprintf(out, "  Name:            %s\n", cofftext::shown(getName()).c_str());
    std::fprintf(out, "  Characteristics: %08X\n", getCharacteristics());
    std::fprintf(out, "  TimeDateStamp:   %08X -> %s", getTimeDateStamp(), timeText);
    std::fprintf(out, "  Version:         %u.%02u\n", unsigned(getMajorVersion()), unsigned(getMinorVersion()));
    std::fprintf(out, "  Ordinal base:    %08X\n", getBase());
    std::fprintf(out, "  # of functions:  %08X\n", getNumberOfFunctions());
    std::fprintf(out, "  # of Names:      %08X\n", getNumberOfNames());
    std::fprintf(out, "\n  Entry Pt  Ordn  Name\n");

    const std::vector<std::pair<std::uint16_t, std::uint32_t>> byOrdinal = nameOrdinals();
    // Both the list and the loop index only rise, so this iterator never has to go back.
    auto next = byOrdinal.begin();
    // NumberOfFunctions far beyond the file: only entries inside it are listed.
    const std::uint64_t count = std::min<std::uint64_t>(getNumberOfFunctions(), fitting(image, functions, 4));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t rva = image.get<std::uint32_t>(functions + 4 * i);
        // Passes over names of earlier functions, including those of empty slots, which the loop
        // left without printing.
        while (next != byOrdinal.end() && next->first < i)
            ++next;
        // A zero is a gap in the ordinals. It is not listed, but i still counts it, so later
        // functions keep their numbers.
        if (rva == 0)
            continue;
        // The printed ordinal is the index plus the base: index 4 with base 1 shows as 5.
        std::fprintf(out, "  %08X  %4u", rva, static_cast<unsigned>(i + getBase()));
        // One function can have several names, and all of them go on its row. A separate iterator
        // leaves next at the first of them.
        for (auto name = next; name != byOrdinal.end() && name->first == i; ++name) {
            const std::uint32_t nameRva = image.get<std::uint32_t>(names + 4 * std::uint64_t(name->second));
            std::fprintf(out, "  %s", cofftext::shown(image.cString(position(nameRva))).c_str());
        }
        // The same range test as in getForwarder, made on the RVA already at hand; zero was ruled
        // out above.
        if (rva >= start && rva <= end)
            std::fprintf(out, " (forwarder -> %s)", cofftext::shown(image.cString(position(rva))).c_str());
        std::fprintf(out, "\n");
    }
}
