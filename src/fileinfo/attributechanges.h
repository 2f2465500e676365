#pragma once

#include "fileinfo/securityattributes.h"

#include <cstdint>
#include <string>
#include <vector>

struct FileFacts;

// The attributes of a file that change what it may do or where it leads,
// besides its content: compared between the stored record and a new look.
struct FileAttributes
{
    // False for a record that holds none (one stored before they were kept):
    // it is compared with nothing and never reported.
    bool known = false;
    std::uint32_t mode = 0; // st_mode; only the permission bits (07777) are compared
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string ownerName; // for display only; empty when unknown
    std::string groupName;
    SecurityAttributes security; // compared by digest (and read error)
    std::string linkTarget;      // bytes; empty when the path's last name is no link
};

// The attributes of a new look at a file.
FileAttributes fileAttributes(const FileFacts& facts);

// Whether the attributes differ, ignoring names shown beside equal ids. False
// when either side is not known: nothing stored is no comparison, not a change.
bool attributesDiffer(const FileAttributes& stored, const FileAttributes& now);

// Each difference in words a reader understands, one line each, in the order
// mode, owner, group, security attributes, link target:
//   mode 0755 -> 4755 (setuid added)
//   mode 0600 -> 0644 (world-readable)
//   owner root -> nobody          (the number where no name is known; both
//   owner alice (1000) -> alice (1001)   ids where the names are equal)
//   group root -> staff
//   capabilities none -> cap_net_raw=ep
//   acl none -> u::rw-,u:bob:r--,g::r--,m::r--,o::r--
//   default-acl ... -> ...,  label ... -> ...,  security.SMACK64 ... -> ...
//   security attributes 1f2e3d4c -> 5a6b7c8d   (digests differ, texts cut equal)
//   security attributes unreadable (Permission denied)
//   link target ../etc/conf -> ../etc/twin   ("(not a link)" on a side that is none)
// Names and link targets are escaped as displayPath escapes a name, so that no
// line can be forged. Empty when attributesDiffer is false.
std::vector<std::string> attributeChanges(const FileAttributes& stored, const FileAttributes& now);

// The four octal digits of a mode's permission bits ("4755").
std::string octalMode(std::uint32_t mode);
