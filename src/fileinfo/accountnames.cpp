#include "fileinfo/accountnames.h"

#include <unordered_map>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

thread_local std::uint64_t lookups = 0;

#ifndef _WIN32
// The reentrant lookups need a buffer the size of the longest entry; sysconf's
// hint may be absent or too small (a group of many members), so it grows, up to
// a bound past which the entry is taken as nameless.
constexpr std::size_t LongestEntry = 1u << 20;

std::vector<char> entryBuffer(int hintName)
{
    const long hint = ::sysconf(hintName);
    return std::vector<char>(hint > 0 && hint < static_cast<long>(LongestEntry) ? static_cast<std::size_t>(hint)
                                                                                : 1024);
}

std::string askUser(std::uint32_t uid)
{
    ++lookups;
    std::vector<char> buffer = entryBuffer(_SC_GETPW_R_SIZE_MAX);
    for (;;) {
        struct passwd entry;
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR)
            continue;
        if (error == ERANGE && buffer.size() < LongestEntry) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found && found->pw_name ? std::string(found->pw_name) : std::string();
    }
}

std::string askGroup(std::uint32_t gid)
{
    ++lookups;
    std::vector<char> buffer = entryBuffer(_SC_GETGR_R_SIZE_MAX);
    for (;;) {
        struct group entry;
        struct group* found = nullptr;
        const int error = ::getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR)
            continue;
        if (error == ERANGE && buffer.size() < LongestEntry) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found && found->gr_name ? std::string(found->gr_name) : std::string();
    }
}
#else
// Windows: a file's owner is a SID, not a number; the platform layer that
// fills these slots there is not written yet, so no name is known. Untested.
std::string askUser(std::uint32_t)
{
    ++lookups;
    return std::string();
}

std::string askGroup(std::uint32_t)
{
    ++lookups;
    return std::string();
}
#endif

template <typename Ask>
const std::string& cached(std::unordered_map<std::uint32_t, std::string>& known, std::uint32_t id, Ask ask)
{
    auto it = known.find(id);
    if (it == known.end())
        it = known.emplace(id, ask(id)).first; // a nameless id is kept too: asked once
    return it->second;
}

} // namespace

std::string userName(std::uint32_t uid)
{
    thread_local std::unordered_map<std::uint32_t, std::string> users;
    return cached(users, uid, askUser);
}

std::string groupName(std::uint32_t gid)
{
    thread_local std::unordered_map<std::uint32_t, std::string> groups;
    return cached(groups, gid, askGroup);
}

std::uint64_t accountLookupCount()
{
    return lookups;
}
