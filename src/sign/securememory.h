#pragma once

#include <cstddef>

namespace signing {

// Whether libsodium is initialised (it is initialised on the first call). Every
// other function of this folder calls it; a false answer means no randomness
// and no secure memory can be had, and each of them then fails.
bool sodiumReady();

// A fixed number of bytes for secrets: libsodium's guarded heap (sodium_malloc),
// locked in memory so that it is never swapped out, with guard pages around it,
// and wiped when freed. Neither copied nor shared; moved only.
class SecureBytes
{
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size);
    ~SecureBytes();
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    // False when the memory could not be had (or for the empty object).
    bool isValid() const { return m_data != nullptr; }
    std::size_t size() const { return m_size; }
    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    // Overwrites every byte with zeros (writable again if it was read-only);
    // the memory stays held.
    void wipe();
    // From now on the bytes can be read but no longer written: a stray write
    // through a bad pointer ends the process instead of changing a key.
    void makeReadOnly();

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_readOnly = false;
};

} // namespace signing
