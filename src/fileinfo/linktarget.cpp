#include "fileinfo/linktarget.h"

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

LinkTarget readLinkTarget(int dirFd, const char* name)
{
    LinkTarget link;
#ifdef _WIN32
    // Windows reparse points are not walked as links yet. Untested.
    (void)dirFd;
    (void)name;
    link.error = ENOSYS;
#else
    // readlinkat says nothing of a target's length but truncates it silently: a
    // read that fills the buffer may have been cut and is asked again larger.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t got = ::readlinkat(dirFd, name, buffer.data(), buffer.size());
        if (got < 0) {
            link.error = errno;
            return link;
        }
        if (static_cast<std::size_t>(got) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(got));
            link.target = std::move(buffer);
            return link;
        }
        if (buffer.size() >= LinkTargetLongest) {
            link.error = ENAMETOOLONG;
            return link;
        }
        buffer.resize(buffer.size() * 4);
    }
#endif
    return link;
}
