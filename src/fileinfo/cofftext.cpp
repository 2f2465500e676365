/*
 * Turns raw PE/COFF values into the text that the dump shows. Codes are looked up in fixed tables
 * or switches, with a fallback text for values they do not cover, and flag sets are expanded by
 * walking a table of bits. Strings taken from the image go through an escaping step, while time
 * stamps and hex lines are laid out in fixed-size buffers. The functions keep no changing state
 * between calls; their static tables are constant.
 */
#include "fileinfo/cofftext.h"

#include "fileinfo/filename.h"

#include <cstring>
#include <ctime>

namespace cofftext {

// Escapes the bytes through displayPath, then reduces each pair of backslashes in the result to
// one.
std::string shown(const std::string& bytes)
{
    // The dump is read by people, not parsed back: a Windows path keeps its
    // single backslashes. Every byte that could break a line or drive the
    // terminal is already an escape of plain characters here.
    const std::string escaped = displayPath(bytes);
    std::string text;
    // The result cannot be longer than the escaped text, so one reservation is enough.
    text.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        text += escaped[i];
        // Skipping the second backslash makes pairs count from the left: four in a row become two.
        // A single one, as at the start of an escape, is kept.
        if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == '\\')
            ++i;
    }
    return text;
}

// The stamp is unsigned, so with a 64-bit time_t values above 0x7FFFFFFF give dates after January
// 2038 rather than before 1970. The result depends on the local time zone.
void formatTimeDate(std::uint32_t stamp, char (&out)[timeTextSize])
{
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The ctime layout, written out by hand: ctime shares one static buffer
    // between threads, localtime_r does not.
    const std::time_t seconds = static_cast<std::time_t>(stamp);
    std::tm parts{};
    // The weekday and month are checked because they index the tables below.
    if (!localtime_r(&seconds, &parts) || parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 ||
        parts.tm_mon > 11) {
        // Ends in a line break like the normal text, since callers print the result without adding
        // one.
        std::snprintf(out, sizeof out, "???\n");
        return;
    }
    // The day is padded to three columns, which also supplies the blank before it. Stamp 0 in UTC
    // gives "Thu Jan  1 00:00:00 1970".
    std::snprintf(out, sizeof out, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", weekdays[parts.tm_wday], months[parts.tm_mon],
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, 1900 + parts.tm_year);
}

// Returns a string literal, so the caller has nothing to free and the pointer stays valid.
const char* machineName(std::uint16_t machine)
{
    switch (machine) {
    case 0x14C:
        return "i386";
    case 0x162:
        return "R3000";
    case 0xA0:
        return "R3000 big endian";
    case 0x166:
        return "R4000";
    case 0x168:
        return "R10000";
    case 0x184:
        return "Alpha";
    case 0x1F0:
        return "PowerPC";
    case 0x8664:
        return "AMD64";
    case 0xAA64:
        return "ARM64";
    case 0x1C4:
        return "ARMNT";
    default:
        return "unknown";
    }
}

const char* subsystemName(std::uint16_t subsystem)
{
    switch (subsystem) {
    case 1:
        return "Native";
    case 2:
        return "Windows GUI";
    case 3:
        return "Windows character";
    case 5:
        return "OS/2 character";
    case 7:
        return "Posix character";
    default:
        return "unknown";
    }
}

// The position in the table is the directory's index in the optional header, so the order must not
// change: 1 is IMPORT and 11 is BOUND_IMPORT.
const char* dataDirectoryName(std::uint32_t index)
{
    static const char* const names[] = {"EXPORT",      "IMPORT",       "RESOURCE",  "EXCEPTION",   "SECURITY",
                                        "BASERELOC",   "DEBUG",        "COPYRIGHT", "GLOBALPTR",   "TLS",
                                        "LOAD_CONFIG", "BOUND_IMPORT", "IAT",       "DELAY_IMPORT"};
    // There are 14 names, so index 14 and above give "unused".
    return index < sizeof names / sizeof names[0] ? names[index] : "unused";
}

// Indexed by the type value itself, 0 to 8; anything higher gives question marks.
const char* debugTypeName(std::uint32_t type)
{
    static const char* const names[] = {"UNKNOWN/BORLAND", "COFF",  "CODEVIEW",    "FPO",          "MISC",
                                        "EXCEPTION",       "FIXUP", "OMAP_TO_SRC", "OMAP_FROM_SRC"};
    return type < sizeof names / sizeof names[0] ? names[type] : "???";
}

// The known classes form two separate runs, 0 to 18 and 100 to 105, each with its own table. Class
// 2 is found in the first as EXTERNAL, class 103 in the second at position 3 as FILE.
const char* storageClassName(std::uint8_t storageClass)
{
    static const char* const low[] = {
        "NULL",         "AUTOMATIC",       "EXTERNAL",        "STATIC",           "REGISTER",
        "EXTERNAL_DEF", "LABEL",           "UNDEFINED_LABEL", "MEMBER_OF_STRUCT", "ARGUMENT",
        "STRUCT_TAG",   "MEMBER_OF_UNION", "UNION_TAG",       "TYPE_DEFINITION",  "UNDEFINED_STATIC",
        "ENUM_TAG",     "MEMBER_OF_ENUM",  "REGISTER_PARAM",  "BIT_FIELD"};
    static const char* const high[] = {"BLOCK", "FUNCTION", "END_OF_STRUCT", "FILE", "SECTION", "WEAK_EXTERNAL"};
    if (storageClass < sizeof low / sizeof low[0])
        return low[storageClass];
    if (storageClass >= 100 && storageClass - 100u < sizeof high / sizeof high[0])
        return high[storageClass - 100];
    return "???";
}

// Names come out in table order, lowest bit first: 0x0102 prints EXECUTABLE_IMAGE and then
// 32BIT_MACHINE. Set bits without an entry, such as 0x0020, print nothing.
void printFileCharacteristics(std::FILE* out, std::uint16_t characteristics)
{
    struct Flag
    {
        std::uint16_t bit;
        const char* name;
    };
    static const Flag flags[] = {
        {0x0001, "RELOCS_STRIPPED"},
        {0x0002, "EXECUTABLE_IMAGE"},
        {0x0004, "LINE_NUMS_STRIPPED"},
        {0x0008, "LOCAL_SYMS_STRIPPED"},
        {0x0010, "AGGRESIVE_WS_TRIM"},
        {0x0080, "BYTES_REVERSED_LO"},
        {0x0100, "32BIT_MACHINE"},
        {0x0200, "DEBUG_STRIPPED"},
        {0x0400, "REMOVABLE_RUN_FROM_SWAP"},
        {0x0800, "NET_RUN_FROM_SWAP"},
        {0x1000, "SYSTEM"},
        {0x2000, "DLL"},
        {0x4000, "UP_SYSTEM_ONLY"},
        {0x8000, "BYTES_REVERSED_HI"},
    };
    for (const Flag& flag : flags)
        if (characteristics & flag.bit)
            std::fprintf(out, "    %s\n", flag.name);
}

// For example, 0x60000020 gives "CODE EXECUTE READ ALIGN_DEFAULT(16)". The alignment name comes
// last and is present even when no flag is set, so the text is not empty.
std::string sectionCharacteristicsText(std::uint32_t characteristics)
{
    struct Flag
    {
        std::uint32_t bit;
        const char* name;
    };
    static const Flag flags[] = {
        {0x00000001, "DSECT"},
        {0x00000002, "NOLOAD"},
        {0x00000004, "GROUP"},
        {0x00000008, "NO_PAD"},
        {0x00000010, "COPY"},
        {0x00000020, "CODE"},
        {0x00000040, "INITIALIZED_DATA"},
        {0x00000080, "UNINITIALIZED_DATA"},
        {0x00000100, "OTHER"},
        {0x00000200, "INFO"},
        {0x00000400, "OVER"},
        {0x00000800, "REMOVE"},
        {0x00001000, "COMDAT"},
        {0x00004000, "PROTECTED"},
        {0x00008000, "FARDATA"},
        {0x00010000, "SYSHEAP"},
        {0x00020000, "PURGEABLE"},
        {0x00040000, "LOCKED"},
        {0x00080000, "PRELOAD"},
        {0x01000000, "NRELOC_OVFL"},
        {0x02000000, "DISCARDABLE"},
        {0x04000000, "NOT_CACHED"},
        {0x08000000, "NOT_PAGED"},
        {0x10000000, "SHARED"},
        {0x20000000, "EXECUTE"},
        {0x40000000, "READ"},
        {0x80000000, "WRITE"},
    };
    static const char* const alignments[] = {"ALIGN_DEFAULT(16)", "ALIGN_1BYTES",  "ALIGN_2BYTES",  "ALIGN_4BYTES",
                                             "ALIGN_8BYTES",      "ALIGN_16BYTES", "ALIGN_32BYTES", "ALIGN_64BYTES"};
    std::string text;
    for (const Flag& flag : flags) {
        if (characteristics & flag.bit) {
            text += flag.name;
            text += ' ';
        }
    }
    text += alignments[(characteristics & 0x700000) >> 20];
    return text;
}

// The caller must supply count readable bytes, or 16 if count is higher, as the rest is ignored.
void printHexLine(std::FILE* out, std::uint32_t offset, const unsigned char* bytes, std::size_t count)
{
    // Written by hand rather than with one format call per byte: sections can be
    // large. Byte i's hex digits start at column 11 + 3i, one more past the eighth.
    static const char digits[] = "0123456789abcdef";
    if (count > 16)
        count = 16;
    // Sized for a full line: 60 columns before the characters, 16 characters and the line break.
    // No terminator is needed because the line is written by length.
    char line[77];
    std::snprintf(line, sizeof line, "%08X:  ", offset);
    // Blanks columns 11 to 59, which also overwrites the terminator left by snprintf. On a short
    // line the unused hex columns stay blank, so the characters still start at column 60.
    std::memset(line + 11, ' ', 49);
    // The printable test below needs one comparison: subtracting 0x20 in unsigned char wraps lower
    // bytes to high values, so 0x1F becomes 0xFF and fails like 0x7F does.
    for (std::size_t i = 0; i < count; ++i) {
        // The shift adds the extra blank from byte 8 on: byte 7 starts at column 32, byte 8 at 36.
        char* at = line + 11 + 3 * i + (i >> 3);
        at[0] = digits[bytes[i] >> 4];
        at[1] = digits[bytes[i] & 0xF];
        // Printable in the C locale: 0x20 to 0x7E.
        line[60 + i] = static_cast<char>(static_cast<unsigned char>(bytes[i] - 0x20) < 0x5F ? bytes[i] : '.');
    }
    line[60 + count] = '\n';
    // A line of 3 bytes is 64 characters long, line break included.
    std::fwrite(line, 1, 61 + count, out);
}

} // namespace cofftext
