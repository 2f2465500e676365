#pragma once

#include "fileinfo/bytereader.h"
#include "fileinfo/coffviews.h"
#include "fileinfo/fileinfo.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

// A record for a Windows executable image (".exe", ".dll", ".lib") that can also
// hold a parsed PE/COFF view of the image's bytes. The image is untrusted: every
// view reads through one bounded reader, and a structure that reaches past the
// end of the image is treated as absent. Used on one thread at a time.
class COFFFile : public BinaryFile
{
public:
    explicit COFFFile(const std::string& path, FileSystemLookup lookup = FileSystemLookup::Consult);
    COFFFile(const std::string& path, const FileFacts& facts);
    ~COFFFile() override;

    // Writes the dump of the parsed image to standard output; nothing when not parsed.
    void print() override;
    void print(std::FILE* out);
    // Builds the views over the image, which the caller keeps alive and unchanged
    // for the life of the record. 1 when built, 0 when the bytes are not a PE image.
    int parse(const unsigned char* image, std::size_t size) override;

    // The tests that tell "not a PE image", made on the headers alone so that a
    // reader of a large file needs only these bytes before deciding: the DOS
    // header (its first dosHeaderSize bytes) gives where the NT headers start, and
    // at most maxNTHeadersSize bytes there tell whether they are whole.
    static constexpr std::uint64_t dosHeaderSize = 0x40;
    static constexpr std::uint64_t maxNTHeadersSize = 4 + 20 + 0xFFFF;
    // e_lfanew; nullopt when the bytes are too short to hold it.
    static std::optional<std::uint64_t> ntHeadersPosition(const ByteReader& bytes);
    // The length of the NT headers at offset: the "PE\0\0" signature, the file
    // header and the optional header, as long as SizeOfOptionalHeader says and at
    // least its fixed fields. nullopt when they are not there or cut by the end.
    static std::optional<std::uint64_t> ntHeadersLength(const ByteReader& bytes, std::uint64_t offset);

    bool isParsed() const { return fileHeader != nullptr; }
    std::uint32_t getDataDirectoryRva(std::uint32_t index) const;
    std::uint32_t getDataDirectorySize(std::uint32_t index) const;
    const COFFSection* findSectionByName(const char* name) const;
    const COFFSection* findSection(std::uint32_t rva) const;
    std::optional<std::uint64_t> rvaToPointer(std::uint32_t rva) const;

    const ByteReader& getImage() const { return image; }
    std::uint64_t getNTHeadersPosition() const { return ntHeaders; }
    bool isPE32Plus() const { return fileHeader && fileHeader->isPE32Plus(); }

    // The views; null before a successful parse.
    COFFFileHeader* getFileHeader() const { return fileHeader.get(); }
    const COFFDataDirectory* getDataDirectory() const { return dataDirectory.get(); }
    const COFFSectionTable* getSectionTable() const { return sectionTable.get(); }
    const COFFDebugDirectory* getDebugDirectory() const { return debugDirectory.get(); }
    const COFFImportsSection* getImportsSection() const { return importsSection.get(); }
    const COFFExportsSection* getExportsSection() const { return exportsSection.get(); }
    const COFFSymbolTable* getSymbolTable() const { return symbolTable.get(); }

private:
    void clear();

    std::string path;
    ByteReader image;
    std::uint64_t ntHeaders = 0;
    std::unique_ptr<COFFFileHeader> fileHeader;
    std::unique_ptr<COFFDataDirectory> dataDirectory;
    std::unique_ptr<COFFSectionTable> sectionTable;
    std::unique_ptr<COFFDebugDirectory> debugDirectory;
    std::unique_ptr<COFFImportsSection> importsSection;
    std::unique_ptr<COFFExportsSection> exportsSection;
    std::unique_ptr<COFFSymbolTable> symbolTable;
};
