/*
 * Walks the import directory of a PE image and prints, for each imported module, its descriptor
 * fields and the functions it takes. The section object finds the descriptors once, when it is
 * built, and keeps only their file positions; field values are read from the image again on each
 * getter call. Printing then goes from the section to each descriptor, from there to its thunk
 * list, and last to the bound import table if the image has one. RVAs found in the data pass
 * through the file's rvaToPointer before they are used as file positions, except for the bound
 * table.
 */
#include "fileinfo/cofffile.h"
#include "fileinfo/coffviews.h"

#include <cinttypes>

namespace {

constexpr std::uint32_t importDirectoryIndex = 1;
constexpr std::uint32_t boundImportDirectoryIndex = 11;
// A bound descriptor and a forwarder reference have the same size: a 32-bit stamp followed by two
// 16-bit values.
constexpr std::uint64_t boundDescriptorSize = 8;

} // namespace

// ---- COFFImportDescriptor ---------------------------------------------------

COFFImportDescriptor::COFFImportDescriptor(const COFFFile& file, std::uint64_t descriptor)
    : file(file), descriptor(descriptor)
{}

std::uint32_t COFFImportDescriptor::getOriginalFirstThunk() const
{
    return file.getImage().get<std::uint32_t>(descriptor + 0);
}
std::uint32_t COFFImportDescriptor::getTimeDateStamp() const
{
    return file.getImage().get<std::uint32_t>(descriptor + 4);
}
std::uint32_t COFFImportDescriptor::getForwarderChain() const
{
    return file.getImage().get<std::uint32_t>(descriptor + 8);
}
std::uint32_t COFFImportDescriptor::getNameRva() const
{
    return file.getImage().get<std::uint32_t>(descriptor + 12);
}
std::uint32_t COFFImportDescriptor::getFirstThunk() const
{
    return file.getImage().get<std::uint32_t>(descriptor + 16);
}

// Gives an empty string when the name's RVA maps to no file position.
std::string COFFImportDescriptor::getName() const
{
    const std::optional<std::uint64_t> name = file.rvaToPointer(getNameRva());
    return name ? file.getImage().cString(*name) : std::string();
}

// Writes the header fields first, so they appear even when no thunk list can be found and the
// method returns early.
void COFFImportDescriptor::print(std::FILE* out) const
{
    char timeText[cofftext::timeTextSize];
    cofftext::formatTimeDate(getTimeDateStamp(), timeText);
    std::fprintf(out, "\n  %s\n", cofftext::shown(getName()).c_str());
    std::fprintf(out, "  OrigFirstThunk:  %08X (Unbound IAT)\n", getOriginalFirstThunk());
    std::fprintf(out, "  TimeDateStamp:   %08X", getTimeDateStamp());
    // No line break in the format: the time text already ends in one.
    std::fprintf(out, " -> %s", timeText);
    std::fprintf(out, "  ForwarderChain:  %08X\n", getForwarderChain());
    std::fprintf(out, "  First thunk RVA: %08X\n", getFirstThunk());

    // The lookup list is preferred because binding overwrites the first thunk list with addresses.
    // If its RVA is 0, the first thunk list is the only one left to take names from.
    const std::uint32_t listRva = getOriginalFirstThunk() ? getOriginalFirstThunk() : getFirstThunk();
    if (listRva == 0)
        return;
    const std::optional<std::uint64_t> list = file.rvaToPointer(listRva);
    if (!list)
        return;
    printThunks(out, *list);
    // Reached only when the thunk list was found, as the returns above leave before it.
    if (file.getDataDirectoryRva(boundImportDirectoryIndex) != 0)
        printBoundImports(out);
}

// Prints one line per imported function. The entry at position index of the list names the
// function, and the entry at the same index of the first thunk list holds its bound address, so
// both are stepped with the same thunkSize.
void COFFImportDescriptor::printThunks(std::FILE* out, std::uint64_t list) const
{
    const ByteReader& image = file.getImage();
    // PE32+ thunks are 8 bytes wide and flag an ordinal import with bit 63.
    const bool wide = file.isPE32Plus();
    const std::uint64_t thunkSize = wide ? 8 : 4;
    // The top bit of a thunk: bit 63 when it is 8 bytes wide, bit 31 when it is 4.
    const std::uint64_t ordinalFlag = wide ? (std::uint64_t(1) << 63) : 0x80000000u;
    const std::optional<std::uint64_t> boundList = file.rvaToPointer(getFirstThunk());
    // A stamp of 0 means the module is not bound, and the address column is then left out.
    const bool bound = getTimeDateStamp() != 0;

    std::fprintf(out, "  Ordn  Name\n");
    // The list ends at its zero thunk, or where the file ends.
    for (std::uint64_t index = 0;; ++index) {
        std::uint64_t thunk = 0;
        // For 4-byte thunks in a list at 0x400, index 3 is read at 0x40C.
        const std::uint64_t at = list + thunkSize * index;
        if (!(wide ? image.read(at, thunk) : image.contains(at, 4)))
            break;
        if (!wide)
            thunk = image.get<std::uint32_t>(at);
        if (thunk == 0)
            break;
        if (thunk & ordinalFlag) {
            // The ordinal is the low 16 bits: thunk 0x80000010 in a PE32 file prints as 16.
            std::fprintf(out, "  %4u", unsigned(thunk & 0xFFFF));
        } else {
            // The hint/name entry's RVA; a name outside every section prints as hint 0 and no text.
            const std::optional<std::uint64_t> entry = file.rvaToPointer(static_cast<std::uint32_t>(thunk));
            // The entry starts with a 2-byte hint, and the zero-terminated name follows, hence the
            // + 2 below.
            const unsigned hint = entry ? image.get<std::uint16_t>(*entry) : 0;
            const std::string name = entry ? image.cString(*entry + 2) : std::string();
            std::fprintf(out, "  %4u  %s", hint, cofftext::shown(name).c_str());
        }
        if (bound) {
            // Stays 0 when the first thunk list maps to no file position, so the line still shows
            // a bound address column.
            std::uint64_t target = 0;
            if (boundList) {
                const std::uint64_t boundAt = *boundList + thunkSize * index;
                target = wide ? image.get<std::uint64_t>(boundAt) : image.get<std::uint32_t>(boundAt);
            }
            if (wide)
                std::fprintf(out, " (Bound to: %08" PRIX64 ")", target);
            else
                std::fprintf(out, " (Bound to: %08X)", static_cast<std::uint32_t>(target));
        }
        std::fprintf(out, "\n");
    }
}

// Prints the table as a run of descriptors, each followed directly by its own forwarder
// references. The two kinds can only be told apart by the count in the descriptor before them.
void COFFImportDescriptor::printBoundImports(std::FILE* out) const
{
    const ByteReader& image = file.getImage();
    // The directory's RVA is used as a file position, as bound tables sit in the headers.
    const std::uint64_t table = file.getDataDirectoryRva(boundImportDirectoryIndex);
    char timeText[cofftext::timeTextSize];

    std::fprintf(out, "Bound import descriptors:\n\n");
    std::fprintf(out, "  Module        TimeDate\n");
    std::fprintf(out, "  ------------  --------\n");
    // The position moves along while table stays put, because name offsets count from the start of
    // the table: offset 0x18 in a table at 0x250 is the name at 0x268.
    std::uint64_t at = table;
    for (;;) {
        std::uint32_t stamp = 0;
        // A table without its zero terminator ends where the file ends.
        if (!image.read(at, stamp) || !image.contains(at, boundDescriptorSize) || stamp == 0)
            break;
        const std::uint16_t nameOffset = image.get<std::uint16_t>(at + 4);
        const std::uint16_t forwarders = image.get<std::uint16_t>(at + 6);
        cofftext::formatTimeDate(stamp, timeText);
        std::fprintf(out, "  %-12s  %08X -> %s", cofftext::shown(image.cString(table + nameOffset)).c_str(), stamp,
                     timeText);
        // Leaves the position on the last reference, and the step after the loop moves past it.
        // With two references, a descriptor at 0x250 has them at 0x258 and 0x260, and the next
        // descriptor is at 0x268.
        for (std::uint16_t i = 0; i < forwarders; ++i) {
            at += boundDescriptorSize;
            // Leaves only the inner loop; the next position is also outside the file, so the outer
            // loop ends at its own check.
            if (!image.contains(at, boundDescriptorSize))
                break;
            const std::uint32_t refStamp = image.get<std::uint32_t>(at);
            const std::uint16_t refName = image.get<std::uint16_t>(at + 4);
            cofftext::formatTimeDate(refStamp, timeText);
            std::fprintf(out, "    forwarder:  %-12s  %08X -> %s",
                         cofftext::shown(image.cString(table + refName)).c_str(), refStamp, timeText);
        }
        at += boundDescriptorSize;
    }
    std::fprintf(out, "\n");
}

// ---- COFFImportsSection -----------------------------------------------------

COFFImportsSection::COFFImportsSection(const COFFFile& file) : rva(file.getDataDirectoryRva(importDirectoryIndex))
{
    // If the directory's RVA maps to no file position, the list stays empty and print writes just
    // the title.
    const std::optional<std::uint64_t> first = file.rvaToPointer(rva);
    if (!first)
        return;
    const ByteReader& image = file.getImage();
    // The descriptor list ends at the one with no time stamp and no name, or
    // where the file ends; it can hold no more descriptors than the file has room for.
    for (std::uint64_t at = *first; image.contains(at, COFFImportDescriptor::descriptorSize);
         at += COFFImportDescriptor::descriptorSize) {
        // Offsets 4 and 12 are the time stamp and the name RVA. Both must be 0 to end the list,
        // since an unbound module has a zero stamp but still a name.
        if (image.get<std::uint32_t>(at + 4) == 0 && image.get<std::uint32_t>(at + 12) == 0)
            break;
        descriptors.emplace_back(file, at);
    }
}

void COFFImportsSection::print(std::FILE* out) const
{
    std::fprintf(out, "Imports Table:\n");
    for (const COFFImportDescriptor& descriptor : descriptors)
        descriptor.print(out);
}
