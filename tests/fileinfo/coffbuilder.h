/*
 * Values are stored little-endian at fixed offsets in a QByteArray that grows on demand. A test
 * fills an Image with sections, directories and header fields, then build() lays these out as one
 * file image; nothing is validated, so malformed values pass through unchanged. File positions
 * depend on the sizes of the sections added earlier, so pointers taken from rawOffset() or
 * trailerOffset() hold only while those sections stay as they are. Separately, capture() turns
 * what a printing function writes to a stdio stream into bytes that a test can compare.
 */
#pragma once

// Builds small PE32 images byte by byte for the reader tests: the DOS stub with
// e_lfanew, the NT headers, a section table and each section's raw data, so a
// test can place exactly the structure whose handling it checks.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace coffbuilder {

// Writing past the end extends the array and zero-fills the gap, so fields may be written in any
// order. The offset must not be negative.
inline void put8(QByteArray& bytes, int offset, std::uint8_t value)
{
    if (bytes.size() < offset + 1)
        bytes.resize(offset + 1, '\0');
    bytes[offset] = static_cast<char>(value);
}

// Low byte first: 0x010B is stored as 0B 01.
inline void put16(QByteArray& bytes, int offset, std::uint16_t value)
{
    put8(bytes, offset, value & 0xFF);
    put8(bytes, offset + 1, value >> 8);
}

inline void put32(QByteArray& bytes, int offset, std::uint32_t value)
{
    put16(bytes, offset, value & 0xFFFF);
    put16(bytes, offset + 2, value >> 16);
}

// Writes the terminating zero too, so even an empty text takes one byte.
inline void putText(QByteArray& bytes, int offset, const char* text)
{
    for (int i = 0; text[i]; ++i)
        put8(bytes, offset + i, static_cast<std::uint8_t>(text[i]));
    put8(bytes, offset + static_cast<int>(std::char_traits<char>::length(text)), 0);
}

// One 28-byte debug directory entry: Characteristics, TimeDateStamp, versions 1.2,
// Type, SizeOfData, AddressOfRawData (0) and PointerToRawData.
inline void putDebugEntry(QByteArray& data, int at, std::uint32_t type, std::uint32_t size, std::uint32_t pointer)
{
    put32(data, at + 0, 0);
    put32(data, at + 4, 0x5E0BE100);
    put16(data, at + 8, 1);
    put16(data, at + 10, 2);
    put32(data, at + 12, type);
    put32(data, at + 16, size);
    put32(data, at + 20, 0);
    put32(data, at + 24, pointer);
}

// e_lfanew 0x40; optional header of 0xE0 bytes; section table at 0x138; raw
// data from 0x400 on, each section's data rounded up to 0x200. Section i gets
// the virtual address given, so RVA and file position differ.
struct Image
{
    static constexpr int ntHeaders = 0x40;
    static constexpr int optionalHeader = ntHeaders + 24;
    static constexpr int dataDirectory = ntHeaders + 120;
    static constexpr int sectionTable = optionalHeader + 0xE0;
    // The space from the section table at 0x138 up to here holds 17 headers of 40 bytes; more
    // would run into the raw data.
    static constexpr int firstRawData = 0x400;

    struct SectionSpec
    {
        std::string name;
        std::uint32_t virtualAddress;
        std::uint32_t characteristics;
        QByteArray data;
    };

    std::uint32_t timeDateStamp = 0x5E0BE100; // 2020-01-01 00:00:00 UTC
    std::uint16_t characteristics = 0x0102;
    std::uint16_t dllCharacteristics = 0;
    std::uint32_t pointerToSymbolTable = 0;
    std::uint32_t numberOfSymbols = 0;
    // Indexed by directory number, 0 to 15: the RVA first, then the size.
    std::uint32_t directories[16][2] = {};
    std::vector<SectionSpec> sections;
    QByteArray trailer; // appended after the last section's data (symbols, strings)

    // Returns the index that rawOffset() takes.
    int addSection(const std::string& name, std::uint32_t virtualAddress, std::uint32_t sectionCharacteristics,
                   const QByteArray& data)
    {
        sections.push_back({name, virtualAddress, sectionCharacteristics, data});
        return static_cast<int>(sections.size()) - 1;
    }

    // Rounds up to a multiple of 0x200: 0 stays 0, 1 gives 0x200, 0x201 gives 0x400.
    static int aligned(int size) { return (size + 0x1FF) & ~0x1FF; }

    // The index may equal the number of sections, which gives the position the next section will
    // get before it is added. With sections of 0x10 and 0x210 bytes, index 2 gives 0x400 + 0x200 +
    // 0x400 = 0xA00.
    int rawOffset(int index) const
    {
        int offset = firstRawData;
        for (int i = 0; i < index; ++i)
            offset += aligned(static_cast<int>(sections[i].data.size()));
        return offset;
    }

    // build() does not fill in pointerToSymbolTable from this; a test whose trailer holds symbols
    // sets it itself.
    int trailerOffset() const { return rawOffset(static_cast<int>(sections.size())); }

    void setDirectory(int index, std::uint32_t rva, std::uint32_t size)
    {
        directories[index][0] = rva;
        directories[index][1] = size;
    }

    QByteArray build() const
    {
        // Fields not set below, SizeOfImage and SizeOfHeaders among them, stay zero. The exact
        // length matters as well: the first section is appended at this end, where rawOffset(0)
        // points.
        QByteArray bytes(firstRawData, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        put32(bytes, 0x3C, ntHeaders);
        // The signature is four bytes; the last zero comes from the initial fill.
        putText(bytes, ntHeaders, "PE");
        put16(bytes, ntHeaders + 4, 0x14C);
        put16(bytes, ntHeaders + 6, static_cast<std::uint16_t>(sections.size()));
        put32(bytes, ntHeaders + 8, timeDateStamp);
        put32(bytes, ntHeaders + 12, pointerToSymbolTable);
        put32(bytes, ntHeaders + 16, numberOfSymbols);
        put16(bytes, ntHeaders + 20, 0xE0);
        put16(bytes, ntHeaders + 22, characteristics);
        put16(bytes, optionalHeader, 0x10B);
        put8(bytes, optionalHeader + 2, 2);
        put8(bytes, optionalHeader + 3, 5);
        put32(bytes, optionalHeader + 28, 0x400000);
        put32(bytes, optionalHeader + 32, 0x1000);
        // The file alignment, which must agree with aligned().
        put32(bytes, optionalHeader + 36, 0x200);
        put16(bytes, optionalHeader + 68, 3);
        put16(bytes, optionalHeader + 70, dllCharacteristics);
        put32(bytes, optionalHeader + 92, 16);
        for (int i = 0; i < 16; ++i) {
            put32(bytes, dataDirectory + 8 * i, directories[i][0]);
            put32(bytes, dataDirectory + 8 * i + 4, directories[i][1]);
        }
        for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
            const SectionSpec& s = sections[i];
            const int header = sectionTable + 40 * i;
            // Longer names are cut to 8 bytes, and a name of exactly 8 has no terminator.
            for (int c = 0; c < 8 && c < static_cast<int>(s.name.size()); ++c)
                put8(bytes, header + c, static_cast<std::uint8_t>(s.name[c]));
            put32(bytes, header + 8, static_cast<std::uint32_t>(s.data.size()));
            put32(bytes, header + 12, s.virtualAddress);
            // The exact data size, not the padded one: 0x210 bytes of data are recorded as 0x210
            // but take up 0x400 in the file.
            put32(bytes, header + 16, static_cast<std::uint32_t>(s.data.size()));
            put32(bytes, header + 20, static_cast<std::uint32_t>(rawOffset(i)));
            put32(bytes, header + 36, s.characteristics);
            QByteArray padded = s.data;
            padded.resize(aligned(static_cast<int>(s.data.size())), '\0');
            bytes.append(padded);
        }
        bytes.append(trailer);
        return bytes;
    }
};

// Everything a print operation writes to its stream.
inline QByteArray capture(const std::function<void(std::FILE*)>& print)
{
    std::FILE* file = std::tmpfile();
    // A text rather than an empty result, so that the failure differs from a print that wrote
    // nothing.
    if (!file)
        return QByteArray("<no temporary file>");
    print(file);
    std::fflush(file);
    // Going from writing to reading on one stream needs a reposition in between; this also returns
    // to the start. The print function must therefore leave the file open.
    std::rewind(file);
    QByteArray text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, static_cast<qsizetype>(got));
    std::fclose(file);
    return text;
}

} // namespace coffbuilder
