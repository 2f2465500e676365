/*
 * Converts a file record's attributes, stamp and SHA-256 to and from a flat array of nullable
 * column values, and names those columns with their kinds. storedValues fills the array and
 * takeStoredValues reads it back, both indexing it by Column. Null carries meaning here: it marks
 * a whole group as not known, or a single value as absent.
 */
#include "store/storedattributes.h"

#include "fileinfo/fileinfo.h"

namespace {

// Positions in StoredValues, which must follow the order of the table in storedAttributes():
// SecurityDigest is 5, and so is its entry there. A column added, moved or removed in one place
// needs the same change in the other, or values land under the wrong name.
enum Column {
    FileMode,
    OwnerId,
    GroupId,
    OwnerName,
    GroupName,
    SecurityDigest,
    SecurityText,
    SecurityError,
    LinkTarget,
    FileSize,
    Inode,
    Device,
    ModifiedNs,
    ChangedNs,
    Sha256,
    ReadStartNs
};

// Zero is a real value here, not null: owner id 0 is stored as 0.
StoredValue integer(std::int64_t value)
{
    StoredValue stored;
    stored.null = false;
    stored.integer = value;
    return stored;
}

// An empty string is stored as null, so the two can't be told apart when read back.
StoredValue bytes(const std::string& value)
{
    StoredValue stored;
    stored.null = value.empty();
    stored.bytes = value;
    return stored;
}

} // namespace

const std::array<StoredAttribute, StoredAttributeCount>& storedAttributes()
{
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const std::array<StoredAttribute, StoredAttributeCount> columns = {{
        {"FileMode", StoredAttribute::Integer},
        {"OwnerId", StoredAttribute::Integer},
        {"GroupId", StoredAttribute::Integer},
        {"OwnerName", StoredAttribute::Text},
        {"GroupName", StoredAttribute::Text},
        {"SecurityDigest", StoredAttribute::Text},
        {"SecurityText", StoredAttribute::Text},
        {"SecurityError", StoredAttribute::Integer},
        {"LinkTarget", StoredAttribute::Bytes},
        {"FileSize", StoredAttribute::Integer},
        {"Inode", StoredAttribute::Integer},
        {"Device", StoredAttribute::Integer},
        {"ModifiedNs", StoredAttribute::Integer},
        {"ChangedNs", StoredAttribute::Integer},
        {"Sha256", StoredAttribute::Text},
        {"ReadStartNs", StoredAttribute::Integer},
    }};
    return columns;
}

// Attributes and stamp are written as groups, each only when its known flag is set; otherwise
// their entries stay as StoredValues made them.
StoredValues storedValues(const FileInfo& record)
{
    StoredValues values;
    const FileAttributes& attributes = record.attributes();
    if (attributes.known) {
        values[FileMode] = integer(attributes.mode);
        values[OwnerId] = integer(attributes.uid);
        values[GroupId] = integer(attributes.gid);
        values[OwnerName] = bytes(attributes.ownerName);
        values[GroupName] = bytes(attributes.groupName);
        values[SecurityDigest] = bytes(attributes.security.digest);
        values[SecurityText] = bytes(attributes.security.text);
        values[SecurityError] = integer(attributes.security.error);
        values[LinkTarget] = bytes(attributes.linkTarget);
    }
    const FileStamp& stamp = record.stamp();
    if (stamp.known) {
        // The bit patterns of the unsigned values: the columns are signed.
        values[FileSize] = integer(static_cast<std::int64_t>(stamp.size));
        values[Inode] = integer(static_cast<std::int64_t>(stamp.inode));
        values[Device] = integer(static_cast<std::int64_t>(stamp.device));
        values[ModifiedNs] = integer(stamp.modifiedNs);
        values[ChangedNs] = integer(stamp.changedNs);
        // A read start of 0 counts as none and is left out; takeStoredValues turns null back into
        // 0.
        if (stamp.readStartNs != 0)
            values[ReadStartNs] = integer(stamp.readStartNs);
    }
    // Belongs to neither group, so a hash is stored even when attributes and stamp are not known.
    values[Sha256] = bytes(record.sha256());
    return values;
}

// Replaces all three parts of the record, even where values holds nothing for them: attributes or
// a stamp it had before are then overwritten with ones not known.
void takeStoredValues(FileInfo& record, const StoredValues& values)
{
    FileAttributes attributes;
    FileStamp stamp;
    std::string sha256;
    takeStoredValues(attributes, stamp, sha256, values);
    record.setAttributes(std::move(attributes));
    record.setStamp(stamp);
    record.setSha256(std::move(sha256));
}

void takeStoredValues(FileAttributes& attributes, FileStamp& stamp, std::string& sha256, const StoredValues& values)
{
    // Start from a fresh object, so that nothing the caller's held before survives when the group
    // is null.
    attributes = FileAttributes();
    // FileMode stands for the whole group: storedValues writes it whenever the attributes are
    // known, even for a mode of 0.
    if (!values[FileMode].null) {
        attributes.known = true;
        attributes.mode = static_cast<std::uint32_t>(values[FileMode].integer);
        attributes.uid = static_cast<std::uint32_t>(values[OwnerId].integer);
        attributes.gid = static_cast<std::uint32_t>(values[GroupId].integer);
        attributes.ownerName = values[OwnerName].bytes;
        attributes.groupName = values[GroupName].bytes;
        attributes.security.digest = values[SecurityDigest].bytes;
        attributes.security.text = values[SecurityText].bytes;
        attributes.security.error = static_cast<int>(values[SecurityError].integer);
        attributes.linkTarget = values[LinkTarget].bytes;
    }
    stamp = FileStamp();
    // FileSize does the same for the stamp; an empty file has size 0, not null, and so still
    // counts as known.
    if (!values[FileSize].null) {
        stamp.known = true;
        // Casting back restores the unsigned value: a size of 2^63 is stored as the lowest
        // negative number and returns as 2^63.
        stamp.size = static_cast<std::uint64_t>(values[FileSize].integer);
        stamp.inode = static_cast<std::uint64_t>(values[Inode].integer);
        stamp.device = static_cast<std::uint64_t>(values[Device].integer);
        stamp.modifiedNs = values[ModifiedNs].integer;
        stamp.changedNs = values[ChangedNs].integer;
        stamp.readStartNs = values[ReadStartNs].null ? 0 : values[ReadStartNs].integer;
    }
    sha256 = values[Sha256].null ? std::string() : values[Sha256].bytes;
}
