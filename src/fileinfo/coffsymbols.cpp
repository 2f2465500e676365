/*
 * Reads the COFF symbol table of an image and prints one line per symbol, with a second line for
 * its auxiliary data. The table hands out a single symbol object that moves forward through the
 * records: next(nullptr) creates it, and each later call takes it back, advances it and returns
 * it. Symbols read their fields from the image on demand, and long names come from the string
 * table behind the last record. The debug info header is a separate view with its own print, which
 * the table's print does not call.
 */
#include "fileinfo/coffviews.h"

#include <cstring>

namespace {

constexpr std::uint8_t classExternal = 2;
constexpr std::uint8_t classStatic = 3;
constexpr std::uint8_t classFile = 103;
// Compared with the type after masking with 0xF0, so the low four bits, the base type, do not
// matter: 0x20 and 0x24 both count as functions.
constexpr std::uint16_t functionType = 0x20;
// Longer auxiliary text, such as a long file name, is cut to fit by snprintf.
constexpr std::size_t auxTextSize = 1024;

} // namespace

// ---- COFFSymbolTableHeader --------------------------------------------------

COFFSymbolTableHeader::COFFSymbolTableHeader(const ByteReader& image, std::optional<std::uint64_t> header)
    : image(image), header(header)
{}

bool COFFSymbolTableHeader::isPresent() const
{
    // The order matters: the position is only read once it is known to exist.
    return header && image.contains(*header, headerSize);
}

void COFFSymbolTableHeader::print(std::FILE* out) const
{
    std::fprintf(out, "COFF Debug Info Header\n");
    // A header cut by the end of the file counts as absent.
    if (!isPresent())
        return;
    static const char* const labels[] = {"  NumberOfSymbols:      %08X\n", "  LvaToFirstSymbol:     %08X\n",
                                         "  NumberOfLinenumbers:  %08X\n", "  LvaToFirstLinenumber: %08X\n",
                                         "  RvaToFirstByteOfCode: %08X\n", "  RvaToLastByteOfCode:  %08X\n",
                                         "  RvaToFirstByteOfData: %08X\n", "  RvaToLastByteOfData:  %08X\n"};
    // The fields are 32-bit values stored back to back, the last at offset 28, so the labels must
    // stay in file order.
    for (std::size_t i = 0; i < 8; ++i)
        std::fprintf(out, labels[i], image.get<std::uint32_t>(*header + 4 * i));
}

// ---- COFFSymbol -------------------------------------------------------------

COFFSymbol::COFFSymbol(const ByteReader& image, std::uint64_t stringTable, std::uint64_t record, std::uint32_t index)
    : image(image), stringTable(stringTable), record(record), index(index)
{}

// Rebuilds the name on each call. The returned pointer leads into this object and is valid only
// until the next getName or advance.
const char* COFFSymbol::getName()
{
    char shortName[8];
    // A record that cannot be read in full has an empty name. Otherwise, if the first four bytes
    // are not all zero, the name itself is stored in the eight bytes.
    if (!image.copy(record, shortName, sizeof shortName)) {
        name.clear();
    } else if (shortName[0] || shortName[1] || shortName[2] || shortName[3]) {
        // A name of exactly eight characters has no terminator, so its length is then taken as 8;
        // ".text" followed by zeros gives 5.
        const void* end = std::memchr(shortName, 0, sizeof shortName);
        name.assign(shortName,
                    end ? static_cast<std::size_t>(static_cast<const char*>(end) - shortName) : sizeof shortName);
    } else {
        // A long name: an offset into the string table that follows the last record.
        name = image.cString(stringTable + image.get<std::uint32_t>(record + 4));
    }
    return name.c_str();
}

std::uint32_t COFFSymbol::getValue() const
{
    return image.get<std::uint32_t>(record + 8);
}
std::int16_t COFFSymbol::getSectionNumber() const
{
    return image.get<std::int16_t>(record + 12);
}
std::uint16_t COFFSymbol::getType() const
{
    return image.get<std::uint16_t>(record + 14);
}

const char* COFFSymbol::getTypeText()
{
    // The text lives in the object, so the next call overwrites it.
    std::snprintf(typeText, sizeof typeText, "%04X", unsigned(getType()));
    return typeText;
}

std::uint8_t COFFSymbol::getStorageClass() const
{
    return image.get<std::uint8_t>(record + 16);
}
const char* COFFSymbol::getStorageClassName() const
{
    return cofftext::storageClassName(getStorageClass());
}
std::uint8_t COFFSymbol::getNumberOfAuxSymbols() const
{
    return image.get<std::uint8_t>(record + 17);
}

// Describes the record right after the symbol, in a layout chosen by the storage class. Except for
// file names, only the first auxiliary record is looked at. A result of 0 leaves the buffer
// untouched.
int COFFSymbol::getAuxText(char* buffer, std::size_t size) const
{
    const std::uint8_t auxCount = getNumberOfAuxSymbols();
    const std::uint64_t aux = record + recordSize;
    // An auxiliary record cut by the end of the file counts as absent.
    if (auxCount == 0 || !buffer || size == 0 || !image.contains(aux, recordSize))
        return 0;
    switch (getStorageClass()) {
    case classFile: {
        // The file name fills the auxiliary records, zero-padded; it never runs past them.
        const std::string fileName = image.cString(aux, std::size_t(auxCount) * recordSize);
        std::snprintf(buffer, size, "%s", cofftext::shown(fileName).c_str());
        return 1;
    }
    case classExternal:
        // External symbols that are not functions get no text, even though they have an auxiliary
        // record.
        if ((getType() & 0xF0) != functionType)
            return 0;
        std::snprintf(buffer, size, "tag: %04X  size: %04X  Line #'s: %08X  next fn: %04X",
                      image.get<std::uint32_t>(aux), image.get<std::uint32_t>(aux + 4),
                      image.get<std::uint32_t>(aux + 8), image.get<std::uint32_t>(aux + 12));
        return 1;
    case classStatic:
        std::snprintf(buffer, size, "Section: %04X  Len: %05X  Relocs: %04X  LineNums: %04X",
                      static_cast<unsigned>(static_cast<int>(image.get<std::int16_t>(aux + 12))),
                      image.get<std::uint32_t>(aux), unsigned(image.get<std::uint16_t>(aux + 4)),
                      unsigned(image.get<std::uint16_t>(aux + 6)));
        return 1;
    // Still returns 1, so the dump shows that a record is there.
    default:
        std::snprintf(buffer, size, "<unhandled aux symbol>");
        return 1;
    }
}

// Steps over the symbol and its auxiliary records: from index 5 with two of them, the next symbol
// is at index 8.
void COFFSymbol::advance()
{
    name.clear();
    // Must be computed before the record position moves, as the count is read from the current
    // record.
    const std::uint32_t step = std::uint32_t(getNumberOfAuxSymbols()) + 1;
    record += recordSize * step;
    index += step;
}

// ---- COFFSymbolTable --------------------------------------------------------

COFFSymbolTable::COFFSymbolTable(const ByteReader& image, std::optional<std::uint64_t> coffHeader,
                                 std::uint64_t firstSymbol, std::uint32_t count)
    : image(image), header(image, coffHeader), firstSymbol(firstSymbol), count(count),
      stringTable(firstSymbol + COFFSymbol::recordSize * count)
{
    // NumberOfSymbols far beyond the file: only the records inside it are visited.
    const std::uint64_t fit = firstSymbol < image.size() ? (image.size() - firstSymbol) / COFFSymbol::recordSize : 0;
    // With 18-byte records and 100 bytes left in the file, 5 records fit. The string table
    // position keeps using the stated count, because a clamped one would point into the wrong
    // place.
    readableCount = static_cast<std::uint32_t>(count < fit ? count : fit);
}

// Takes ownership of the current symbol and returns the same object, advanced. At the end it
// returns null and the object is destroyed, so pointers from its getName die with it.
std::unique_ptr<COFFSymbol> COFFSymbolTable::next(std::unique_ptr<COFFSymbol> current) const
{
    if (!current) {
        if (readableCount == 0)
            return nullptr;
        return std::make_unique<COFFSymbol>(image, stringTable, firstSymbol, 0);
    }
    current->advance();
    // Not a test for equality: auxiliary records can carry the index past the limit, for instance
    // from 9 to 12 when 10 are readable.
    if (current->getIndex() >= readableCount)
        return nullptr;
    return current;
}

void COFFSymbolTable::print(std::FILE* out) const
{
    // Prints the count the file states, which can be higher than the number of records visited.
    std::fprintf(out, "Symbol Table - %X entries  (* = auxillary symbol)\n", count);
    std::fprintf(out, "Indx Sectn Value    Type  Storage  Name\n---- ----- -------- ----- -------  --------\n");
    char aux[auxTextSize];
    for (std::unique_ptr<COFFSymbol> symbol = next(nullptr); symbol; symbol = next(std::move(symbol))) {
        char section[10];
        switch (symbol->getSectionNumber()) {
        case -2:
            std::snprintf(section, sizeof section, "DEBUG");
            break;
        case -1:
            std::snprintf(section, sizeof section, "ABS");
            break;
        case 0:
            std::snprintf(section, sizeof section, "UNDEF");
            break;
        default:
            // The 16-bit cast keeps other negative numbers to four digits: -3 prints as FFFD.
            std::snprintf(section, sizeof section, "%X",
                          unsigned(static_cast<std::uint16_t>(symbol->getSectionNumber())));
            break;
        }
        // The type text and the name sit in separate members of the symbol, so both pointers can
        // be used in one call.
        std::fprintf(out, "%04X %5s %08X  %s %-8s %s\n", symbol->getIndex(), section, symbol->getValue(),
                     symbol->getTypeText(), symbol->getStorageClassName(), cofftext::shown(symbol->getName()).c_str());
        if (symbol->getNumberOfAuxSymbols() != 0 && symbol->getAuxText(aux, sizeof aux))
            std::fprintf(out, "     * %s\n", aux);
    }
}
