#pragma once

// A file's attributes as the tests set them up, in one expression:
//   AttributesBuilder<>().mode(0104755).owner(65534, "nobody").build()
// It starts from a known plain file of root's with mode 0755, the common case,
// so that a test names only what it changes. Attributes is FileAttributes, or
// FileFacts for the look a scan takes (the same fields under the same names).

#include "fileinfo/attributechanges.h"
#include "fileinfo/securityattributes.h"

#include <cstdint>
#include <string>
#include <utility>

template <typename Attributes = FileAttributes> class AttributesBuilder
{
public:
    AttributesBuilder()
    {
        attributes.known = true;
        attributes.mode = 0100755;
        attributes.uid = 0;
        attributes.gid = 0;
        attributes.ownerName = "root";
        attributes.groupName = "root";
    }

    // st_mode as a whole: the type bits and the permission bits.
    AttributesBuilder& mode(std::uint32_t mode)
    {
        attributes.mode = mode;
        return *this;
    }
    AttributesBuilder& owner(std::uint32_t uid, std::string name)
    {
        attributes.uid = uid;
        attributes.ownerName = std::move(name);
        return *this;
    }
    AttributesBuilder& group(std::uint32_t gid, std::string name)
    {
        attributes.gid = gid;
        attributes.groupName = std::move(name);
        return *this;
    }
    AttributesBuilder& security(SecurityAttributes security)
    {
        attributes.security = std::move(security);
        return *this;
    }
    AttributesBuilder& linkTarget(std::string target)
    {
        attributes.linkTarget = std::move(target);
        return *this;
    }

    Attributes build() const { return attributes; }

private:
    Attributes attributes;
};
