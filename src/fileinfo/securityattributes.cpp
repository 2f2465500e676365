#include "fileinfo/securityattributes.h"

#include "fileinfo/bytereader.h"
#include "fileinfo/filename.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#ifndef _WIN32
#include <sys/xattr.h>
#endif
#ifdef VESKA_HAVE_LIBCAP
#include <sys/capability.h>
#endif
#ifdef VESKA_HAVE_LIBACL
#include <acl/libacl.h>
#include <sys/acl.h>
#endif

namespace {

// SHA-256 from OpenSSL's libcrypto, as lower-case hex; empty should the
// library fail.
std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

const char CapabilityName[] = "security.capability";
const char AccessAclName[] = "system.posix_acl_access";
const char DefaultAclName[] = "system.posix_acl_default";
const char SelinuxName[] = "security.selinux";

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

void appendLength(std::string& out, std::size_t length)
{
    const auto value = static_cast<std::uint32_t>(length);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// A value as the readable text shows it: cut on a character's boundary, escaped
// as a name is, and with ';' escaped too, so that it can never end its part.
std::string shownValue(const std::string& value, const char* alsoEscaped = ";")
{
    std::size_t cut = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    while (cut < value.size()) {
        const std::size_t length = std::max<std::size_t>(1, utf8SequenceLength(bytes + cut, value.size() - cut));
        if (cut + length > SecurityValueShown)
            break;
        cut += length;
    }
    const std::string escaped = displayPath(value.substr(0, cut));
    std::string shown;
    shown.reserve(escaped.size() + 3);
    static const char hex[] = "0123456789abcdef";
    for (const char c : escaped) {
        if (std::char_traits<char>::find(alsoEscaped, std::char_traits<char>::length(alsoEscaped), c)) {
            shown += "\\x";
            shown += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
            shown += hex[static_cast<unsigned char>(c) & 0xf];
        } else {
            shown += c;
        }
    }
    if (cut < value.size())
        shown += "...";
    return shown;
}

std::string part(const std::string& name, const std::string& value)
{
    if (name == CapabilityName) {
        const std::string text = capabilityText(value);
        return "capabilities " +
               (text.empty() ? "(" + std::to_string(value.size()) + " bytes of no known form)" : shownValue(text));
    }
    if (name == AccessAclName || name == DefaultAclName) {
        const std::string text = aclText(value);
        return (name == AccessAclName ? "acl " : "default-acl ") +
               (text.empty() ? "(" + std::to_string(value.size()) + " bytes of no known form)" : shownValue(text));
    }
    // A label is C text; the kernel keeps the terminating NUL where the setter
    // gave one.
    std::string label = value;
    while (!label.empty() && label.back() == '\0')
        label.pop_back();
    return (name == SelinuxName ? std::string("label") : shownValue(name, "; ")) + ' ' + shownValue(label);
}

#ifdef VESKA_HAVE_LIBCAP
struct CapFree
{
    void operator()(void* p) const { cap_free(p); }
};
#endif
#ifdef VESKA_HAVE_LIBACL
struct AclFree
{
    void operator()(void* p) const { acl_free(p); }
};
#endif

#ifndef _WIN32
// One attribute's value; false when it is gone since it was listed.
bool readValue(int fd, const char* name, std::string& value, int& error)
{
    char small[256];
    ssize_t got = ::fgetxattr(fd, name, small, sizeof small);
    if (got >= 0) {
        value.assign(small, static_cast<std::size_t>(got));
        return true;
    }
    // Longer than the small buffer: ask its size, and again if it grew meanwhile.
    for (int attempt = 0; attempt < 4 && errno == ERANGE; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            break;
        value.resize(static_cast<std::size_t>(size));
        got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
    }
    if (errno != ENODATA)
        error = errno == ERANGE ? EAGAIN : errno;
    return false;
}

// The names of the file's attributes, NUL-separated; false on an error.
bool listNames(int fd, std::string& names, int& error)
{
    char small[1024];
    ssize_t got = ::flistxattr(fd, small, sizeof small);
    if (got >= 0) {
        names.assign(small, static_cast<std::size_t>(got));
        return true;
    }
    for (int attempt = 0; attempt < 4 && errno == ERANGE; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            break;
        names.resize(static_cast<std::size_t>(size));
        got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
    }
    if (errno == ENOTSUP || errno == EOPNOTSUPP) {
        names.clear();
        return true;
    }
    error = errno == ERANGE ? EAGAIN : errno;
    return false;
}
#endif

} // namespace

bool isSecurityAttributeName(const std::string& name)
{
    if (name == AccessAclName || name == DefaultAclName)
        return true;
    if (!startsWith(name, "security.") || name.size() == 9)
        return false;
    return name != "security.ima" && name != "security.evm";
}

SecurityAttributes describeSecurityAttributes(std::vector<std::pair<std::string, std::string>> attributes)
{
    attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                    [](const auto& a) { return !isSecurityAttributeName(a.first); }),
                     attributes.end());
    std::sort(attributes.begin(), attributes.end());
    SecurityAttributes set;
    if (attributes.empty())
        return set;
    std::string encoding;
    for (const auto& attribute : attributes) {
        appendLength(encoding, attribute.first.size());
        encoding += attribute.first;
        appendLength(encoding, attribute.second.size());
        encoding += attribute.second;
        if (!set.text.empty())
            set.text += "; ";
        set.text += part(attribute.first, attribute.second);
    }
    set.digest = sha256Hex(encoding);
    // An empty digest stands for no attributes at all: a set that could not be
    // digested is one that could not be read, never one that is empty.
    if (set.digest.empty())
        set.error = EIO;
    return set;
}

SecurityAttributes readSecurityAttributes(int fd)
{
    SecurityAttributes failed;
#ifdef _WIN32
    // Windows keeps a file's rights in its security descriptor, not in
    // extended attributes; reading its DACL into this set is not written yet,
    // so the set stays empty there. Untested.
    (void)fd;
    return failed;
#else
    std::string names;
    if (!listNames(fd, names, failed.error))
        return failed;
    std::vector<std::pair<std::string, std::string>> attributes;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        std::string name = names.substr(at, end - at);
        at = end + 1;
        if (!isSecurityAttributeName(name))
            continue;
        std::string value;
        if (readValue(fd, name.c_str(), value, failed.error))
            attributes.emplace_back(std::move(name), std::move(value));
        else if (failed.error != 0)
            return failed;
    }
    return describeSecurityAttributes(std::move(attributes));
#endif
}

std::vector<std::pair<std::string, std::string>> securityTextParts(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("; ", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string one = text.substr(at, end - at);
        const std::size_t space = one.find(' ');
        if (space == std::string::npos)
            parts.emplace_back(one, std::string());
        else
            parts.emplace_back(one.substr(0, space), one.substr(space + 1));
        at = end + 2;
    }
    return parts;
}

std::string capabilityText(const std::string& value)
{
    // The kernel's vfs_cap_data: a little-endian word of revision and flags,
    // then (permitted, inheritable) word pairs, one pair in revision 1, two in
    // revisions 2 and 3, and in 3 the owner of the namespace it was set in.
    const ByteReader reader(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    std::uint32_t magic = 0;
    if (!reader.read(0, magic))
        return std::string();
    const std::uint32_t revision = magic & 0xff000000u;
    const bool effective = (magic & 0x000001u) != 0;
    std::size_t words = 0;
    std::size_t size = 0;
    if (revision == 0x01000000u) {
        words = 1;
        size = 12;
    } else if (revision == 0x02000000u) {
        words = 2;
        size = 20;
    } else if (revision == 0x03000000u) {
        words = 2;
        size = 24;
    }
    // A value of another revision or another length than its revision's.
    if (words == 0 || value.size() != size)
        return std::string();
    std::uint64_t permitted = 0;
    std::uint64_t inheritable = 0;
    for (std::size_t i = 0; i < words; ++i) {
        permitted |= static_cast<std::uint64_t>(reader.get<std::uint32_t>(4 + 8 * i)) << (32 * i);
        inheritable |= static_cast<std::uint64_t>(reader.get<std::uint32_t>(8 + 8 * i)) << (32 * i);
    }
    std::string text;
#ifdef VESKA_HAVE_LIBCAP
    std::unique_ptr<struct _cap_struct, CapFree> caps(cap_init());
    if (!caps)
        return std::string();
    for (int bit = 0; bit < 64; ++bit) {
        const bool p = (permitted >> bit) & 1u;
        const bool i = (inheritable >> bit) & 1u;
        if (!p && !i)
            continue;
        const cap_value_t cap = bit;
        // Set as libcap sets a file's set when it reads one: the effective
        // flag raises every permitted and inheritable capability. libcap
        // names by number the capabilities newer than itself.
        const bool set = (!p || cap_set_flag(caps.get(), CAP_PERMITTED, 1, &cap, CAP_SET) == 0) &&
                         (!i || cap_set_flag(caps.get(), CAP_INHERITABLE, 1, &cap, CAP_SET) == 0) &&
                         (!effective || cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, &cap, CAP_SET) == 0);
        if (!set)
            return std::string();
    }
    std::unique_ptr<char, CapFree> shown(cap_to_text(caps.get(), nullptr));
    if (!shown)
        return std::string();
    text = shown.get();
#else
    // No libcap: the raw sets, still exact.
    static const char hex[] = "0123456789abcdef";
    auto word = [&](std::uint64_t v) {
        std::string s;
        for (int shift = 60; shift >= 0; shift -= 4)
            s += hex[(v >> shift) & 0xf];
        return s;
    };
    text = "permitted=" + word(permitted) + " inheritable=" + word(inheritable) + (effective ? " effective" : "");
#endif
    if (revision == 0x03000000u) {
        const std::uint32_t rootid = reader.get<std::uint32_t>(20);
        if (rootid != 0)
            text += " [rootid=" + std::to_string(rootid) + "]";
    }
    return text;
}

std::string aclText(const std::string& value)
{
    // The kernel's posix_acl_xattr form: a little-endian version word (2),
    // then 8-byte entries of tag (16 bits), permissions (16 bits) and id (32 bits).
    const ByteReader reader(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    std::uint32_t version = 0;
    // Another version, or a tail shorter than an entry.
    if (!reader.read(0, version) || version != 2 || (value.size() - 4) % 8 != 0)
        return std::string();
    const std::size_t count = (value.size() - 4) / 8;
#ifdef VESKA_HAVE_LIBACL
    std::unique_ptr<struct __acl_ext, AclFree> acl(acl_init(static_cast<int>(count)));
    if (!acl)
        return std::string();
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint64_t at = 4 + 8 * static_cast<std::uint64_t>(n);
        const std::uint16_t tag = reader.get<std::uint16_t>(at);
        const std::uint16_t perms = reader.get<std::uint16_t>(at + 2);
        const std::uint32_t id = reader.get<std::uint32_t>(at + 4);
        // A tag libacl does not know: the value is of no known form.
        if (tag != ACL_USER_OBJ && tag != ACL_USER && tag != ACL_GROUP_OBJ && tag != ACL_GROUP && tag != ACL_MASK &&
            tag != ACL_OTHER)
            return std::string();
        acl_t raw = acl.release();
        acl_entry_t entry;
        const int created = acl_create_entry(&raw, &entry);
        acl.reset(raw);
        if (created != 0 || acl_set_tag_type(entry, tag) != 0)
            return std::string();
        if (tag == ACL_USER || tag == ACL_GROUP) {
            const id_t qualifier = id;
            if (acl_set_qualifier(entry, &qualifier) != 0)
                return std::string();
        }
        acl_permset_t set;
        if (acl_get_permset(entry, &set) != 0 || acl_clear_perms(set) != 0)
            return std::string();
        if (perms & 4)
            acl_add_perm(set, ACL_READ);
        if (perms & 2)
            acl_add_perm(set, ACL_WRITE);
        if (perms & 1)
            acl_add_perm(set, ACL_EXECUTE);
        if (acl_set_permset(entry, set) != 0)
            return std::string();
    }
    std::unique_ptr<char, AclFree> shown(acl_to_any_text(acl.get(), nullptr, ',', TEXT_ABBREVIATE));
    return shown ? std::string(shown.get()) : std::string();
#else
    // No libacl: the entries as numbers, still exact.
    std::string text;
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint64_t at = 4 + 8 * static_cast<std::uint64_t>(n);
        if (!text.empty())
            text += ',';
        text += std::to_string(reader.get<std::uint16_t>(at)) + ':' +
                std::to_string(reader.get<std::uint32_t>(at + 4)) + ':' +
                std::to_string(reader.get<std::uint16_t>(at + 2));
    }
    return text;
#endif
}
