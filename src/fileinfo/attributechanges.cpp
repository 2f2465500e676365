/*
 * Compares the stored attributes of a file with a new look at it and words each difference as one
 * line of text. fileAttributes takes the compared values out of a FileFacts, attributesDiffer
 * gives the yes or no, and attributeChanges builds the lines once that answer is yes. The last two
 * make the same comparisons separately and have to be changed together, or a file could count as
 * changed with no line to say why. Texts that come from the file system or a record are escaped on
 * their way into a line.
 */
#include "fileinfo/attributechanges.h"

#include "fileinfo/filefacts.h"
#include "fileinfo/filename.h"

#include <cstring>
#include <utility>

namespace {

// The nine rwx bits plus setuid, setgid and sticky. The file type in st_mode is masked off:
// 0100644 is compared as 0644.
constexpr std::uint32_t PermissionBits = 07777;

std::string idName(const std::string& name, std::uint32_t id)
{
    return name.empty() ? std::to_string(id) : displayPath(name);
}

// Expects two different ids, so the numbers in parentheses tell the sides apart. The finished
// texts are compared, not the names: an account called "1001" with id 5 against a nameless id 1001
// gives "1001 (5) -> 1001 (1001)".
std::string accountChange(const char* what, const std::string& oldName, std::uint32_t oldId, const std::string& newName,
                          std::uint32_t newId)
{
    std::string before = idName(oldName, oldId);
    std::string after = idName(newName, newId);
    // Two ids under one name (a user deleted and made again, two directories
    // of accounts): the names alone would read as no change.
    if (before == after) {
        before += " (" + std::to_string(oldId) + ")";
        after += " (" + std::to_string(newId) + ")";
    }
    return std::string(what) + ' ' + before + " -> " + after;
}

std::string modeChange(std::uint32_t oldMode, std::uint32_t newMode)
{
    // For 0664 to 4755, added is 04111 and removed is 0020, which gives "mode 0664 -> 4755 (setuid
    // added)": the lost group write and the new execute rights show in the digits only.
    const std::uint32_t added = newMode & ~oldMode;
    const std::uint32_t removed = oldMode & ~newMode;
    std::vector<const char*> notes;
    static const struct
    {
        std::uint32_t bit;
        const char* added;
        const char* removed;
    } special[] = {{04000, "setuid added", "setuid removed"},
                   {02000, "setgid added", "setgid removed"},
                   {01000, "sticky added", "sticky removed"}};
    for (const auto& s : special) {
        if (added & s.bit)
            notes.push_back(s.added);
        else if (removed & s.bit)
            notes.push_back(s.removed);
    }
    // A right given to others than the owner is what widens a file's reach.
    if (added & 0002)
        notes.push_back("world-writable");
    if (added & 0020)
        notes.push_back("group-writable");
    if (added & 0004)
        notes.push_back("world-readable");
    std::string line = "mode " + octalMode(oldMode) + " -> " + octalMode(newMode);
    // The first note opens the parenthesis and the later ones follow a comma: 0600 to 0666 ends in
    // "(world-writable, group-writable, world-readable)".
    for (std::size_t i = 0; i < notes.size(); ++i) {
        line += i == 0 ? " (" : ", ";
        line += notes[i];
    }
    if (!notes.empty())
        line += ')';
    return line;
}

// A text from the readable form, which escapes its values; one that does not
// hold to that form (a record written by something else) is escaped again
// rather than trusted to break no line.
std::string safeText(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(bytes + i, text.size() - i);
        // A length of 0 has to be caught here, since i += 0 would never end the loop. The last
        // case is the control range U+0080 to U+009F, encoded as c2 80 to c2 9f; c2 a0, a no-break
        // space, passes.
        const bool control = length == 0 || (length == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7f)) ||
                             (length == 2 && bytes[i] == 0xc2 && bytes[i + 1] < 0xa0);
        if (control)
            return displayPath(text);
        i += length;
    }
    return text;
}

std::string shortDigest(const std::string& digest)
{
    return digest.empty() ? std::string("none") : safeText(digest.substr(0, 8));
}

// A failed read is reported first and alone, because there is then no new value to compare. Equal
// digests end the matter next; only after that are the readable texts split into kinds and
// compared.
void securityChanges(const SecurityAttributes& stored, const SecurityAttributes& now, std::vector<std::string>& lines)
{
    if (now.error != 0) {
        lines.push_back(std::string("security attributes unreadable (") + std::strerror(now.error) + ')');
        return;
    }
    if (stored.digest == now.digest)
        return;
    const auto before = securityTextParts(stored.text);
    const auto after = securityTextParts(now.text);
    // Answers a pointer into the list it is given, or null when the kind is absent. The lists must
    // therefore outlive the loop below.
    auto find = [](const std::vector<std::pair<std::string, std::string>>& parts, const std::string& kind) {
        for (const auto& p : parts) {
            if (p.first == kind)
                return &p.second;
        }
        return static_cast<const std::string*>(nullptr);
    };
    // lines may already hold mode, owner and group changes, so the test at the end compares with
    // this count instead of asking whether lines is empty.
    const std::size_t first = lines.size();
    std::vector<std::string> kinds;
    for (const auto& p : before)
        kinds.push_back(p.first);
    // Adds the kinds found only in the new look, after the stored ones. Stored capabilities and
    // acl against a new acl and label give capabilities, acl, label: the first reads "-> none",
    // the last "none ->", and acl is skipped if equal.
    for (const auto& p : after) {
        if (!find(before, p.first))
            kinds.push_back(p.first);
    }
    for (const std::string& kind : kinds) {
        const std::string* a = find(before, kind);
        const std::string* b = find(after, kind);
        if (a && b && *a == *b)
            continue;
        lines.push_back(safeText(kind) + ' ' + (a ? safeText(*a) : std::string("none")) + " -> " +
                        (b ? safeText(*b) : std::string("none")));
    }
    // Values that differ beyond what the readable text shows.
    if (lines.size() == first)
        lines.push_back("security attributes " + shortDigest(stored.digest) + " -> " + shortDigest(now.digest));
}

std::string linkText(const std::string& target)
{
    return target.empty() ? std::string("(not a link)") : displayPath(target);
}

} // namespace

std::string octalMode(std::uint32_t mode)
{
    // Filled from the right, three bits a digit: 0644 writes 4, 4, 6 and then 0. The twelve masked
    // bits fit the four places exactly.
    std::string text(4, '0');
    std::uint32_t bits = mode & PermissionBits;
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + (bits & 7));
        bits >>= 3;
    }
    return text;
}

// A field added to FileAttributes has to be copied here as well, or the new look would show its
// default value and differ from the stored one.
FileAttributes fileAttributes(const FileFacts& facts)
{
    FileAttributes attributes;
    attributes.known = facts.known;
    attributes.mode = facts.mode;
    attributes.uid = facts.uid;
    attributes.gid = facts.gid;
    attributes.ownerName = facts.ownerName;
    attributes.groupName = facts.groupName;
    attributes.security = facts.security;
    attributes.linkTarget = facts.linkTarget;
    return attributes;
}

bool attributesDiffer(const FileAttributes& stored, const FileAttributes& now)
{
    if (!stored.known || !now.known)
        return false;
    // Attributes that could not be read are not known to be the same: such a
    // file is never passed as unchanged.
    return (stored.mode & PermissionBits) != (now.mode & PermissionBits) || stored.uid != now.uid ||
           stored.gid != now.gid || now.security.error != 0 || stored.security.digest != now.security.digest ||
           stored.linkTarget != now.linkTarget;
}

std::vector<std::string> attributeChanges(const FileAttributes& stored, const FileAttributes& now)
{
    std::vector<std::string> lines;
    // This also covers records that are not known, whose default values would otherwise be
    // reported as changes.
    if (!attributesDiffer(stored, now))
        return lines;
    if ((stored.mode & PermissionBits) != (now.mode & PermissionBits))
        lines.push_back(modeChange(stored.mode & PermissionBits, now.mode & PermissionBits));
    if (stored.uid != now.uid)
        lines.push_back(accountChange("owner", stored.ownerName, stored.uid, now.ownerName, now.uid));
    if (stored.gid != now.gid)
        lines.push_back(accountChange("group", stored.groupName, stored.gid, now.groupName, now.gid));
    securityChanges(stored.security, now.security, lines);
    if (stored.linkTarget != now.linkTarget)
        lines.push_back("link target " + linkText(stored.linkTarget) + " -> " + linkText(now.linkTarget));
    return lines;
}
