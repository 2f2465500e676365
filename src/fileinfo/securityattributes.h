#pragma once

#include <string>
#include <utility>
#include <vector>

// The extended attributes that change what a file may do, read from an open
// descriptor: file capabilities (security.capability), POSIX ACLs
// (system.posix_acl_access, system.posix_acl_default) and LSM labels
// (security.selinux, security.SMACK64*, security.apparmor and any other
// security.* name). user.* and trusted.* say nothing about what the file may
// do; security.ima and security.evm are integrity measurements that follow the
// content and the inode (a copy with equal content and mode gets another EVM
// value), not permissions, so they are left out as well.
//
// The set is kept as
// - a digest: the lower-case hex SHA-256 of the canonical encoding of the
//   kept attributes sorted by name, each as a 4-byte big-endian length and the
//   name's bytes, then a 4-byte big-endian length and the value's bytes. Any
//   difference in a name or a value gives another digest; empty for an empty set.
// - a readable text: one part per attribute, in name order, joined by "; ",
//   each part "<kind> <value>": "capabilities cap_net_raw=ep" (cap_to_text's
//   form), "acl user::rw-,user:bob:r--,group::r--,mask::r--,other::r--" and
//   "default-acl ..." (libacl's short text), "label <text>" for an SELinux
//   label, and the attribute's own name as the kind for other security.*
//   names ("security.SMACK64 _"). Values are escaped as displayPath escapes a
//   name, with ';' also escaped (\x3b) so that no value can end its part, and
//   cut to SecurityValueShown bytes with "..." after them. The text is for
//   reading only; the digest decides whether two sets differ.
struct SecurityAttributes
{
    std::string digest;
    std::string text;
    int error = 0; // errno when the set could not be read; digest and text are then empty

    bool operator==(const SecurityAttributes& other) const { return digest == other.digest && error == other.error; }
    bool operator!=(const SecurityAttributes& other) const { return !(*this == other); }
};

// Longest value, in bytes before escaping, shown in the readable text.
constexpr std::size_t SecurityValueShown = 160;

// Whether an attribute of this name belongs to the set.
bool isSecurityAttributeName(const std::string& name);

// The set of the file open as fd, from flistxattr and fgetxattr for the names it
// returned only. A file system without extended attributes (ENOTSUP) has an
// empty set, not an error. Windows: no set is read yet (see the .cpp).
SecurityAttributes readSecurityAttributes(int fd);

// The set made of these (name, value) attributes, whatever their order; names
// that do not belong to the set are dropped. readSecurityAttributes' own
// description, open to tests.
SecurityAttributes describeSecurityAttributes(std::vector<std::pair<std::string, std::string>> attributes);

// The parts of a readable text, as (kind, shown value) pairs in their order.
std::vector<std::pair<std::string, std::string>> securityTextParts(const std::string& text);

// cap_to_text's form of a security.capability value (any revision of the
// kernel's format), with " [rootid=N]" for a namespaced one; empty when the
// value is of no known shape.
std::string capabilityText(const std::string& value);
// libacl's short text of a system.posix_acl_* value; empty when the value is
// of no known shape.
std::string aclText(const std::string& value);
