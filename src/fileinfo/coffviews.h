#pragma once

#include "fileinfo/bytereader.h"
#include "fileinfo/coffinterfaces.h"
#include "fileinfo/cofftext.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class COFFFile;

// Views over a PE/COFF image held by a COFFFile. A view copies nothing: it keeps
// offsets into the image and reads each field on demand through the bounded
// reader, so a field that lies outside the image reads as 0 and a text as empty.
// Views belong to their COFFFile and are used on its thread only.

// The COFF file header and the optional header. PE32+ images (Magic 0x20B) are
// read with their own layout: 8-byte image base and stack/heap sizes, no base of data.
class COFFFileHeader : public BinaryHeader
{
public:
    static constexpr std::uint16_t pe32PlusMagic = 0x20B;

    COFFFileHeader(const ByteReader& image, std::uint64_t fileHeader, std::uint64_t optionalHeader);

    std::uint16_t getMachine() const override;
    const char* getMachineName() const override;
    std::uint16_t getNumberOfSections() const override;
    std::uint32_t getTimeDateStamp() const override;
    const char* getTimeDateText() override;
    std::uint16_t getMagic() const override;
    void getOSVersionText(char* buffer, std::size_t size) const override;
    void getLinkerVersionText(char* buffer, std::size_t size) const override;
    std::uint32_t getSizeOfCode() const override;
    std::uint32_t getSizeOfInitializedData() const override;
    std::uint32_t getSizeOfUninitializedData() const override;
    std::uint32_t getAddressOfEntryPoint() const override;
    std::uint32_t getBaseOfCode() const override;
    // PE32+ has no such field; answers 0 there.
    std::uint32_t getBaseOfData() const override;
    std::uint64_t getImageBase() const override;
    std::uint32_t getSectionAlignment() const override;
    std::uint32_t getFileAlignment() const override;
    std::uint32_t getSizeOfImage() const override;
    std::uint32_t getSizeOfHeaders() const override;
    std::uint32_t getCheckSum() const override;
    using BinaryHeader::print;
    void print(std::FILE* out) override;

    std::uint32_t getPointerToSymbolTable() const;
    std::uint32_t getNumberOfSymbols() const;
    std::uint16_t getSizeOfOptionalHeader() const;
    std::uint16_t getCharacteristics() const;
    bool isPE32Plus() const { return getMagic() == pe32PlusMagic; }
    std::uint16_t getSubsystem() const;
    std::uint16_t getDllCharacteristics() const;
    std::uint64_t getSizeOfStackReserve() const;
    std::uint64_t getSizeOfStackCommit() const;
    std::uint64_t getSizeOfHeapReserve() const;
    std::uint64_t getSizeOfHeapCommit() const;
    std::uint32_t getNumberOfRvaAndSizes() const;
    // Image offset of the data directory array (NT+120 for PE32, NT+136 for PE32+).
    std::uint64_t getDataDirectoryOffset() const;

private:
    std::uint64_t sizeField(std::uint64_t pe32Offset, std::uint64_t pe32PlusOffset) const;

    const ByteReader& image;
    std::uint64_t fileHeader;
    std::uint64_t optionalHeader;
    char timeText[cofftext::timeTextSize] = {};
};

class COFFDataDirectory : public DataDirectory
{
public:
    // count is cut to the entries that lie inside the image.
    COFFDataDirectory(const ByteReader& image, std::uint64_t entries, std::uint32_t count);

    std::uint32_t getCount() const { return count; }
    std::uint32_t getRva(std::uint32_t index) const;
    std::uint32_t getSize(std::uint32_t index) const;
    using DataDirectory::print;
    void print(std::FILE* out) const override;

private:
    const ByteReader& image;
    std::uint64_t entries;
    std::uint32_t count;
};

class COFFSection : public Section
{
public:
    COFFSection(const ByteReader& image, std::uint64_t header);

    void getHeaderName(char (&name)[8]) const override;
    std::uint32_t getVirtualSize() const override;
    std::uint32_t getVirtualAddress() const override;
    std::uint32_t getPointerToRawData() const override;
    std::uint32_t getSizeOfRawData() const override;
    std::uint32_t getPointerToRelocations() const override;
    std::uint16_t getNumberOfRelocations() const override;
    std::uint32_t getPointerToLinenumbers() const override;
    std::uint16_t getNumberOfLinenumbers() const override;
    std::uint32_t getCharacteristics() const override;
    using Section::print;
    void print(std::FILE* out) const override;

    // The name as a text of at most 8 characters.
    std::string getName() const;
    void printCharacteristics(std::FILE* out) const;
    // Hex dump of the raw data; the part past the end of the image is left out.
    void printRawData(std::FILE* out) const;

private:
    const ByteReader& image;
    std::uint64_t header;
};

class COFFSectionTable
{
public:
    static constexpr std::uint64_t headerSize = 40;

    // Only the section headers that lie whole inside the image are kept.
    COFFSectionTable(const ByteReader& image, std::uint64_t ntHeaders, std::uint16_t count, std::uint64_t firstHeader);

    std::uint64_t getNTHeadersPosition() const { return ntHeaders; }
    std::size_t getCount() const { return sections.size(); }
    const COFFSection& getSection(std::size_t index) const { return sections[index]; }
    const COFFSection* findSectionByName(const char* name) const;
    const COFFSection* findSection(std::uint32_t rva) const;
    // The image offset of an RVA, or nothing when no section holds it.
    std::optional<std::uint64_t> rvaToPointer(std::uint32_t rva) const;
    void print(std::FILE* out) const;
    void print() const { print(stdout); }

private:
    std::uint64_t ntHeaders;
    std::vector<COFFSection> sections;
};

class COFFDebugFormat : public DebugFormat
{
public:
    static constexpr std::uint64_t entrySize = 28;

    COFFDebugFormat(const ByteReader& image, std::uint64_t entry);

    std::uint32_t getCharacteristics() const;
    std::uint32_t getTimeDateStamp() const;
    std::uint16_t getMajorVersion() const;
    std::uint16_t getMinorVersion() const;
    std::uint32_t getType() const;
    std::uint32_t getSizeOfData() const;
    std::uint32_t getAddressOfRawData() const;
    std::uint32_t getPointerToRawData() const;
    using DebugFormat::print;
    void print(std::FILE* out) const override;

private:
    const ByteReader& image;
    std::uint64_t entry;
};

class COFFDebugDirectory : public DebugDirectory
{
public:
    explicit COFFDebugDirectory(const COFFFile& file);

    std::size_t getCount() const { return formats.size(); }
    const COFFDebugFormat& getFormat(std::size_t index) const { return formats[index]; }
    std::optional<std::uint64_t> getCOFFHeaderPosition() const { return coffHeader; }
    std::optional<std::uint64_t> getMiscPosition() const { return miscData; }
    std::optional<std::uint64_t> getCodeViewPosition() const { return codeViewData; }
    using DebugDirectory::print;
    void print(std::FILE* out) const override;
    void printMiscDebugInfo(std::FILE* out) const;
    void printCodeViewInfo(std::FILE* out) const;
    void printCOFFHeader(std::FILE* out) const;

private:
    const COFFFile& file;
    std::vector<COFFDebugFormat> formats;
    std::optional<std::uint64_t> coffHeader;
    std::optional<std::uint64_t> miscData;
    std::optional<std::uint64_t> codeViewData;
    std::optional<std::uint64_t> firstEntry;
};

class COFFImportDescriptor
{
public:
    static constexpr std::uint64_t descriptorSize = 20;

    COFFImportDescriptor(const COFFFile& file, std::uint64_t descriptor);

    std::uint32_t getOriginalFirstThunk() const;
    std::uint32_t getTimeDateStamp() const;
    std::uint32_t getForwarderChain() const;
    std::uint32_t getNameRva() const;
    std::uint32_t getFirstThunk() const;
    // The DLL name; empty when its RVA lies in no section.
    std::string getName() const;
    void print(std::FILE* out) const;
    void print() const { print(stdout); }

private:
    void printThunks(std::FILE* out, std::uint64_t list) const;
    void printBoundImports(std::FILE* out) const;

    const COFFFile& file;
    std::uint64_t descriptor;
};

class COFFImportsSection : public ImportsSection
{
public:
    explicit COFFImportsSection(const COFFFile& file);

    std::uint32_t getRva() const { return rva; }
    std::size_t getCount() const { return descriptors.size(); }
    const COFFImportDescriptor& getDescriptor(std::size_t index) const { return descriptors[index]; }
    using ImportsSection::print;
    void print(std::FILE* out) const override;

private:
    std::uint32_t rva = 0;
    std::vector<COFFImportDescriptor> descriptors;
};

class COFFExportsSection : public ExportsSection
{
public:
    explicit COFFExportsSection(const COFFFile& file);

    bool hasExports() const { return directory.has_value(); }
    std::string getName() const;
    std::uint32_t getCharacteristics() const;
    std::uint32_t getTimeDateStamp() const;
    std::uint16_t getMajorVersion() const;
    std::uint16_t getMinorVersion() const;
    std::uint32_t getBase() const;
    std::uint32_t getNumberOfFunctions() const;
    std::uint32_t getNumberOfNames() const;
    // The entry RVA of function index i (0 outside the image).
    std::uint32_t getFunctionRva(std::uint32_t index) const;
    // The names of function index i, in name-table order.
    std::vector<std::string> getNamesOf(std::uint32_t index) const;
    // The forwarder text when function index i forwards, else nothing.
    std::optional<std::string> getForwarder(std::uint32_t index) const;
    using ExportsSection::print;
    void print(std::FILE* out) const override;

private:
    std::uint32_t field(std::uint64_t offset) const;
    std::uint64_t position(std::uint32_t rva) const;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> nameOrdinals() const;

    const ByteReader& image;
    std::optional<std::uint64_t> directory;
    std::uint64_t namePosition = 0;
    std::uint32_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t functions = 0;
    std::uint64_t names = 0;
    std::uint64_t ordinals = 0;
    std::int64_t difference = 0;
};

class COFFSymbolTableHeader : public SymbolTableHeader
{
public:
    static constexpr std::uint64_t headerSize = 32;

    COFFSymbolTableHeader(const ByteReader& image, std::optional<std::uint64_t> header);

    // Whether the whole header lies inside the image.
    bool isPresent() const;
    using SymbolTableHeader::print;
    void print(std::FILE* out) const override;

private:
    const ByteReader& image;
    std::optional<std::uint64_t> header;
};

class COFFSymbol : public Symbol
{
public:
    static constexpr std::uint64_t recordSize = 18;

    COFFSymbol(const ByteReader& image, std::uint64_t stringTable, std::uint64_t record, std::uint32_t index);

    std::uint32_t getIndex() const override { return index; }
    const char* getName() override;
    std::uint32_t getValue() const override;
    std::int16_t getSectionNumber() const override;
    std::uint16_t getType() const override;
    const char* getTypeText() override;
    std::uint8_t getStorageClass() const override;
    const char* getStorageClassName() const override;
    std::uint8_t getNumberOfAuxSymbols() const override;
    int getAuxText(char* buffer, std::size_t size) const override;

    // Moves past this record and its auxiliary records.
    void advance();

private:
    const ByteReader& image;
    std::uint64_t stringTable;
    std::uint64_t record;
    std::uint32_t index;
    std::string name;
    char typeText[cofftext::timeTextSize] = {};
};

class COFFSymbolTable : public SymbolTable
{
public:
    COFFSymbolTable(const ByteReader& image, std::optional<std::uint64_t> coffHeader, std::uint64_t firstSymbol,
                    std::uint32_t count);

    std::uint32_t getCount() const { return count; }
    const COFFSymbolTableHeader& getHeader() const { return header; }
    // The first symbol when given none; else the given one advanced, or nothing
    // (and the symbol released) past the last record.
    std::unique_ptr<COFFSymbol> next(std::unique_ptr<COFFSymbol> current) const;
    using SymbolTable::print;
    void print(std::FILE* out) const override;

private:
    const ByteReader& image;
    COFFSymbolTableHeader header;
    std::uint64_t firstSymbol;
    std::uint32_t count;
    // Records that lie whole inside the image; iteration stops there.
    std::uint32_t readableCount;
    std::uint64_t stringTable;
};
