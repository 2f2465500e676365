#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Name tables and text helpers shared by the PE/COFF views and their dump.
namespace cofftext {

// Size of the time stamp text buffers the views keep.
constexpr std::size_t timeTextSize = 65;

// The ctime text (local time) of a 32-bit time stamp, ending in a line break.
void formatTimeDate(std::uint32_t stamp, char (&out)[timeTextSize]);

const char* machineName(std::uint16_t machine);
const char* subsystemName(std::uint16_t subsystem);
const char* dataDirectoryName(std::uint32_t index);
const char* debugTypeName(std::uint32_t type);
const char* storageClassName(std::uint8_t storageClass);

// A name read from the image as the dump shows it: in the escape form of file
// names (fileinfo/filename.h) but with backslashes as they are, so that no byte
// of a hostile image can break a line or drive the terminal.
std::string shown(const std::string& bytes);

// Names of the set file header characteristic bits, each printed on its own line.
void printFileCharacteristics(std::FILE* out, std::uint16_t characteristics);

// The section characteristics text: each set flag's name and a blank, then the alignment name.
std::string sectionCharacteristicsText(std::uint32_t characteristics);

// One line of the raw data dump: offset, 16 hex columns, the printable characters.
void printHexLine(std::FILE* out, std::uint32_t offset, const unsigned char* bytes, std::size_t count);

} // namespace cofftext
