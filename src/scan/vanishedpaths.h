#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The stored paths one scan marked "Deleted", by digest, until a file of the
// scan is found to be one of them moved. Used on the scan's thread only.
//
// A scan may see a million files vanish (a tree removed, a disk unmounted), so
// past a few thousand the paths leave memory for a private temporary SQLite
// database, whose pages spill to a temporary file: memory stays bounded and
// every answer stays the one the in-memory list gives. Should that database
// fail (no temporary space), the paths stay in memory: pairing a move must
// never depend on the disk.
class VanishedPaths
{
public:
    // Paths held in memory before the list moves to its temporary database.
    static constexpr std::size_t defaultMemoryLimit = 8192;

    explicit VanishedPaths(std::size_t memoryLimit = defaultMemoryLimit);
    ~VanishedPaths();
    VanishedPaths(const VanishedPaths&) = delete;
    VanishedPaths& operator=(const VanishedPaths&) = delete;

    // sha256: the record's SHA-256, empty where it holds none.
    void add(const std::string& hash, const std::string& path, const std::string& sha256 = std::string());
    // The path a file of digest hash (and SHA-256 sha256, empty when not
    // known) appearing at path most likely moved from: one of the same file
    // name first, then the first in byte order; empty when none. A path whose
    // record holds another SHA-256 is never one.
    std::string candidate(const std::string& hash, const std::string& path,
                          const std::string& sha256 = std::string()) const;
    // Forgets path; true when it was one of them.
    bool take(const std::string& hash, const std::string& path);

    // Whether the list lives in its temporary database now.
    bool spilled() const;

private:
    struct Vanished
    {
        std::string path;
        std::string sha256;
    };
    class Spill;

    void spillHeld();

    std::unordered_map<std::string, std::vector<Vanished>> byHash;
    std::size_t held = 0;
    std::size_t memoryLimit;
    bool spillFailed = false;
    std::unique_ptr<Spill> spill;
};
