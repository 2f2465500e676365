/*
 * Decodes the headers of a PE image: the file and optional headers, the data directory and the
 * section table. The views hold file offsets and read a field when it is asked for, while the
 * constructors of the two tables trim the claimed number of entries to what the file has room for.
 * The optional header comes in two layouts, PE32 and PE32+, and getters whose field moves or grows
 * between them choose through isPE32Plus. The section table also maps an RVA to a file offset by
 * way of the section that covers it. The print methods write the text dump from these same
 * getters.
 */
#include "fileinfo/coffviews.h"

#include <cinttypes>
#include <cstring>

namespace {

// Passed to printf as the width of "%-*s", so that the values line up in one column.
constexpr int labelWidth = 30;
// A 4-byte RVA followed by a 4-byte size.
constexpr std::uint64_t dataDirectoryEntrySize = 8;

} // namespace

// ---- COFFFileHeader ---------------------------------------------------------

COFFFileHeader::COFFFileHeader(const ByteReader& image, std::uint64_t fileHeader, std::uint64_t optionalHeader)
    : image(image), fileHeader(fileHeader), optionalHeader(optionalHeader)
{}

// The offsets in this group count from the start of the file header, which comes right after the
// 4-byte PE signature.
std::uint16_t COFFFileHeader::getMachine() const
{
    return image.get<std::uint16_t>(fileHeader + 0);
}
const char* COFFFileHeader::getMachineName() const
{
    return cofftext::machineName(getMachine());
}
std::uint16_t COFFFileHeader::getNumberOfSections() const
{
    return image.get<std::uint16_t>(fileHeader + 2);
}
std::uint32_t COFFFileHeader::getTimeDateStamp() const
{
    return image.get<std::uint32_t>(fileHeader + 4);
}
std::uint32_t COFFFileHeader::getPointerToSymbolTable() const
{
    return image.get<std::uint32_t>(fileHeader + 8);
}
std::uint32_t COFFFileHeader::getNumberOfSymbols() const
{
    return image.get<std::uint32_t>(fileHeader + 12);
}
// Also decides where the section table begins; see COFFFile::parse.
std::uint16_t COFFFileHeader::getSizeOfOptionalHeader() const
{
    return image.get<std::uint16_t>(fileHeader + 16);
}
std::uint16_t COFFFileHeader::getCharacteristics() const
{
    return image.get<std::uint16_t>(fileHeader + 18);
}

// Fills a buffer that belongs to the object, so the method is not const, and a later call
// overwrites the text returned before.
const char* COFFFileHeader::getTimeDateText()
{
    cofftext::formatTimeDate(getTimeDateStamp(), timeText);
    return timeText;
}

// Tells the two layouts apart: 0x10B for PE32, 0x20B for PE32+.
std::uint16_t COFFFileHeader::getMagic() const
{
    return image.get<std::uint16_t>(optionalHeader + 0);
}

// Major 4 and minor 0 give "4.00". A short buffer receives cut but terminated text; a null buffer
// or a size of zero is left alone.
void COFFFileHeader::getOSVersionText(char* buffer, std::size_t size) const
{
    if (buffer && size)
        std::snprintf(buffer, size, "%u.%02u", unsigned(image.get<std::uint16_t>(optionalHeader + 40)),
                      unsigned(image.get<std::uint16_t>(optionalHeader + 42)));
}

// Unlike the other versions, the linker's takes one byte for each half.
void COFFFileHeader::getLinkerVersionText(char* buffer, std::size_t size) const
{
    if (buffer && size)
        std::snprintf(buffer, size, "%u.%02u", unsigned(image.get<std::uint8_t>(optionalHeader + 2)),
                      unsigned(image.get<std::uint8_t>(optionalHeader + 3)));
}

// From here to getBaseOfCode the offsets are the same in both layouts.
std::uint32_t COFFFileHeader::getSizeOfCode() const
{
    return image.get<std::uint32_t>(optionalHeader + 4);
}
std::uint32_t COFFFileHeader::getSizeOfInitializedData() const
{
    return image.get<std::uint32_t>(optionalHeader + 8);
}
std::uint32_t COFFFileHeader::getSizeOfUninitializedData() const
{
    return image.get<std::uint32_t>(optionalHeader + 12);
}
std::uint32_t COFFFileHeader::getAddressOfEntryPoint() const
{
    return image.get<std::uint32_t>(optionalHeader + 16);
}
std::uint32_t COFFFileHeader::getBaseOfCode() const
{
    return image.get<std::uint32_t>(optionalHeader + 20);
}

// PE32+ has no such field, so zero is returned for it.
std::uint32_t COFFFileHeader::getBaseOfData() const
{
    // In PE32+ these bytes are the upper half of the 8-byte image base.
    return isPE32Plus() ? 0 : image.get<std::uint32_t>(optionalHeader + 24);
}

// Eight bytes at 24 in PE32+, four bytes at 28 in PE32. Both end at 32, which is why the fields
// that follow share their offsets again.
std::uint64_t COFFFileHeader::getImageBase() const
{
    return isPE32Plus() ? image.get<std::uint64_t>(optionalHeader + 24) : image.get<std::uint32_t>(optionalHeader + 28);
}

// From here to getDllCharacteristics, offsets 32 to 70, one offset serves both layouts.
std::uint32_t COFFFileHeader::getSectionAlignment() const
{
    return image.get<std::uint32_t>(optionalHeader + 32);
}
std::uint32_t COFFFileHeader::getFileAlignment() const
{
    return image.get<std::uint32_t>(optionalHeader + 36);
}
std::uint32_t COFFFileHeader::getSizeOfImage() const
{
    return image.get<std::uint32_t>(optionalHeader + 56);
}
std::uint32_t COFFFileHeader::getSizeOfHeaders() const
{
    return image.get<std::uint32_t>(optionalHeader + 60);
}
std::uint32_t COFFFileHeader::getCheckSum() const
{
    return image.get<std::uint32_t>(optionalHeader + 64);
}
std::uint16_t COFFFileHeader::getSubsystem() const
{
    return image.get<std::uint16_t>(optionalHeader + 68);
}
std::uint16_t COFFFileHeader::getDllCharacteristics() const
{
    return image.get<std::uint16_t>(optionalHeader + 70);
}

// For fields of 4 bytes in PE32 and 8 bytes in PE32+. The caller gives both offsets, and the
// narrow value is widened, so callers need not know the layout.
std::uint64_t COFFFileHeader::sizeField(std::uint64_t pe32Offset, std::uint64_t pe32PlusOffset) const
{
    return isPE32Plus() ? image.get<std::uint64_t>(optionalHeader + pe32PlusOffset)
                        : image.get<std::uint32_t>(optionalHeader + pe32Offset);
}

// Four sizes follow each other from offset 72. In PE32 they step by 4 (72, 76, 80, 84), in PE32+
// by 8 (72, 80, 88, 96).
std::uint64_t COFFFileHeader::getSizeOfStackReserve() const
{
    return sizeField(72, 72);
}
std::uint64_t COFFFileHeader::getSizeOfStackCommit() const
{
    return sizeField(76, 80);
}
std::uint64_t COFFFileHeader::getSizeOfHeapReserve() const
{
    return sizeField(80, 88);
}
std::uint64_t COFFFileHeader::getSizeOfHeapCommit() const
{
    return sizeField(84, 96);
}

// One 4-byte field stands between the last of the four sizes and this one: 84 + 4 + 4 = 92, and 96
// + 8 + 4 = 108.
std::uint32_t COFFFileHeader::getNumberOfRvaAndSizes() const
{
    return image.get<std::uint32_t>(optionalHeader + (isPE32Plus() ? 108 : 92));
}

// The first byte after NumberOfRvaAndSizes, 92 + 4 or 108 + 4. These equal the fixed header sizes
// that COFFFile::ntHeadersLength requires, so after a successful parse the entries start no later
// than the end of the image.
std::uint64_t COFFFileHeader::getDataDirectoryOffset() const
{
    return optionalHeader + (isPE32Plus() ? 112 : 96);
}

// Not const, because getTimeDateText writes into the object.
void COFFFileHeader::print(std::FILE* out)
{
    std::fprintf(out, "File Header\n");
    std::fprintf(out, "  %-*s%04X (%s)\n", labelWidth, "Machine:", getMachine(), getMachineName());
    std::fprintf(out, "  %-*s%04X\n", labelWidth, "Number of Sections:", getNumberOfSections());
    std::fprintf(out, "  %-*s%08X -> %s", labelWidth, "TimeDateStamp:", getTimeDateStamp(), getTimeDateText());
    std::fprintf(out, "  %-*s%08X\n", labelWidth, "PointerToSymbolTable:", getPointerToSymbolTable());
    std::fprintf(out, "  %-*s%08X\n", labelWidth, "NumberOfSymbols:", getNumberOfSymbols());
    std::fprintf(out, "  %-*s%04X\n", labelWidth, "SizeOfOptionalHeader:", getSizeOfOptionalHeader());
    std::fprintf(out, "  %-*s%04X\n", labelWidth, "Characteristics:", getCharacteristics());
    cofftext::printFileCharacteristics(out, getCharacteristics());

    // Reused for each version text. The longest, "65535.65535", needs 12 bytes with its NUL.
    char text[32];
    std::fprintf(out, "Optional Header\n");
    std::fprintf(out, "  %-*s%04X\n", labelWidth, "Magic", getMagic());
    getLinkerVersionText(text, sizeof text);
    std::fprintf(out, "  %-*s%s\n", labelWidth, "linker version", text);
    std::fprintf(out, "  %-*s%X\n", labelWidth, "size of code", getSizeOfCode());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "size of initialized data", getSizeOfInitializedData());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "size of uninitialized data", getSizeOfUninitializedData());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "entrypoint RVA", getAddressOfEntryPoint());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "base of code", getBaseOfCode());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "base of data", getBaseOfData());
    // The value is 64 bits wide in either layout, hence PRIX64 here and for the stack and heap
    // sizes.
    std::fprintf(out, "  %-*s%" PRIX64 "\n", labelWidth, "image base", getImageBase());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "section align", getSectionAlignment());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "file align", getFileAlignment());
    getOSVersionText(text, sizeof text);
    std::fprintf(out, "  %-*s%s\n", labelWidth, "required OS version", text);
    // The image and subsystem versions are read in place, in the same form as getOSVersionText
    // gives.
    std::snprintf(text, sizeof text, "%u.%02u", unsigned(image.get<std::uint16_t>(optionalHeader + 44)),
                  unsigned(image.get<std::uint16_t>(optionalHeader + 46)));
    std::fprintf(out, "  %-*s%s\n", labelWidth, "image version", text);
    std::snprintf(text, sizeof text, "%u.%02u", unsigned(image.get<std::uint16_t>(optionalHeader + 48)),
                  unsigned(image.get<std::uint16_t>(optionalHeader + 50)));
    std::fprintf(out, "  %-*s%s\n", labelWidth, "subsystem version", text);
    std::fprintf(out, "  %-*s%X\n", labelWidth, "Win32 Version", image.get<std::uint32_t>(optionalHeader + 52));
    std::fprintf(out, "  %-*s%X\n", labelWidth, "size of image", getSizeOfImage());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "size of headers", getSizeOfHeaders());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "checksum", getCheckSum());
    std::fprintf(out, "  %-*s%04X (%s)\n", labelWidth, "Subsystem", getSubsystem(),
                 cofftext::subsystemName(getSubsystem()));
    if (getDllCharacteristics() != 0)
        std::fprintf(out, "  %-*s%04X\n\n", labelWidth, "DLL flags", getDllCharacteristics());
    std::fprintf(out, "  %-*s%" PRIX64 "\n", labelWidth, "stack reserve size", getSizeOfStackReserve());
    std::fprintf(out, "  %-*s%" PRIX64 "\n", labelWidth, "stack commit size", getSizeOfStackCommit());
    std::fprintf(out, "  %-*s%" PRIX64 "\n", labelWidth, "heap reserve size", getSizeOfHeapReserve());
    std::fprintf(out, "  %-*s%" PRIX64 "\n", labelWidth, "heap commit size", getSizeOfHeapCommit());
    std::fprintf(out, "  %-*s%X\n", labelWidth, "RVAs & sizes", getNumberOfRvaAndSizes());
}

// ---- COFFDataDirectory ------------------------------------------------------

COFFDataDirectory::COFFDataDirectory(const ByteReader& image, std::uint64_t entries, std::uint32_t count)
    : image(image), entries(entries), count(0)
{
    // NumberOfRvaAndSizes far beyond the file: keep only the entries it holds.
    const std::uint64_t fit = entries < image.size() ? (image.size() - entries) / dataDirectoryEntrySize : 0;
    // The member is set here because it depends on fit; the plain name count means the parameter.
    // With 16 entries claimed and 40 bytes left, 5 are kept. The smaller value is never above the
    // 32-bit parameter, so the cast loses nothing.
    this->count = static_cast<std::uint32_t>(count < fit ? count : fit);
}

// An index past the kept entries gives zero, which the debug and export views take to mean that
// the directory is absent.
std::uint32_t COFFDataDirectory::getRva(std::uint32_t index) const
{
    return index < count ? image.get<std::uint32_t>(entries + dataDirectoryEntrySize * index) : 0;
}

// The size follows the RVA in the entry, hence the 4 added.
std::uint32_t COFFDataDirectory::getSize(std::uint32_t index) const
{
    return index < count ? image.get<std::uint32_t>(entries + dataDirectoryEntrySize * index + 4) : 0;
}

void COFFDataDirectory::print(std::FILE* out) const
{
    std::fprintf(out, "\nData Directory\n");
    for (std::uint32_t i = 0; i < count; ++i)
        std::fprintf(out, "  %-12s rva: %08X  size: %08X\n", cofftext::dataDirectoryName(i), getRva(i), getSize(i));
}

// ---- COFFSection ------------------------------------------------------------

COFFSection::COFFSection(const ByteReader& image, std::uint64_t header) : image(image), header(header) {}

// Gives the eight bytes as stored, with no NUL when the name fills them all. Taking a reference to
// an array makes the compiler insist on a buffer of exactly that length.
void COFFSection::getHeaderName(char (&name)[8]) const
{
    // Zeros stand in for a name that cannot be read, so getName then returns an empty string.
    if (!image.copy(header, name, sizeof name))
        std::memset(name, 0, sizeof name);
}

std::string COFFSection::getName() const
{
    char name[8];
    getHeaderName(name);
    const void* end = std::memchr(name, 0, sizeof name);
    // The name ends at its first NUL or after eight bytes: ".text" is padded and gives 5,
    // ".textbss" fills the field and gives 8.
    return std::string(name, end ? static_cast<std::size_t>(static_cast<const char*>(end) - name) : sizeof name);
}

// Offsets count from the start of the section header, whose first eight bytes are the name.
std::uint32_t COFFSection::getVirtualSize() const
{
    return image.get<std::uint32_t>(header + 8);
}
// An RVA, whereas getPointerToRawData gives a file offset. rvaToPointer relies on the two marking
// the same byte of the section.
std::uint32_t COFFSection::getVirtualAddress() const
{
    return image.get<std::uint32_t>(header + 12);
}
std::uint32_t COFFSection::getSizeOfRawData() const
{
    return image.get<std::uint32_t>(header + 16);
}
std::uint32_t COFFSection::getPointerToRawData() const
{
    return image.get<std::uint32_t>(header + 20);
}
std::uint32_t COFFSection::getPointerToRelocations() const
{
    return image.get<std::uint32_t>(header + 24);
}
std::uint32_t COFFSection::getPointerToLinenumbers() const
{
    return image.get<std::uint32_t>(header + 28);
}
std::uint16_t COFFSection::getNumberOfRelocations() const
{
    return image.get<std::uint16_t>(header + 32);
}
std::uint16_t COFFSection::getNumberOfLinenumbers() const
{
    return image.get<std::uint16_t>(header + 34);
}
std::uint32_t COFFSection::getCharacteristics() const
{
    return image.get<std::uint32_t>(header + 36);
}

void COFFSection::print(std::FILE* out) const
{
    // Not cut to eight characters: an escaped name is longer than its bytes.
    std::fprintf(out, "  %-8s  VirtSize: %08X  VirtAddr:  %08X\n", cofftext::shown(getName()).c_str(), getVirtualSize(),
                 getVirtualAddress());
    std::fprintf(out, "    raw data offs:   %08X  raw data size: %08X\n", getPointerToRawData(), getSizeOfRawData());
    std::fprintf(out, "    relocation offs: %08X  relocations:   %08X\n", getPointerToRelocations(),
                 unsigned(getNumberOfRelocations()));
    std::fprintf(out, "    line # offs:     %08X  line #'s:      %08X\n", getPointerToLinenumbers(),
                 unsigned(getNumberOfLinenumbers()));
    std::fprintf(out, "    characteristics: %08X\n", getCharacteristics());
    printCharacteristics(out);
}

void COFFSection::printCharacteristics(std::FILE* out) const
{
    std::fprintf(out, "    %s", cofftext::sectionCharacteristicsText(getCharacteristics()).c_str());
}

void COFFSection::printRawData(std::FILE* out) const
{
    // Zero means that the section has no bytes in the file, as is usual for uninitialized data.
    const std::uint32_t offset = getPointerToRawData();
    if (offset == 0)
        return;
    const std::uint32_t size = getSizeOfRawData();
    std::fprintf(out, "section: %s  size: %08X  file offs: %08X\n", cofftext::shown(getName()).c_str(), size, offset);
    // Raw data reaching past the end of the file: dump the part that is there.
    const std::uint64_t available = offset < image.size() ? image.size() - offset : 0;
    // With size 0x200 at offset 0x1000 in a file of 0x1100 bytes, 0x100 bytes are dumped.
    const std::uint64_t count = size < available ? size : available;
    unsigned char line[16];
    for (std::uint64_t done = 0; done < count; done += sizeof line) {
        // The last line may be shorter: 40 bytes come out as 16, 16 and 8.
        const std::size_t chunk = static_cast<std::size_t>(count - done < sizeof line ? count - done : sizeof line);
        // The chunk stays within the available bytes worked out above, so the result of the copy
        // is not tested.
        image.copy(offset + done, line, chunk);
        // The offset shown counts from the start of the section, not of the file. It fits in 32
        // bits because count is at most the 32-bit size.
        cofftext::printHexLine(out, static_cast<std::uint32_t>(done), line, chunk);
    }
    std::fprintf(out, "\n");
}

// ---- COFFSectionTable -------------------------------------------------------

COFFSectionTable::COFFSectionTable(const ByteReader& image, std::uint64_t ntHeaders, std::uint16_t count,
                                   std::uint64_t firstHeader)
    : ntHeaders(ntHeaders)
{
    // A section table cut short by the end of the file keeps the whole headers only.
    const std::uint64_t fit = firstHeader < image.size() ? (image.size() - firstHeader) / headerSize : 0;
    const std::uint64_t kept = count < fit ? count : fit;
    // The lookups below hand out pointers into this vector, so they are good only as long as the
    // table itself; COFFFile::clear ends them.
    sections.reserve(static_cast<std::size_t>(kept));
    for (std::uint64_t i = 0; i < kept; ++i)
        sections.emplace_back(image, firstHeader + headerSize * i);
}

// Returns the first match in table order, or null. The comparison is exact, including case.
const COFFSection* COFFSectionTable::findSectionByName(const char* name) const
{
    if (!name)
        return nullptr;
    // Stored names have at most eight bytes, so the wanted name is cut to the same length. strnlen
    // also stops there, so a caller may pass eight characters without a NUL.
    const std::string wanted(name, strnlen(name, 8));
    for (const COFFSection& section : sections)
        if (section.getName() == wanted)
            return &section;
    return nullptr;
}

const COFFSection* COFFSectionTable::findSection(std::uint32_t rva) const
{
    for (const COFFSection& section : sections) {
        // Held in 64 bits so that adding the virtual size cannot wrap near the top of the RVA
        // range.
        const std::uint64_t start = section.getVirtualAddress();
        // The end is exclusive: address 0x1000 with size 0x200 covers 0x1000 to 0x11FF. A section
        // with a virtual size of zero matches nothing.
        if (start <= rva && rva < start + section.getVirtualSize())
            return &section;
    }
    return nullptr;
}

// The result comes from header values alone and can lie past the end of the image, so callers
// compare it with the image size, as COFFDebugDirectory does.
std::optional<std::uint64_t> COFFSectionTable::rvaToPointer(std::uint32_t rva) const
{
    const COFFSection* section = findSection(rva);
    if (!section)
        return std::nullopt;
    // RVA 0x1010 in a section at 0x1000 with raw data at 0x400 gives 0x410. findSection guarantees
    // that the RVA is not below the section's address, so the subtraction cannot wrap.
    return std::uint64_t(rva) - section->getVirtualAddress() + section->getPointerToRawData();
}

void COFFSectionTable::print(std::FILE* out) const
{
    std::fprintf(out, "\nSection Table\n");
    for (const COFFSection& section : sections) {
        section.print(out);
        std::fprintf(out, "\n\n");
    }
}
