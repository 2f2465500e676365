#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The regular files one walk met, by path, so that the deletion pass need not
// look again at a stored path the walk has just seen: on a steady rescan that
// is nearly every path, and each look is a walk of its directories in the
// kernel.
//
// A million paths would take a hundred megabytes as text, so each is kept as
// a 128-bit SipHash under a key drawn at random for this walk: 16 bytes a path,
// and no name can be made to collide with another without the key, so no file
// can hide a deletion behind a name of its own choosing. Safe between the walk's
// thread, which adds, and the scan's, which asks.
class WalkedPaths
{
public:
    WalkedPaths();
    WalkedPaths(const WalkedPaths&) = delete;
    WalkedPaths& operator=(const WalkedPaths&) = delete;

    // True when path was not met before.
    bool insert(const std::string& path);
    bool contains(const std::string& path) const;
    std::size_t size() const;

private:
    using Key = std::array<std::uint64_t, 2>;
    Key keyOf(const std::string& path) const;
    // The slot holding key, or the empty one where it belongs.
    std::size_t slotOf(const Key& key) const;
    void grow();

    unsigned char secret[16];
    mutable std::mutex mutex;
    std::vector<Key> table; // open addressing; all zero marks an empty slot
    std::size_t used = 0;
};
