#include "fileinfo/cofffile.h"

COFFFile::COFFFile(const std::string& path, FileSystemLookup lookup) : BinaryFile(path, lookup), path(path) {}

COFFFile::~COFFFile() = default;

// The PE/COFF reader is not written yet: nothing is parsed and nothing printed.
void COFFFile::print() {}

int COFFFile::parse(const unsigned char*, std::size_t)
{
    return 0;
}
