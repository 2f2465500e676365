/*
 * Turns a stored record's hash, attributes and stamp into labelled text, and tells records of
 * images from others. recordDetails builds the list, with the local helpers wording the accounts
 * and the security set and symbolicMode the permission bits. isImageRecord goes by the record's
 * type first, then looks for a filled property that isImageProperty marks.
 */
#include "fileinfo/recorddetails.h"

#include "fileinfo/fileinfo.h"

#include <array>
#include <cstring>

namespace {

// Name "root" with id 0 gives "root (0)"; an empty name gives "0".
std::string account(const std::string& name, std::uint32_t id)
{
    const std::string number = std::to_string(id);
    return name.empty() ? number : name + " (" + number + ")";
}

std::string securityText(const SecurityAttributes& security)
{
    // The error comes before the digest: a set that could not be digested has an empty digest too,
    // and would otherwise show as "none".
    if (security.error != 0)
        return std::string("unreadable (") + std::strerror(security.error) + ')';
    // No text is only "none": each part of one starts with its kind and a space.
    if (security.digest.empty())
        return std::string("none");
    // Where values were cut, or have no readable form, the digest still tells sets apart.
    const std::string shown = security.text.empty() ? std::string("(no readable form)") : security.text;
    return shown + " [sha256 " + security.digest.substr(0, 16) + "]";
}

} // namespace

bool isImageProperty(std::size_t key)
{
    // Built once, on the first call, so that later calls only index the table instead of searching
    // by name.
    static const std::array<bool, FileInfo::KeyCount> image = [] {
        std::array<bool, FileInfo::KeyCount> marks{};
        for (const char* name : {"FileDescription", "LegalCopyright", "LegalTrademarks", "InternalName", "FileVersion",
                                 "CompanyName", "Comments", "ProductName", "ProductVersion", "PrivateBuild",
                                 "SpecialBuild", "OriginalFilename", "Imports", "BoundImports", "DelayedImports"}) {
            const std::size_t at = propertyIndex(name);
            // A position outside the table is skipped, so a name without a property cannot write
            // past the array.
            if (at < marks.size())
                marks[at] = true;
        }
        return marks;
    }();
    return key < image.size() && image[key];
}

bool isImageRecord(const FileInfo& record)
{
    if (dynamic_cast<const BinaryFile*>(&record))
        return true;
    for (std::size_t key = 0; key < FileInfo::KeyCount; ++key) {
        if (isImageProperty(key) && !record.valueAt(key).empty())
            return true;
    }
    return false;
}

std::string symbolicMode(std::uint32_t mode)
{
    std::string text = "---------";
    const char letters[] = "rwx";
    // Bit 0 tests 0400, the owner's read, and bit 8 tests 0001, execute for others; the letters
    // repeat every three.
    for (int bit = 0; bit < 9; ++bit) {
        if (mode & (0400u >> bit))
            text[static_cast<std::size_t>(bit)] = letters[bit % 3];
    }
    // Each special bit shares the execute place of its triple, so this runs after the plain
    // letters are set: 04755 gives rwsr-xr-x, but 04644 gives rwSr--r--.
    const struct
    {
        std::uint32_t bit;
        std::size_t at;
        char withExecute;
        char without;
    } special[] = {{04000, 2, 's', 'S'}, {02000, 5, 's', 'S'}, {01000, 8, 't', 'T'}};
    for (const auto& s : special) {
        if (mode & s.bit)
            text[s.at] = text[s.at] == 'x' ? s.withExecute : s.without;
    }
    return text;
}

std::vector<std::pair<std::string, std::optional<std::string>>> recordDetails(const FileInfo& record)
{
    const FileAttributes& attributes = record.attributes();
    const FileStamp& stamp = record.stamp();
    std::vector<std::pair<std::string, std::optional<std::string>>> details;
    // RecordDetailCount must match the number of rows added below.
    details.reserve(RecordDetailCount);
    // The text is built even when the flag is false, and is then dropped for nullopt.
    auto known = [](bool is, std::string value) {
        return is ? std::optional<std::string>(std::move(value)) : std::nullopt;
    };
    details.emplace_back("SHA-256", known(!record.sha256().empty(), record.sha256()));
    details.emplace_back("Mode",
                         known(attributes.known, octalMode(attributes.mode) + ' ' + symbolicMode(attributes.mode)));
    details.emplace_back("Owner", known(attributes.known, account(attributes.ownerName, attributes.uid)));
    details.emplace_back("Group", known(attributes.known, account(attributes.groupName, attributes.gid)));
    details.emplace_back("Security", known(attributes.known, securityText(attributes.security)));
    // A known but empty target stays an empty string, distinct from the absent value of a record
    // without attributes.
    details.emplace_back("Link target", known(attributes.known, attributes.linkTarget));
    details.emplace_back("Size", known(stamp.known, std::to_string(stamp.size)));
    details.emplace_back("Inode", known(stamp.known, std::to_string(stamp.inode)));
    details.emplace_back("Device", known(stamp.known, std::to_string(stamp.device)));
    details.emplace_back("Modified (ns)", known(stamp.known, std::to_string(stamp.modifiedNs)));
    details.emplace_back("Changed (ns)", known(stamp.known, std::to_string(stamp.changedNs)));
    return details;
}
