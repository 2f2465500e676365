/*
 * Reads the debug directory of a PE image into a list of entries and prints them, together with
 * the data some of them point to. The constructor locates the table through the data directory,
 * walks it once and remembers the file offsets of the COFF, CodeView and miscellaneous data it
 * meets. The later print methods work from those offsets and not from the entries. The COFF offset
 * also goes to the symbol table that COFFFile builds, so this object has to exist before that one.
 */
#include "fileinfo/cofffile.h"
#include "fileinfo/coffviews.h"

#include <cstring>

namespace {

// Slot of the debug entry in the optional header's data directory array, a position fixed by the
// PE format.
constexpr std::uint32_t debugDirectoryIndex = 6;
// The values of the Type field that the constructor acts on. Entries of other types are kept and
// printed, but no offset is remembered for them.
constexpr std::uint32_t typeCOFF = 1;
constexpr std::uint32_t typeCodeView = 2;
constexpr std::uint32_t typeMisc = 4;
// DataType, Length, Unicode and three reserved bytes precede the text.
constexpr std::uint64_t miscHeaderSize = 12;
// Signature, offset, signature and age precede the file name.
constexpr std::uint64_t nb10HeaderSize = 16;

} // namespace

// ---- COFFDebugFormat --------------------------------------------------------

COFFDebugFormat::COFFDebugFormat(const ByteReader& image, std::uint64_t entry) : image(image), entry(entry) {}

// This getter and those below read their field from the image on each call, at a fixed distance
// from the start of the entry. The last field starts at 24 and takes four bytes, so an entry spans
// 28.
std::uint32_t COFFDebugFormat::getCharacteristics() const
{
    return image.get<std::uint32_t>(entry + 0);
}
std::uint32_t COFFDebugFormat::getTimeDateStamp() const
{
    return image.get<std::uint32_t>(entry + 4);
}
std::uint16_t COFFDebugFormat::getMajorVersion() const
{
    return image.get<std::uint16_t>(entry + 8);
}
std::uint16_t COFFDebugFormat::getMinorVersion() const
{
    return image.get<std::uint16_t>(entry + 10);
}
std::uint32_t COFFDebugFormat::getType() const
{
    return image.get<std::uint32_t>(entry + 12);
}
std::uint32_t COFFDebugFormat::getSizeOfData() const
{
    return image.get<std::uint32_t>(entry + 16);
}
std::uint32_t COFFDebugFormat::getAddressOfRawData() const
{
    return image.get<std::uint32_t>(entry + 20);
}
// A file offset, unlike the RVA from getAddressOfRawData, so the directory can use it without a
// section lookup.
std::uint32_t COFFDebugFormat::getPointerToRawData() const
{
    return image.get<std::uint32_t>(entry + 24);
}

void COFFDebugFormat::print(std::FILE* out) const
{
    std::fprintf(out, "printing COFFDebugFormat object\n");
    // The order and widths here match the column heads that COFFDebugDirectory::print writes, so
    // change both together.
    std::fprintf(out, "  %-15s %08X %08X %08X %08X %08X %u.%02u\n", cofftext::debugTypeName(getType()), getSizeOfData(),
                 getAddressOfRawData(), getPointerToRawData(), getCharacteristics(), getTimeDateStamp(),
                 unsigned(getMajorVersion()), unsigned(getMinorVersion()));
}

// ---- COFFDebugDirectory -----------------------------------------------------

COFFDebugDirectory::COFFDebugDirectory(const COFFFile& file) : file(file)
{
    const ByteReader& image = file.getImage();
    const std::uint32_t rva = file.getDataDirectoryRva(debugDirectoryIndex);
    const std::uint32_t size = file.getDataDirectorySize(debugDirectoryIndex);
    // An RVA of zero means the image has no debug directory. The list stays empty and the offsets
    // stay unset, which the print methods test for.
    if (rva == 0)
        return;

    std::uint64_t count = 0;
    const COFFSection* debugSection = file.findSectionByName(".debug");
    if (debugSection && debugSection->getVirtualAddress() == rva) {
        // Old linkers put the entries at the start of a ".debug" section and
        // stored their number, not their size, in the directory.
        firstEntry = debugSection->getPointerToRawData();
        count = size;
    } else {
        firstEntry = file.rvaToPointer(rva);
        // Here the directory holds a size in bytes. The division drops a partial entry at the end:
        // with 28-byte entries, 60 bytes give 2.
        count = size / COFFDebugFormat::entrySize;
    }
    // No section covers the RVA, so the entries have no place in the file.
    if (!firstEntry)
        return;
    // A count far beyond the file: keep only the entries that lie whole inside it.
    const std::uint64_t fit =
        *firstEntry < image.size() ? (image.size() - *firstEntry) / COFFDebugFormat::entrySize : 0;
    // The trimming has to come before reserve, because the count comes straight from the file and
    // could ask for a huge allocation.
    if (count > fit)
        count = fit;

    formats.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        formats.emplace_back(image, *firstEntry + COFFDebugFormat::entrySize * i);
        const COFFDebugFormat& format = formats.back();
        // When several entries share a type, the last one wins, since each assignment replaces the
        // offset before it.
        switch (format.getType()) {
        case typeCOFF:
            coffHeader = format.getPointerToRawData();
            break;
        case typeCodeView:
            codeViewData = format.getPointerToRawData();
            break;
        case typeMisc:
            miscData = format.getPointerToRawData();
            break;
        default:
            break;
        }
    }
}

void COFFDebugDirectory::print(std::FILE* out) const
{
    std::fprintf(out, "Debug Formats in File\n"
                      "  Type            Size     Address  FilePtr  Charactr TimeDate Version\n"
                      "  --------------- -------- -------- -------- -------- -------- --------\n");
    for (const COFFDebugFormat& format : formats)
        format.print(out);
}

void COFFDebugDirectory::printMiscDebugInfo(std::FILE* out) const
{
    const ByteReader& image = file.getImage();
    // Miscellaneous data whose header reaches past the end of the file counts as absent.
    if (!miscData || !image.contains(*miscData, miscHeaderSize)) {
        std::fprintf(out, "No Miscellaneous Debug Information\n");
        return;
    }
    // The check above covers the whole 12-byte header, so this field lies inside the image.
    const std::uint32_t dataType = image.get<std::uint32_t>(*miscData);
    if (dataType == 1) {
        std::fprintf(out, "Miscellaneous Debug Information\n");
        std::fprintf(out, "  %s\n", cofftext::shown(image.cString(*miscData + miscHeaderSize)).c_str());
    } else {
        std::fprintf(out, "Unknown Miscellaneous Debug Information type: %u\n", dataType);
    }
}

void COFFDebugDirectory::printCodeViewInfo(std::FILE* out) const
{
    const ByteReader& image = file.getImage();
    // The copy also serves as the bounds check for the 32-bit read of the same four bytes below.
    char signature[4];
    if (!codeViewData || !image.copy(*codeViewData, signature, sizeof signature))
        return;
    // The four characters are shown as one little-endian number, so "NB10" appears as 3031424E.
    std::fprintf(out, "CodeView Signature: %08X\n", image.get<std::uint32_t>(*codeViewData));
    // The array has no terminating NUL, hence a comparison of exactly four bytes instead of a
    // string compare.
    if (std::memcmp(signature, "NB10", 4) == 0) {
        // An NB10 header cut by the end of the file: its fields are absent.
        if (!image.contains(*codeViewData, nb10HeaderSize))
            return;
        std::fprintf(out, "  Offset: %08X  Signature: %08X  Age: %08X\n", image.get<std::uint32_t>(*codeViewData + 4),
                     image.get<std::uint32_t>(*codeViewData + 8), image.get<std::uint32_t>(*codeViewData + 12));
        std::fprintf(out, "  File: %s\n", cofftext::shown(image.cString(*codeViewData + nb10HeaderSize)).c_str());
    } else {
        // Up to its first NUL, as a C string of four characters at most.
        const void* end = std::memchr(signature, 0, sizeof signature);
        // The bytes 'A', 'B', 0, 'C' give length 2; four bytes without a NUL give 4.
        const std::size_t length =
            end ? static_cast<std::size_t>(static_cast<const char*>(end) - signature) : sizeof signature;
        std::fprintf(out, "Unhandled CodeView Information format %s\n",
                     cofftext::shown(std::string(signature, length)).c_str());
    }
}

void COFFDebugDirectory::printCOFFHeader(std::FILE* out) const
{
    // The header view is a temporary made for this one call. The offset is passed on even when no
    // COFF entry was found, which leaves that case to the view.
    COFFSymbolTableHeader(file.getImage(), coffHeader).print(out);
}
