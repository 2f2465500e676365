// The attribute facts of a file besides its content: the security attributes
// read from an open descriptor, their digest and readable text, the target of
// a link, the owner and group names, and the words that say how two sets of
// attributes differ.

#include "attributesbuilder.h"
#include "temptree.h"

#include "fileinfo/accountnames.h"
#include "fileinfo/attributechanges.h"
#include "fileinfo/filefacts.h"
#include "fileinfo/linktarget.h"
#include "fileinfo/securityattributes.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

// Tests, with Qt Test, how a file's attributes are described, hashed, compared and read.
// Table-driven checks get their rows from a data slot. The helpers encode raw attribute bytes or
// vary one fact of a common base, and the slot named like the table checks each row. Other checks
// work on real files: they change them with system tools or calls, read them back through a
// descriptor, and skip where the platform or the tool does not allow it. Text and digest are
// checked separately, because the text may be shortened while the digest still tells the full
// values apart.
Q_DECLARE_METATYPE(FileAttributes)
Q_DECLARE_METATYPE(FileFacts)

using Attributes = std::vector<std::pair<std::string, std::string>>;
// The alias is needed here: the commas in the pair type would otherwise split it into several
// macro arguments. Declaring the type lets QTest::addColumn and QFETCH carry whole attribute
// lists.
Q_DECLARE_METATYPE(Attributes)

namespace {

// These are bit positions, not masks. The tests shift them, so 13 becomes 1ull << 13 = 0x2000 in
// the permitted or inheritable set.
constexpr int CapNetRaw = 13; // from linux/capability.h
constexpr int CapNetAdmin = 12;
constexpr int CapSysAdmin = 21;

// Writes the lowest byte first by shifting, so the result does not depend on the byte order of the
// host. For example, 0x02000001 becomes the bytes 01 00 00 02.
std::string le32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// Also lowest byte first: 0x0010 becomes 10 00. The braces build a string of exactly two
// characters, zero bytes included.
std::string le16(std::uint16_t v)
{
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

// A security.capability value in the kernel's layout (vfs_cap_data).
std::string capValue(std::uint64_t permitted, std::uint64_t inheritable, bool effective, int revision = 2,
                     std::uint32_t rootid = 0)
{
    // The first word holds the revision in its top byte and the effective flag in bit 0. Revision
    // 2 with the flag set gives 0x02000001.
    std::string v = le32((static_cast<std::uint32_t>(revision) << 24) | (effective ? 1u : 0u));
    // Revision 1 has one 32-bit word per capability set, the others two. The whole value is
    // therefore 12 bytes for revision 1, 20 for revision 2 and 24 for revision 3, and the
    // cut-short and oversized rows rely on these lengths.
    const int words = revision == 1 ? 1 : 2;
    // The words are interleaved: low permitted, low inheritable, then high permitted, high
    // inheritable. The cast keeps the low 32 bits of the shifted value, so capability 33 leaves
    // the first permitted word at 0 and sets bit 1 of the second.
    for (int i = 0; i < words; ++i) {
        v += le32(static_cast<std::uint32_t>(permitted >> (32 * i)));
        v += le32(static_cast<std::uint32_t>(inheritable >> (32 * i)));
    }
    // Only revision 3 carries the root id of a user namespace. For other revisions the rootid
    // argument is ignored.
    if (revision == 3)
        v += le32(rootid);
    return v;
}

// One ACL entry before encoding. It takes 8 bytes when written: tag and permissions as two 16-bit
// values, then the 32-bit id. The permissions use the usual bits, 4 for read, 2 for write and 1
// for execute.
struct AclEntry
{
    std::uint16_t tag;
    std::uint16_t perms;
    std::uint32_t id;
};

// A system.posix_acl_* value in the kernel's layout (posix_acl_xattr).
std::string aclValue(std::initializer_list<AclEntry> entries, std::uint32_t version = 2)
{
    // A 4-byte version header comes first and the entries follow in the order given, without
    // sorting. Five entries make 4 + 5 * 8 = 44 bytes.
    std::string v = le32(version);
    for (const AclEntry& e : entries)
        v += le16(e.tag) + le16(e.perms) + le32(e.id);
    return v;
}

// The id field of entries that name nobody: owner, owning group, mask and others. Only entries
// with tag 0x02 (named user) or 0x08 (named group) carry a real id.
const std::uint32_t NoId = 0xffffffffu;

// The ACL that `setfacl -m u:65534:r` leaves on a file of mode 0644.
std::string readerAcl(std::uint32_t uid = 65534)
{
    // The tags in order are owner, named user, owning group, mask and others. The mask (0x10) is
    // the union of the named user's and the group's rights, here 4 | 4 = 4.
    return aclValue({{0x01, 6, NoId}, {0x02, 4, uid}, {0x04, 4, NoId}, {0x10, 4, NoId}, {0x20, 4, NoId}});
}

// Describes attributes given in memory, so the text and digest can be tested without a file, a
// privilege or file system support.
SecurityAttributes securitySet(Attributes attributes)
{
    return describeSecurityAttributes(std::move(attributes));
}

// The common starting point of the comparison rows. Their expected texts rely on its values: mode
// 0755, owner root, group root, no security attributes and not a link. Changing a default of the
// builder changes those rows.
FileAttributes base()
{
    return AttributesBuilder<>().build();
}

// Takes the permission bits and the setuid, setgid and sticky bits only; the regular file type is
// added here. Everything else stays as in base(), so a row built from two such sets can report
// nothing but the mode.
FileAttributes withMode(std::uint32_t mode)
{
    return AttributesBuilder<>().mode(0100000 | mode).build();
}

// Sets the id and the name separately, so a row can give one name to two ids, two names to one id,
// or an empty name for an id the system cannot name.
FileAttributes withOwner(std::uint32_t uid, const std::string& name)
{
    return AttributesBuilder<>().owner(uid, name).build();
}

FileAttributes withGroup(std::uint32_t gid, const std::string& name)
{
    return AttributesBuilder<>().group(gid, name).build();
}

FileAttributes withSecurity(Attributes attributes)
{
    return AttributesBuilder<>().security(securitySet(std::move(attributes))).build();
}

FileAttributes withLink(const std::string& target)
{
    return AttributesBuilder<>().linkTarget(target).build();
}

// Makes the lines comparable as a QStringList, for which QCOMPARE reports the first index that
// differs. The bytes are decoded as UTF-8.
QStringList qt(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromStdString(line);
    return out;
}

#ifndef _WIN32
// Runs a tool of the system; its output, or nullopt with why it could not.
bool runTool(const QString& program, const QStringList& arguments, QByteArray& output)
{
    // Looked up first so that a missing tool gives a clear reason, which the callers put into
    // their skip message.
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        output = program.toUtf8() + " is not installed";
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    // Waits at most 60 seconds. False also covers a program that failed to start, and a process
    // still running is killed when the QProcess goes out of scope.
    if (!process.waitForFinished(60000)) {
        output = program.toUtf8() + " did not end";
        return false;
    }
    // Standard output comes first and standard error after it, so a failing tool's own message
    // reaches the caller. True means a normal exit with code 0; a crash counts as a failure
    // whatever its code.
    output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Opens the file read-only, reads its attributes and closes it again. A failed open is reported in
// the same error field as a failed read, so callers check one place.
SecurityAttributes readOf(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    SecurityAttributes set;
    if (fd < 0) {
        // errno is taken straight after the failed open, before another call can overwrite it.
        set.error = errno;
        return set;
    }
    set = readSecurityAttributes(fd);
    ::close(fd);
    return set;
}
#endif

} // namespace

// Qt Test finds the private slots by name: one ending in _data fills the table for the slot
// without that ending, which then runs once per row, so a pair must be renamed together. All slots
// are declared on every platform, and those that need POSIX skip inside their bodies.
class TestAttributeFacts : public QObject
{
    Q_OBJECT

private slots:
    void changes_data();
    void changes();
    void factsThatAreNoChange_data();
    void factsThatAreNoChange();
    void capabilityText_data();
    void capabilityText();
    void aclText_data();
    void aclText();
    void securityText_data();
    void securityText();
    void digestKnownAnswer();
    void digestDiffers_data();
    void digestDiffers();
    void capabilityOnARealFile();
    void aclOnARealFile();
    void plainFileAndUnreadableDescriptor();
    void linkTarget_data();
    void linkTarget();
    void accountNamesAskedOncePerId();
};

void TestAttributeFacts::changes_data()
{
    QTest::addColumn<FileAttributes>("stored");
    QTest::addColumn<FileAttributes>("now");
    QTest::addColumn<QStringList>("expected");

    const Attributes netRaw = {{"security.capability", capValue(1ull << CapNetRaw, 0, true)}};
    const Attributes netAdmin = {{"security.capability", capValue(1ull << CapNetAdmin, 0, true)}};
    const Attributes acl = {{"system.posix_acl_access", readerAcl(4242)}};
    // The length is given explicitly because the literal holds a NUL: 26 characters of label and
    // the NUL make 27. Without it the string would stop before the NUL. The expected texts show
    // the label without it.
    const Attributes labelA = {{"security.selinux", std::string("system_u:object_r:bin_t:s0\0", 27)}};
    const Attributes labelB = {{"security.selinux", std::string("system_u:object_r:shadow_t:s0\0", 30)}};
    // Both values are longer than what is shown and differ only in their last character, so their
    // shortened texts are the same.
    const std::string longA = std::string(SecurityValueShown + 20, 'a') + "1";
    const std::string longB = std::string(SecurityValueShown + 20, 'a') + "2";

    QTest::newRow("all the same") << base() << base() << QStringList();
    // A default-constructed set stands for a file whose attributes were never recorded. Even a
    // setuid mode on the other side must then give no change.
    FileAttributes none;
    QTest::newRow("nothing stored: compared with nothing") << none << withMode(04755) << QStringList();
    FileAttributes unknownNow = withMode(04755);
    // The mirror case: the new set holds a different mode, but with known set to false it must not
    // be compared.
    unknownNow.known = false;
    QTest::newRow("no new look: compared with nothing") << base() << unknownNow << QStringList();

    QTest::newRow("setuid added") << withMode(0755) << withMode(04755)
                                  << QStringList{"mode 0755 -> 4755 (setuid added)"};
    QTest::newRow("setuid removed") << withMode(04755) << withMode(0755)
                                    << QStringList{"mode 4755 -> 0755 (setuid removed)"};
    QTest::newRow("setgid added") << withMode(0755) << withMode(02755)
                                  << QStringList{"mode 0755 -> 2755 (setgid added)"};
    QTest::newRow("setgid removed") << withMode(02755) << withMode(0755)
                                    << QStringList{"mode 2755 -> 0755 (setgid removed)"};
    QTest::newRow("sticky added") << withMode(0777) << withMode(01777)
                                  << QStringList{"mode 0777 -> 1777 (sticky added)"};
    QTest::newRow("sticky removed") << withMode(01777) << withMode(0777)
                                    << QStringList{"mode 1777 -> 0777 (sticky removed)"};
    // The bit behind this is 0002: 0644 to 0646 gives others the right to write. Widening is named
    // in words, while the numbers alone tell the rest.
    QTest::newRow("made world-writable") << withMode(0644) << withMode(0646)
                                         << QStringList{"mode 0644 -> 0646 (world-writable)"};
    QTest::newRow("made group-writable") << withMode(0640) << withMode(0660)
                                         << QStringList{"mode 0640 -> 0660 (group-writable)"};
    // The group gains read access here too, but only the read access of others is put into words.
    QTest::newRow("a secret made world-readable")
        << withMode(0600) << withMode(0644) << QStringList{"mode 0600 -> 0644 (world-readable)"};
    QTest::newRow("narrowed: no bit named") << withMode(0644) << withMode(0600) << QStringList{"mode 0644 -> 0600"};
    // 0755 to 6777 gains setuid, setgid, and write access for others and group. World-readable is
    // not named because 0755 already had that bit. The words come in a fixed order, special bits
    // first.
    QTest::newRow("several bits at once")
        << withMode(0755) << withMode(06777)
        << QStringList{"mode 0755 -> 6777 (setuid added, setgid added, world-writable, group-writable)"};
    QTest::newRow("setuid swapped for setgid")
        << withMode(04755) << withMode(02755) << QStringList{"mode 4755 -> 2755 (setuid removed, setgid added)"};
    FileAttributes otherType = withMode(0755);
    // 0120000 is the type of a symbolic link and 0100000 that of a regular file. The permission
    // bits are 0755 on both sides, so the mode part must report nothing.
    otherType.mode = 0120755;
    QTest::newRow("file type bits are not the mode") << withMode(0755) << otherType << QStringList();

    QTest::newRow("owner by name") << base() << withOwner(65534, "nobody") << QStringList{"owner root -> nobody"};
    QTest::newRow("owner with no name: its number")
        << base() << withOwner(4242, "") << QStringList{"owner root -> 4242"};
    // With names alone the line would read alice -> alice and hide the change, so the ids are
    // added when the names are equal.
    QTest::newRow("one name for two ids: the ids shown")
        << withOwner(1000, "alice") << withOwner(1001, "alice") << QStringList{"owner alice (1000) -> alice (1001)"};
    QTest::newRow("nameless ids both shown once")
        << withOwner(1000, "") << withOwner(1001, "") << QStringList{"owner 1000 -> 1001"};
    // The id decides whether the owner changed. A new name for id 1000 leaves the files' ownership
    // as it was.
    QTest::newRow("user renamed, same id: no change")
        << withOwner(1000, "alice") << withOwner(1000, "alicia") << QStringList();
    // The line feed in the name must come out as the two characters \n. Printed raw, it would
    // start a second line that looks like a reported mode change.
    QTest::newRow("owner name that would forge a line")
        << base() << withOwner(7, "x\nmode 0755 -> 0755") << QStringList{"owner root -> x\\nmode 0755 -> 0755"};
    QTest::newRow("group by name") << base() << withGroup(50, "staff") << QStringList{"group root -> staff"};
    // Changes three facts of the base at once, to fix the order of the lines: mode, owner, group.
    FileAttributes both = withOwner(65534, "nobody");
    both.gid = 65534;
    both.groupName = "nogroup";
    both.mode = 0104755;
    QTest::newRow("mode, owner and group in that order")
        << base() << both
        << QStringList{"mode 0755 -> 4755 (setuid added)", "owner root -> nobody", "group root -> nogroup"};

    QTest::newRow("capability added") << base() << withSecurity(netRaw)
                                      << QStringList{"capabilities none -> cap_net_raw=ep"};
    QTest::newRow("capability removed") << withSecurity(netRaw) << base()
                                        << QStringList{"capabilities cap_net_raw=ep -> none"};
    QTest::newRow("capability changed") << withSecurity(netRaw) << withSecurity(netAdmin)
                                        << QStringList{"capabilities cap_net_raw=ep -> cap_net_admin=ep"};
    QTest::newRow("capability the same") << withSecurity(netRaw) << withSecurity(netRaw) << QStringList();
    QTest::newRow("acl added") << base() << withSecurity(acl)
                               << QStringList{"acl none -> u::rw-,u:4242:r--,g::r--,m::r--,o::r--"};
    QTest::newRow("label changed") << withSecurity(labelA) << withSecurity(labelB)
                                   << QStringList{"label system_u:object_r:bin_t:s0 -> system_u:object_r:shadow_t:s0"};
    QTest::newRow("other LSM label by its name")
        << base() << withSecurity({{"security.SMACK64", "_"}}) << QStringList{"security.SMACK64 none -> _"};
    // Both sets hold the same capability and differ only in the label, so the unchanged capability
    // must not appear in the result.
    Attributes capAndLabel = netRaw;
    capAndLabel.push_back(labelB[0]);
    Attributes capAndOldLabel = netRaw;
    capAndOldLabel.push_back(labelA[0]);
    QTest::newRow("only the part that changed")
        << withSecurity(capAndOldLabel) << withSecurity(capAndLabel)
        << QStringList{"label system_u:object_r:bin_t:s0 -> system_u:object_r:shadow_t:s0"};
    // When the shown texts are equal but the digests are not, the line falls back to the first 8
    // digits of each digest. Otherwise this change would be reported with two identical texts, or
    // not at all.
    const FileAttributes cutA = withSecurity({{"security.selinux", longA}});
    const FileAttributes cutB = withSecurity({{"security.selinux", longB}});
    QTest::newRow("values differing past what is shown: the digests")
        << cutA << cutB
        << QStringList{QString::fromStdString("security attributes " + cutA.security.digest.substr(0, 8) + " -> " +
                                              cutB.security.digest.substr(0, 8))};
    // Attributes in the user and trusted namespaces enter neither the text nor the digest, so
    // adding them is no change.
    QTest::newRow("user and trusted attributes are not compared")
        << base() << withSecurity({{"user.note", "x"}, {"trusted.overlay", "y"}}) << QStringList();
    FileAttributes unreadable = base();
    // Only the error is set, and the attributes otherwise equal the stored ones. The failed read
    // must still be reported, since nothing is known about what the file now carries.
    unreadable.security.error = EACCES;
    QTest::newRow("unreadable attributes are never passed")
        << base() << unreadable
        << QStringList{
               QString::fromStdString(std::string("security attributes unreadable (") + std::strerror(EACCES) + ")")};

    QTest::newRow("link retargeted") << withLink("../etc/conf") << withLink("../etc/twin")
                                     << QStringList{"link target ../etc/conf -> ../etc/twin"};
    QTest::newRow("file replaced by a link")
        << base() << withLink("/etc/shadow") << QStringList{"link target (not a link) -> /etc/shadow"};
    QTest::newRow("link replaced by the file")
        << withLink("a") << base() << QStringList{"link target a -> (not a link)"};
    // Eight bytes: b, carriage return, line feed, escape, [, 2, J and 0xff. Control characters and
    // bytes that are not valid UTF-8 must come out escaped, so a target cannot steer a terminal or
    // break the line.
    QTest::newRow("link target that would forge a line")
        << withLink("a") << withLink(std::string("b\r\n\x1b[2J\xff", 8))
        << QStringList{"link target a -> b\\r\\n\\x1b[2J\\xff"};
}

void TestAttributeFacts::changes()
{
    QFETCH(FileAttributes, stored);
    QFETCH(FileAttributes, now);
    QFETCH(QStringList, expected);
    QCOMPARE(qt(attributeChanges(stored, now)), expected);
    // The quick yes-or-no answer must agree with the list for every row: true exactly when there
    // is at least one line.
    QCOMPARE(attributesDiffer(stored, now), !expected.isEmpty());
}

void TestAttributeFacts::factsThatAreNoChange_data()
{
    QTest::addColumn<FileFacts>("stored");
    QTest::addColumn<FileFacts>("now");
    QTest::addColumn<bool>("differ");

    // The same builder fills a FileFacts here, the fuller record, which also holds times, size,
    // inode and mount flags. Each row below copies it and alters one group of fields.
    FileFacts facts = AttributesBuilder<FileFacts>().mode(0100640).owner(1000, "alice").group(1000, "").build();
    facts.size = 10;
    facts.inode = 77;
    facts.device = 2049;
    facts.modifiedNs = 1700000000123456789;
    facts.changedNs = 1700000000123456789;
    facts.accessed = 1700000000;

    FileFacts touched = facts;
    touched.accessed += 50;
    touched.modifiedNs += 7;
    touched.changedNs += 9;
    touched.modified += 1;
    QTest::newRow("access and modification times alone") << facts << touched << false;
    FileFacts copied = facts;
    // A file restored from a copy gets a new inode and perhaps another device, with its attributes
    // unchanged.
    copied.inode = 78;
    copied.device = 2050;
    copied.size = 11; // the content's digest judges the content
    QTest::newRow("inode, device and size alone") << facts << copied << false;
    FileFacts readOnly = facts;
    readOnly.readOnlyFileSystem = true;
    readOnly.noExecFileSystem = true;
    QTest::newRow("mount flags alone") << facts << readOnly << false;
    FileFacts widened = facts;
    // 0640 to 0644 lets others read, the smallest mode change that must count.
    widened.mode = 0100644;
    QTest::newRow("mode widened") << facts << widened << true;
    FileFacts relinked = facts;
    relinked.linkTarget = "elsewhere";
    QTest::newRow("link target taken from the facts") << facts << relinked << true;
    FileFacts capable = facts;
    capable.security = securitySet({{"security.capability", capValue(1ull << CapNetRaw, 0, true)}});
    QTest::newRow("security attributes taken from the facts") << facts << capable << true;
    // An empty FileFacts means the file was not looked at, and this must survive the conversion,
    // so that no difference is reported.
    QTest::newRow("no look at the file: compared with nothing") << FileFacts() << widened << false;
}

void TestAttributeFacts::factsThatAreNoChange()
{
    QFETCH(FileFacts, stored);
    QFETCH(FileFacts, now);
    QFETCH(bool, differ);
    // Goes through fileAttributes() rather than building the sets directly, so the rows also prove
    // which facts it carries over and which it drops.
    QCOMPARE(attributesDiffer(fileAttributes(stored), fileAttributes(now)), differ);
}

void TestAttributeFacts::capabilityText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");

    // The size is passed along because the values contain zero bytes, at which a plain C string
    // would end.
    auto row = [](const char* name, const std::string& value, const char* text) {
        QTest::newRow(name) << QByteArray(value.data(), static_cast<int>(value.size())) << QString::fromUtf8(text);
    };
    row("revision 2, effective", capValue(1ull << CapNetRaw, 0, true), "cap_net_raw=ep");
    row("revision 2, permitted only", capValue(1ull << CapNetRaw, 0, false), "cap_net_raw=p");
    row("revision 2, inheritable and effective", capValue(0, 1ull << CapNetRaw, true), "cap_net_raw=ei");
    row("revision 2, two capabilities", capValue((1ull << CapNetRaw) | (1ull << CapNetAdmin), 0, true),
        "cap_net_admin,cap_net_raw=ep");
    // Capability 33 lies beyond the first 32 bits: it is bit 33 - 32 = 1 of the second permitted
    // word. A reader that used the first word only would show no capability.
    row("revision 2, a capability in the second word", capValue(1ull << 33, 0, true), "cap_mac_admin=ep");
    row("revision 1", capValue(1ull << CapSysAdmin, 0, true, 1), "cap_sys_admin=ep");
    row("revision 3 of the initial namespace", capValue(1ull << CapNetRaw, 0, true, 3, 0), "cap_net_raw=ep");
    row("revision 3 of another namespace", capValue(1ull << CapNetRaw, 0, true, 3, 100000),
        "cap_net_raw=ep [rootid=100000]");
    row("a capability newer than libcap: its number", capValue(1ull << 50, 0, true), "= 50+ep");
    // A well-formed value with no capability gives "=", while a value that cannot be read gives an
    // empty text. The two must stay distinct, because securityText turns the empty text into a
    // byte count.
    row("no capability at all", capValue(0, 0, false), "=");
    row("empty value", std::string(), "");
    // A revision 2 value is 20 bytes, so 19 is one too few. This row and the next two fix the rule
    // that the length must match the revision exactly.
    row("revision 2 cut short", capValue(1ull << CapNetRaw, 0, true).substr(0, 19), "");
    row("revision 2 with a byte more", capValue(1ull << CapNetRaw, 0, true) + "x", "");
    // 12 bytes of revision 1 plus 8 zero bytes make the 20 bytes of revision 2. The revision
    // field, not the length, decides how the value is read.
    row("revision 1 sized as revision 2", capValue(1ull << CapNetRaw, 0, true, 1) + std::string(8, '\0'), "");
    std::string unknownRevision = capValue(1ull << CapNetRaw, 0, true);
    // The first word is stored lowest byte first, so byte 3 is its top byte, the revision.
    unknownRevision[3] = 9;
    row("unknown revision", unknownRevision, "");
}

void TestAttributeFacts::capabilityText()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    // Exact-size heap copy, so that a read past its end is seen by ASan.
    const std::string exact(value.constData(), static_cast<std::size_t>(value.size()));
    // The leading :: is needed: inside the class the plain name means the test slot, which hides
    // the function under test.
    QCOMPARE(QString::fromStdString(::capabilityText(exact)), text);
}

void TestAttributeFacts::aclText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");

    auto row = [](const char* name, const std::string& value, const char* text) {
        QTest::newRow(name) << QByteArray(value.data(), static_cast<int>(value.size())) << QString::fromUtf8(text);
    };
    // Ids 4242 and 4243 are expected as numbers, so they must have no account name on the machine
    // that runs this. aclOnARealFile looks the name up instead.
    row("a named user's entry", readerAcl(4242), "u::rw-,u:4242:r--,g::r--,m::r--,o::r--");
    row("a named group's entry",
        aclValue({{0x01, 7, NoId}, {0x04, 5, NoId}, {0x08, 7, 4243}, {0x10, 7, NoId}, {0x20, 0, NoId}}),
        "u::rwx,g::r-x,g:4243:rwx,m::rwx,o::---");
    row("version other than 2", aclValue({{0x01, 6, NoId}}, 1), "");
    // Keeps 4 + 8 * 2 + 3 = 23 bytes: the header, two whole entries and 3 bytes of the third. The
    // whole value is refused, not shown up to the cut.
    row("entry cut short", readerAcl(4242).substr(0, 4 + 8 * 2 + 3), "");
    row("unknown tag", aclValue({{0x01, 6, NoId}, {0x40, 4, NoId}}), "");
    // A valid version with no entries is treated as unreadable, like an empty value.
    row("header alone", le32(2), "");
    row("empty value", std::string(), "");
}

void TestAttributeFacts::aclText()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    const std::string exact(value.constData(), static_cast<std::size_t>(value.size()));
    QCOMPARE(QString::fromStdString(::aclText(exact)), text);
}

void TestAttributeFacts::securityText_data()
{
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty set") << Attributes{} << QString();
    // None of these is among the attributes described, so the text stays empty, and securityText()
    // then expects an empty digest too.
    QTest::newRow("only attributes that change nothing") << Attributes{{"user.mime_type", "text/plain"},
                                                                       {"trusted.x", "1"},
                                                                       {"security.ima", "h"},
                                                                       {"security.evm", "m"}}
                                                         << QString();
    // The input is deliberately unsorted. The parts follow the attribute names, not the words
    // shown for them, so capabilities (security.capability) come before label (security.selinux).
    QTest::newRow("every kind, in name order")
        << Attributes{{"system.posix_acl_access", readerAcl(4242)},
                      {"security.selinux", std::string("u:r:t:s0\0", 9)},
                      {"security.capability", capValue(1ull << CapNetRaw, 0, true)},
                      {"system.posix_acl_default", readerAcl(4242)},
                      {"security.apparmor", "unconfined"}}
        << QStringLiteral("security.apparmor unconfined; capabilities cap_net_raw=ep; label u:r:t:s0; "
                          "acl u::rw-,u:4242:r--,g::r--,m::r--,o::r--; "
                          "default-acl u::rw-,u:4242:r--,g::r--,m::r--,o::r--");
    // Parts are joined with a semicolon and a space, so a semicolon inside a value is written as
    // \x3b. Left as it is, the value would read back as a second part named label.
    QTest::newRow("a label that would end its part or forge a line")
        << Attributes{{"security.SMACK64", "a; label b\n\x01"}}
        << QStringLiteral("security.SMACK64 a\\x3b label b\\n\\x01");
    // In a name the space is escaped as well, because the first space of a part separates the name
    // from its value.
    QTest::newRow("an attribute name with a space and a semicolon")
        << Attributes{{"security.a b;c", "v"}} << QStringLiteral("security.a\\x20b\\x3bc v");
    QTest::newRow("a capability value of no known form")
        << Attributes{{"security.capability", "xyz"}} << QStringLiteral("capabilities (3 bytes of no known form)");
    // The limit falls between the two bytes of the last character shown, which is c3 a9 in UTF-8.
    // The cut must step back to the whole character before it, leaving SecurityValueShown - 1
    // letters and the dots.
    QTest::newRow("a long label cut on a character")
        << Attributes{{"security.selinux", std::string(SecurityValueShown - 1, 'a') + "\xc3\xa9zzz"}}
        << QString::fromStdString("label " + std::string(SecurityValueShown - 1, 'a') + "...");
}

void TestAttributeFacts::securityText()
{
    QFETCH(Attributes, attributes);
    QFETCH(QString, text);
    const SecurityAttributes set = securitySet(attributes);
    QCOMPARE(QString::fromStdString(set.text), text);
    // An empty digest means that no described attribute is present, so text and digest must be
    // empty together.
    QCOMPARE(set.digest.empty(), text.isEmpty());
    QCOMPARE(set.error, 0);
    // The parts read back as they were written.
    QStringList joined;
    // Splits the text into name and value pairs and joins them again. This holds only if
    // separators inside names and values were escaped.
    for (const auto& part : securityTextParts(set.text))
        joined << QString::fromStdString(part.first + ' ' + part.second);
    QCOMPARE(joined.join(QStringLiteral("; ")), text);
}

void TestAttributeFacts::digestKnownAnswer()
{
    // The canonical encoding of {security.capability: cap_net_raw=ep (rev. 2)}
    // hashed by Python's hashlib.sha256, independently of this code:
    //   name = b"security.capability"
    //   value = struct.pack("<IIIII", 0x02000001, 1 << 13, 0, 0, 0)
    //   sha256(struct.pack(">I", len(name)) + name + struct.pack(">I", len(value)) + value)
    const SecurityAttributes set = securitySet({{"security.capability", capValue(1ull << CapNetRaw, 0, true)}});
    // Fixes the encoding itself. digestDiffers only compares digests with each other, so a changed
    // byte order or length field could pass there but fails here.
    QCOMPARE(QString::fromStdString(set.digest),
             QStringLiteral("9e056202943adde1f2a47b1210d3ef11a4e73094c45f84380d7c041b836ceceb"));
}

void TestAttributeFacts::digestDiffers_data()
{
    QTest::addColumn<Attributes>("one");
    QTest::addColumn<Attributes>("other");
    QTest::addColumn<bool>("same");

    const Attributes cap = {{"security.capability", capValue(1ull << CapNetRaw, 0, true)}};
    const Attributes label = {{"security.selinux", "a"}};
    Attributes both = cap;
    both.push_back(label[0]);
    Attributes bothReversed = label;
    bothReversed.push_back(cap[0]);
    // The order in which attributes are listed must not matter, so the set is put in order before
    // hashing.
    QTest::newRow("same set, other order") << both << bothReversed << true;
    QTest::newRow("same set with user attributes beside") << cap << Attributes{cap[0], {"user.x", "1"}} << true;
    QTest::newRow("one attribute more") << cap << both << false;
    QTest::newRow("value differs") << label << Attributes{{"security.selinux", "b"}} << false;
    QTest::newRow("name differs, same value") << label << Attributes{{"security.SMACK64", "a"}} << false;
    // The digest covers the raw value. A trailing NUL counts here although the shown label leaves
    // it out.
    QTest::newRow("trailing NUL is a difference")
        << label << Attributes{{"security.selinux", std::string("a\0", 2)}} << false;
    QTest::newRow("bytes moved from one value to the next")
        << Attributes{{"security.a", "xy"}, {"security.b", "z"}}
        << Attributes{{"security.a", "x"}, {"security.b", "yz"}} << false;
    // Joined without lengths, both sets would hash the same bytes, security.abc. The length fields
    // tell them apart: 11 and 1 against 10 and 2.
    QTest::newRow("bytes moved from the name to the value")
        << Attributes{{"security.ab", "c"}} << Attributes{{"security.a", "bc"}} << false;
    // An attribute that is present with an empty value is still hashed, so its digest differs from
    // the empty digest of a set with no attributes.
    QTest::newRow("empty value against none") << Attributes{} << Attributes{{"security.selinux", ""}} << false;
}

void TestAttributeFacts::digestDiffers()
{
    QFETCH(Attributes, one);
    QFETCH(Attributes, other);
    QFETCH(bool, same);
    const SecurityAttributes a = securitySet(one);
    const SecurityAttributes b = securitySet(other);
    QCOMPARE(a.digest == b.digest, same);
    QCOMPARE(a.digest, securitySet(one).digest); // stable
    // A SHA-256 digest is 32 bytes, written as 64 hex digits. The row whose first set is empty is
    // left out because its digest is empty.
    if (!one.empty())
        QCOMPARE(a.digest.size(), std::size_t(64));
}

void TestAttributeFacts::capabilityOnARealFile()
{
#ifdef _WIN32
    QSKIP("File capabilities are a Linux notion");
#else
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("ping"), "#!/bin/sh\n");
    QByteArray output;
    // Setting a capability needs privilege and a file system that stores it. A failure of this
    // first step therefore skips the test, while a later failure of the same tools fails it.
    if (!runTool(QStringLiteral("setcap"), {QStringLiteral("cap_net_raw+ep"), path}, output))
        QSKIP(qPrintable(QStringLiteral("setcap cannot set a capability here: ") + QString::fromUtf8(output)));
    // getcap prints the name and cap_to_text's form; the set must show the same.
    QVERIFY2(runTool(QStringLiteral("getcap"), {path}, output), output.constData());
    // Takes the last field after a space, so the file name and whatever stands before the
    // capability text are dropped.
    const QByteArray shownByGetcap = output.trimmed().split(' ').last();
    QCOMPARE(shownByGetcap, QByteArray("cap_net_raw=ep"));

    const SecurityAttributes set = readOf(path);
    QCOMPARE(set.error, 0);
    QCOMPARE(QString::fromStdString(set.text), QStringLiteral("capabilities ") + QString::fromUtf8(shownByGetcap));
    QCOMPARE(set.digest.size(), std::size_t(64));

    // An attribute of the user's beside it changes nothing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Not every file system accepts user attributes. The digest is compared only if the attribute
    // was really set, as the check would otherwise prove nothing.
    const bool userSet = ::fsetxattr(fd, "user.note", "x", 1, 0) == 0;
    ::close(fd);
    if (userSet)
        QCOMPARE(readOf(path).digest, set.digest);

    // setcap replaces the whole capability value, so only cap_net_admin is expected afterwards and
    // not both.
    QVERIFY2(runTool(QStringLiteral("setcap"), {QStringLiteral("cap_net_admin+ep"), path}, output), output.constData());
    const SecurityAttributes changed = readOf(path);
    QCOMPARE(QString::fromStdString(changed.text), QStringLiteral("capabilities cap_net_admin=ep"));
    QVERIFY(changed.digest != set.digest);

    QVERIFY2(runTool(QStringLiteral("setcap"), {QStringLiteral("-r"), path}, output), output.constData());
    const SecurityAttributes cleared = readOf(path);
    QCOMPARE(cleared.error, 0);
    QCOMPARE(QString::fromStdString(cleared.digest), QString());
#endif
}

void TestAttributeFacts::aclOnARealFile()
{
#ifdef _WIN32
    QSKIP("POSIX ACLs are not Windows'");
#else
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("secret"), "s");
    // Sets mode 0644 whatever the umask left, because the owner, group and other entries of the
    // expected ACL come from these bits.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QByteArray output;
    if (!runTool(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:4242:r"), path}, output))
        QSKIP(qPrintable(QStringLiteral("setfacl cannot set an ACL here: ") + QString::fromUtf8(output)));
    const SecurityAttributes set = readOf(path);
    QCOMPARE(set.error, 0);
    // The text shows an account name where the system has one for the id, and the number
    // otherwise, so the expectation follows the machine.
    const std::string user = userName(4242).empty() ? std::string("4242") : userName(4242);
    QCOMPARE(QString::fromStdString(set.text),
             QString::fromStdString("acl u::rw-,u:" + user + ":r--,g::r--,m::r--,o::r--"));
    QVERIFY(!set.digest.empty());

    QVERIFY2(runTool(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:4242:rw"), path}, output),
             output.constData());
    const SecurityAttributes widened = readOf(path);
    QVERIFY(widened.digest != set.digest);
    // Both sides share the same base, so the ACL must be the only line reported.
    FileAttributes before = base();
    before.security = set;
    FileAttributes after = base();
    after.security = widened;
    // Two entries change, not one: setfacl recalculates the mask as the union of the named user's
    // and the group's rights, so r-- becomes rw- there as well. The group's own entry stays r--.
    QCOMPARE(qt(attributeChanges(before, after)),
             QStringList{QString::fromStdString("acl u::rw-,u:" + user + ":r--,g::r--,m::r--,o::r-- -> u::rw-,u:" +
                                                user + ":rw-,g::r--,m::rw-,o::r--")});

    // Removing the extended entries leaves owner, group and others, which the mode bits already
    // express, so no ACL attribute remains to be hashed.
    QVERIFY2(runTool(QStringLiteral("setfacl"), {QStringLiteral("-b"), path}, output), output.constData());
    QCOMPARE(QString::fromStdString(readOf(path).digest), QString());
#endif
}

void TestAttributeFacts::plainFileAndUnreadableDescriptor()
{
#ifdef _WIN32
    QSKIP("No extended attributes are read on Windows");
#else
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("plain"), "p");
    const SecurityAttributes plain = readOf(path);
    QCOMPARE(plain.error, 0);
    // A system that labels every file (SELinux, Smack) gives a plain file a
    // label and nothing else.
    for (const auto& part : securityTextParts(plain.text))
        QVERIFY2(part.first == "label" || part.first.rfind("security.", 0) == 0, part.first.c_str());

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    ::close(fd);
    // The number of the closed descriptor is used on purpose. Nothing may open a file between the
    // close and this call, since the system hands out the lowest free number and the read would
    // then reach another file.
    const SecurityAttributes closed = readSecurityAttributes(fd);
    QCOMPARE(closed.error, EBADF);
    QCOMPARE(QString::fromStdString(closed.digest), QString());
#endif
}

void TestAttributeFacts::linkTarget_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("error");

    QTest::newRow("a link") << QByteArray("conf") << QByteArray("../etc/conf") << 0;
    // first points to second, which points to plain. Only one step may be read, so the answer is
    // second and not plain.
    QTest::newRow("a chain: the first link's target") << QByteArray("first") << QByteArray("second") << 0;
    // 4000 bytes stay below Linux's path limit of 4096, so the link can be created, yet are long
    // enough to test that a target is not cut.
    QTest::newRow("a target longer than the first buffer") << QByteArray("long") << QByteArray(4000, 'x') << 0;
    QTest::newRow("a target that is no UTF-8 and holds a line feed")
        << QByteArray("raw") << QByteArray("\xff\xfe\nmode 4755", 12) << 0;
    QTest::newRow("a dangling link") << QByteArray("dangling") << QByteArray("nowhere") << 0;
    // readlink gives EINVAL for a file that is not a link and ENOENT for a missing name, so
    // callers can tell the two apart. The target is empty in both cases.
    QTest::newRow("a plain file") << QByteArray("plain") << QByteArray() << int(EINVAL);
    QTest::newRow("a name that is gone") << QByteArray("gone") << QByteArray() << int(ENOENT);
}

void TestAttributeFacts::linkTarget()
{
#ifdef _WIN32
    QSKIP("Links are read with readlinkat on POSIX only");
#else
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, target);
    QFETCH(int, error);
    TempTree tree;
    QVERIFY(!tree.writeFile(QStringLiteral("plain"), "p").isEmpty());
    const QByteArray root = QFile::encodeName(tree.path());
    // The links are created and read relative to this directory descriptor, so it must stay open
    // until readLinkTarget has returned.
    const int dirFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(dirFd >= 0);
    // symlinkat takes the target first and the new name last. The names and targets must match the
    // rows of linkTarget_data, and the targets need not exist.
    QCOMPARE(::symlinkat("../etc/conf", dirFd, "conf"), 0);
    QCOMPARE(::symlinkat("second", dirFd, "first"), 0);
    QCOMPARE(::symlinkat("plain", dirFd, "second"), 0);
    QCOMPARE(::symlinkat(QByteArray(4000, 'x').constData(), dirFd, "long"), 0);
    QCOMPARE(::symlinkat(QByteArray("\xff\xfe\nmode 4755", 12).constData(), dirFd, "raw"), 0);
    QCOMPARE(::symlinkat("nowhere", dirFd, "dangling"), 0);

    const LinkTarget link = readLinkTarget(dirFd, name.constData());
    ::close(dirFd);
    QCOMPARE(link.error, error);
    // Compared as bytes, because a target may be invalid UTF-8 and a conversion to QString would
    // alter it.
    QCOMPARE(QByteArray::fromStdString(link.target), target);
#endif
}

void TestAttributeFacts::accountNamesAskedOncePerId()
{
#ifdef _WIN32
    QSKIP("Owners are SIDs on Windows");
#else
    // A fresh thread has an empty cache, whatever ran before on this one.
    std::uint64_t counts[6] = {};
    std::string names[4];
    // The worker only records values. QCOMPARE leaves the function it stands in, so inside the
    // lambda a failure would end the lambda and not the test.
    std::thread worker([&] {
        counts[0] = accountLookupCount();
        names[0] = userName(0);
        counts[1] = accountLookupCount();
        names[1] = userName(0);
        counts[2] = accountLookupCount();
        // User 0 and group 0 are separate lookups, so the user name already cached must not answer
        // for the group.
        names[2] = groupName(0);
        counts[3] = accountLookupCount();
        // An id the system has no name for is kept as nameless, not asked again.
        names[3] = userName(3999999999u);
        counts[4] = accountLookupCount();
        userName(3999999999u);
        groupName(0);
        counts[5] = accountLookupCount();
    });
    // The arrays are captured by reference and may be read only after the join, when the worker
    // has finished writing.
    worker.join();
    QCOMPARE(QString::fromStdString(names[0]), QStringLiteral("root"));
    QCOMPARE(QString::fromStdString(names[1]), QStringLiteral("root"));
    QCOMPARE(QString::fromStdString(names[2]), QStringLiteral("root"));
    QCOMPARE(QString::fromStdString(names[3]), QString());
    // The counts must run 0, 1, 1, 2, 3, 3: one lookup for user 0, none for its repeat, one for
    // group 0, one for the nameless id, and none when the last two are asked again.
    QCOMPARE(counts[0], std::uint64_t(0));
    QCOMPARE(counts[1], std::uint64_t(1));
    QCOMPARE(counts[2], std::uint64_t(1));
    QCOMPARE(counts[3], std::uint64_t(2));
    QCOMPARE(counts[4], std::uint64_t(3));
    QCOMPARE(counts[5], std::uint64_t(3));
#endif
}

// Creates a QCoreApplication without a GUI, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAttributeFacts)
#include "tst_attributefacts.moc"
