#pragma once

#include <string>

// One stored file as the File Status table tests write it: a path of any bytes,
// its digest and the texts the table shows.
struct StoredFile
{
    std::string path;
    std::string hash;
    std::string status;
    std::string modified;
    std::string previousHash;
    std::string internalName;
};
