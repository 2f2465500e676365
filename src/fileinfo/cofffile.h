#pragma once

#include "fileinfo/fileinfo.h"

#include <string>

// A record for a Windows executable image (".exe", ".dll", ".lib") that can also
// hold a parsed PE/COFF view of the image's bytes.
class COFFFile : public BinaryFile
{
public:
    explicit COFFFile(const std::string& path, FileSystemLookup lookup = FileSystemLookup::Consult);
    ~COFFFile() override;

    void print() override;
    int parse(const unsigned char* image, std::size_t size) override;

private:
    std::string path;
};
