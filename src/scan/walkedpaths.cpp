#include "scan/walkedpaths.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t firstSlots = 1024; // a power of two, as every size after it

} // namespace

WalkedPaths::WalkedPaths() : table(firstSlots)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    static_assert(sizeof secret == crypto_shorthash_siphashx24_KEYBYTES, "a SipHash-128 key");
    randombytes_buf(secret, sizeof secret);
}

WalkedPaths::Key WalkedPaths::keyOf(const std::string& path) const
{
    static_assert(sizeof(Key) == crypto_shorthash_siphashx24_BYTES, "a SipHash-128 digest");
    unsigned char digest[crypto_shorthash_siphashx24_BYTES];
    crypto_shorthash_siphashx24(digest, reinterpret_cast<const unsigned char*>(path.data()), path.size(), secret);
    Key key;
    std::memcpy(key.data(), digest, sizeof digest);
    // All zero marks an empty slot; one path in 2^128 is folded onto another.
    if (key[0] == 0 && key[1] == 0)
        key[1] = 1;
    return key;
}

std::size_t WalkedPaths::slotOf(const Key& key) const
{
    const std::size_t mask = table.size() - 1;
    // The digest is uniform already: its low bits are the home slot.
    for (std::size_t slot = static_cast<std::size_t>(key[0]) & mask;; slot = (slot + 1) & mask) {
        const Key& held = table[slot];
        if (held == key || (held[0] == 0 && held[1] == 0))
            return slot;
    }
}

void WalkedPaths::grow()
{
    std::vector<Key> old(table.size() * 2);
    old.swap(table);
    for (const Key& key : old) {
        if (key[0] != 0 || key[1] != 0)
            table[slotOf(key)] = key;
    }
}

bool WalkedPaths::insert(const std::string& path)
{
    const Key key = keyOf(path);
    std::lock_guard<std::mutex> lock(mutex);
    Key& slot = table[slotOf(key)];
    if (slot == key)
        return false;
    slot = key;
    // Kept at most three-quarters full, so that a probe stays short.
    if (++used * 4 > table.size() * 3)
        grow();
    return true;
}

bool WalkedPaths::contains(const std::string& path) const
{
    const Key key = keyOf(path);
    std::lock_guard<std::mutex> lock(mutex);
    return table[slotOf(key)] == key;
}

std::size_t WalkedPaths::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return used;
}
