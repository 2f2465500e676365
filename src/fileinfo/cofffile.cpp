/*
 * Checks that a block of bytes is a PE image and builds the set of views that decode it. The
 * static helpers test the headers alone, and parse runs them before it stores anything. The views
 * are then made in order of need, because later ones ask this object for directory entries and
 * section lookups. Those lookups forward to the data directory and the section table, and give
 * zero or nothing while these do not exist. A set fileHeader is what marks the object as parsed.
 */
#include "fileinfo/cofffile.h"

namespace {

// The field fills the last four bytes of the 0x40-byte DOS header.
constexpr std::uint64_t lfanewOffset = 0x3C;
// The bytes "PE\0\0" read as a little-endian number.
constexpr std::uint32_t peSignature = 0x00004550;
constexpr std::uint64_t fileHeaderSize = 20;
// The optional header's fields up to and including NumberOfRvaAndSizes.
constexpr std::uint64_t pe32FixedOptionalHeaderSize = 96;
// Sixteen bytes more than PE32, because four stack and heap sizes grow from 4 to 8 bytes each.
constexpr std::uint64_t pe32PlusFixedOptionalHeaderSize = 112;

} // namespace

COFFFile::COFFFile(const std::string& path, FileSystemLookup lookup) : BinaryFile(path, lookup), path(path) {}

COFFFile::COFFFile(const std::string& path, const FileFacts& facts) : BinaryFile(path, facts), path(path) {}

// Members are destroyed in reverse order of declaration, which gives the views the same order as
// in clear(). Keep this in mind when moving members in the class.
COFFFile::~COFFFile() = default;

void COFFFile::clear()
{
    // Views refer to each other and to the reader: release in reverse order of making.
    symbolTable.reset();
    exportsSection.reset();
    importsSection.reset();
    debugDirectory.reset();
    sectionTable.reset();
    dataDirectory.reset();
    fileHeader.reset();
    image = ByteReader();
    ntHeaders = 0;
}

std::optional<std::uint64_t> COFFFile::ntHeadersPosition(const ByteReader& bytes)
{
    std::uint32_t lfanew = 0;
    // Too short for e_lfanew.
    if (!bytes.read(lfanewOffset, lfanew))
        return std::nullopt;
    // The value is returned as read; whether it lies inside the image is for ntHeadersLength to
    // test.
    return lfanew;
}

std::optional<std::uint64_t> COFFFile::ntHeadersLength(const ByteReader& bytes, std::uint64_t offset)
{
    std::uint32_t signature = 0;
    // e_lfanew past the end, or no "PE\0\0" there.
    if (!bytes.read(offset, signature) || signature != peSignature)
        return std::nullopt;
    const std::uint64_t optionalHeader = offset + 4 + fileHeaderSize;
    // A file header cut by the end of the file.
    if (!bytes.contains(offset + 4, fileHeaderSize))
        return std::nullopt;
    const std::uint64_t declared = bytes.get<std::uint16_t>(offset + 4 + 16); // SizeOfOptionalHeader
    // Any magic other than PE32+ is measured as PE32.
    const std::uint64_t fixed = bytes.get<std::uint16_t>(optionalHeader) == COFFFileHeader::pe32PlusMagic
                                    ? pe32PlusFixedOptionalHeaderSize
                                    : pe32FixedOptionalHeaderSize;
    // Taking the larger keeps the fixed fields inside the image even when the header declares
    // less. For PE32, a declared 0 counts as 96, and a declared 224 gives a total of 4 + 20 + 224
    // = 248.
    const std::uint64_t optionalSize = declared > fixed ? declared : fixed;
    // An optional header cut by the end of the file, inside its fixed fields or before SizeOfOptionalHeader.
    if (!bytes.contains(optionalHeader, optionalSize))
        return std::nullopt;
    return 4 + fileHeaderSize + optionalSize;
}

int COFFFile::parse(const unsigned char* bytes, std::size_t size)
{
    // Done before the checks, so a failed parse leaves the object unparsed and not with the views
    // of an earlier image.
    clear();
    const ByteReader candidate(bytes, size);
    const std::optional<std::uint64_t> lfanew = ntHeadersPosition(candidate);
    if (!lfanew || !ntHeadersLength(candidate, *lfanew))
        return 0;

    image = candidate;
    ntHeaders = *lfanew;
    // The 24 is the 4-byte signature plus the 20-byte file header.
    fileHeader = std::make_unique<COFFFileHeader>(image, ntHeaders + 4, ntHeaders + 24);
    dataDirectory = std::make_unique<COFFDataDirectory>(image, fileHeader->getDataDirectoryOffset(),
                                                        fileHeader->getNumberOfRvaAndSizes());
    // Section headers follow the optional header at its declared size, not at the end of its fixed
    // fields.
    sectionTable = std::make_unique<COFFSectionTable>(image, ntHeaders, fileHeader->getNumberOfSections(),
                                                      ntHeaders + 24 + fileHeader->getSizeOfOptionalHeader());
    // The constructors taking *this call back into the lookups below, so the data directory and
    // section table must be in place by now. The symbol table in turn needs the debug directory.
    debugDirectory = std::make_unique<COFFDebugDirectory>(*this);
    importsSection = std::make_unique<COFFImportsSection>(*this);
    exportsSection = std::make_unique<COFFExportsSection>(*this);
    symbolTable =
        std::make_unique<COFFSymbolTable>(image, debugDirectory->getCOFFHeaderPosition(),
                                          fileHeader->getPointerToSymbolTable(), fileHeader->getNumberOfSymbols());
    return 1;
}

std::uint32_t COFFFile::getDataDirectoryRva(std::uint32_t index) const
{
    return dataDirectory ? dataDirectory->getRva(index) : 0;
}

std::uint32_t COFFFile::getDataDirectorySize(std::uint32_t index) const
{
    return dataDirectory ? dataDirectory->getSize(index) : 0;
}

const COFFSection* COFFFile::findSectionByName(const char* name) const
{
    return sectionTable ? sectionTable->findSectionByName(name) : nullptr;
}

const COFFSection* COFFFile::findSection(std::uint32_t rva) const
{
    return sectionTable ? sectionTable->findSection(rva) : nullptr;
}

std::optional<std::uint64_t> COFFFile::rvaToPointer(std::uint32_t rva) const
{
    return sectionTable ? sectionTable->rvaToPointer(rva) : std::nullopt;
}

void COFFFile::print()
{
    print(stdout);
}

void COFFFile::print(std::FILE* out)
{
    // One test is enough for all views, since parse sets them together and clear() drops them
    // together.
    if (!isParsed())
        return;
    fileHeader->print(out);
    dataDirectory->print(out);
    sectionTable->print(out);
    debugDirectory->print(out);
    importsSection->print(out);
    exportsSection->print(out);
    debugDirectory->printMiscDebugInfo(out);
    debugDirectory->printCodeViewInfo(out);
    debugDirectory->printCOFFHeader(out);
    symbolTable->print(out);
    for (std::size_t i = 0; i < sectionTable->getCount(); ++i) {
        // A section without raw data prints nothing here, but its blank lines still appear.
        sectionTable->getSection(i).printRawData(out);
        std::fprintf(out, "\n\n");
    }
}
