#include "sign/securememory.h"

#include <sodium.h>

#include <utility>

namespace signing {

bool sodiumReady()
{
    // sodium_init is thread-safe and answers 1 once it has already run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SecureBytes::SecureBytes(std::size_t size)
{
    if (size == 0 || !sodiumReady())
        return;
    m_data = static_cast<unsigned char*>(sodium_malloc(size));
    if (m_data) {
        m_size = size;
        // sodium_malloc fills with a canary pattern; start from zeros instead.
        sodium_memzero(m_data, m_size);
    }
}

SecureBytes::~SecureBytes()
{
    // sodium_free makes the region writable again, wipes and unlocks it.
    if (m_data)
        sodium_free(m_data);
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_readOnly(std::exchange(other.m_readOnly, false))
{}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        if (m_data)
            sodium_free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_readOnly = std::exchange(other.m_readOnly, false);
    }
    return *this;
}

void SecureBytes::wipe()
{
    if (!m_data)
        return;
    if (m_readOnly && sodium_mprotect_readwrite(m_data) == 0)
        m_readOnly = false;
    sodium_memzero(m_data, m_size);
}

void SecureBytes::makeReadOnly()
{
    if (m_data && sodium_mprotect_readonly(m_data) == 0)
        m_readOnly = true;
}

} // namespace signing
