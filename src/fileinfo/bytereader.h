#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

// Bounded little-endian access to an untrusted image held in memory. Every read
// checks offset and length separately in 64 bits, so no offset + size sum can
// wrap, copies with memcpy and answers false (or an empty/zero value) past the
// end. Nothing ever casts a pointer into the buffer.
class ByteReader
{
public:
    ByteReader() = default;
    ByteReader(const unsigned char* data, std::size_t size) : data(data), length(data ? size : 0) {}

    std::uint64_t size() const { return length; }

    // Whether the bytes [offset, offset + count) all lie inside the image.
    bool contains(std::uint64_t offset, std::uint64_t count) const
    {
        return offset <= length && count <= length - offset;
    }

    template <typename T> bool read(std::uint64_t offset, T& out) const
    {
        static_assert(std::is_integral<T>::value, "only integers are read from the image");
        if (!contains(offset, sizeof(T)))
            return false;
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, data + offset, sizeof(T));
        using U = typename std::make_unsigned<T>::type;
        U value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;)
            value = static_cast<U>((static_cast<std::uint64_t>(value) << 8) | bytes[i]);
        out = static_cast<T>(value);
        return true;
    }

    // The value at offset, or 0 when it does not lie inside the image.
    template <typename T> T get(std::uint64_t offset) const
    {
        T value = 0;
        read(offset, value);
        return value;
    }

    // Copies count bytes into out; false (and nothing copied) unless all of them are inside.
    bool copy(std::uint64_t offset, void* out, std::size_t count) const
    {
        if (!contains(offset, count))
            return false;
        if (count)
            std::memcpy(out, data + offset, count);
        return true;
    }

    // The zero-terminated text at offset, cut at the end of the image or after
    // maxLength bytes; empty when offset lies outside.
    std::string cString(std::uint64_t offset, std::size_t maxLength = SIZE_MAX) const
    {
        if (offset >= length)
            return std::string();
        const std::uint64_t available = length - offset;
        const std::size_t limit = available < maxLength ? static_cast<std::size_t>(available) : maxLength;
        const void* end = std::memchr(data + offset, 0, limit);
        const std::size_t count =
            end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - (data + offset)) : limit;
        return std::string(reinterpret_cast<const char*>(data + offset), count);
    }

private:
    const unsigned char* data = nullptr;
    std::uint64_t length = 0;
};
