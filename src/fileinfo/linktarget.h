#pragma once

#include <string>

// The target of a symbolic link, as the link holds it: bytes, not text, never
// resolved. For a chain of links, the first link's own target only.
struct LinkTarget
{
    std::string target; // the link's bytes; empty unless error == 0
    int error = 0;      // errno: EINVAL when name is no symbolic link, ENOENT when gone...
};

// readlinkat(dirFd, name): the walk asks it of the directory descriptor it
// already holds, so that the name is not looked up again from the root. The
// buffer grows until the whole target fits (up to LinkTargetLongest bytes,
// past which the answer is ENAMETOOLONG). Windows: ENOSYS (see the .cpp).
LinkTarget readLinkTarget(int dirFd, const char* name);

constexpr std::size_t LinkTargetLongest = 1u << 20;
