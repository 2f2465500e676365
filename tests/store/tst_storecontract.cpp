// The store's contract, one table of cases run on both engines: an SQLite file
// and a PostgreSQL server (VESKA_TEST_PG_URI). Each case gets a fresh store: a
// new file, or on the server a host of its own, which no other case sees.

#include "journalentries.h"
#include "rawdatabase.h"
#include "storeengines.h"

#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"
#include "store/statusrows.h"

#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The cases print this SHA-1 digest as "A" and the next as "B", through state(), so the expected
// texts stay short. Its first four digits, "a999", also show up in the journal texts, where
// describe() cuts a digest short.
const std::string digestA = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string digestB = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";
// SHA-256 digests: of "abc", of the 448-bit message, and one of no known content.
const std::string sha256A = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string sha256B = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
// A well-formed digest that the cases store for no record. It stands for content whose SHA-256 is
// known but agrees with nothing stored.
const std::string sha256X = "00000000000000000000000000000000000000000000000000000000000000ff";

using Store = std::unique_ptr<DataModel>;
// Opens another store on the same database (and host): what a later program sees.
using Reopen = std::function<Store()>;
// A case acts on a fresh store and describes what it observed, as one text.
using Case = std::function<std::string(DataModel&, const Reopen&)>;

// FileSystemLookup::Skip builds the record from the path alone, so paths such as /r/a need not
// exist on the machine. The digest goes in twice, into the record and as the argument of addFile,
// and both must be the same.
void add(DataModel& store, const std::string& path, const std::string& hash, const char* status)
{
    std::unique_ptr<FileInfo> record(createFileInfo(path, FileSystemLookup::Skip));
    record->setStatus(status);
    record->setFileHash(hash);
    store.addFile(*record, hash);
}

// Reads through findStateByPath, not findFileByPath, so a case that calls this after a prefetch or
// a visit tests what the store then answers for states. A stored record gives "A New", a missing
// one "none".
std::string state(DataModel& store, const std::string& path)
{
    const std::optional<StoredState> stored = store.findStateByPath(path);
    if (!stored)
        return "none";
    const std::string& hash = stored->hash;
    // A digest other than the two named ones is printed in full, so a failed comparison shows what
    // was really stored.
    return (hash == digestA ? "A" : hash == digestB ? "B" : hash) + " " + stored->status;
}

// What a scan writes when content changed: the record takes the new digest and
// keeps the stored one as its previous digest.
void markChanged(DataModel& store, const std::string& path, const std::string& hash)
{
    // The record has to come from the store: a newly built one would not carry the digest that is
    // to become the previous one. A path that is not stored is passed over without a word, and
    // only the state() the case reads later shows it.
    std::unique_ptr<FileInfo> stored(store.findFileByPath(path));
    if (!stored)
        return;
    stored->setStatus("Changed");
    stored->setFileHash(hash);
    store.updateFile(*stored);
}

// The status listing in byte order of the path, as veska-cli status reads it;
// nothing when the query failed.
std::optional<std::vector<StatusListing::StatusRow>> listing(DataModel& store, const std::vector<std::string>& words)
{
    // The listing takes two steps: the query gives the ids of the matching rows in sorted order,
    // then statusRows fetches the rows of those ids.
    StatusListing::StatusRowQuery query;
    query.statuses = words;
    query.sortColumn = StatusDirectoryColumn;
    const StatusListing::StatusRowIds found = store.statusRowIds(query);
    // A failed query gives no value, while a query that matches nothing gives an empty vector, so
    // a case can tell the two apart.
    if (!found.ok)
        return std::nullopt;
    return store.statusRows(found.ids);
}

std::string pathOf(const std::unique_ptr<FileInfo>& record)
{
    // A lookup that finds nothing becomes the word "null" in the text, so a case can expect a miss
    // like any other result.
    return record ? record->getFilePath() : std::string("null");
}

// A SHA-256 by its name in these cases: "A", "B", "X", "none" when empty.
std::string sha256Name(const std::string& sha256)
{
    // A value that is none of the three known ones is shown whole in brackets, so damaged text
    // cannot pass for a known digest or for an empty one.
    return sha256.empty()      ? std::string("none")
           : sha256 == sha256A ? std::string("A")
           : sha256 == sha256B ? std::string("B")
           : sha256 == sha256X ? std::string("X")
                               : "[" + sha256 + "]";
}

// "no record" and "none" differ on purpose: the first means the lookup found nothing, the second
// that the record was found but holds no SHA-256.
std::string sha256Of(const std::unique_ptr<FileInfo>& record)
{
    return record ? sha256Name(record->sha256()) : std::string("no record");
}

// The same names as sha256Of, but read through findStateByPath. Cases that print both cover the
// record and the state as separate ways of reading.
std::string sha256State(DataModel& store, const std::string& path)
{
    const std::optional<StoredState> stored = store.findStateByPath(path);
    return stored ? sha256Name(stored->sha256) : std::string("no state");
}

// Does what add() does and also sets the SHA-256. The SHA-1 in hash stays the digest handed to
// addFile; the SHA-256 travels only inside the record.
void addWithSha256(DataModel& store, const std::string& path, const std::string& hash, const std::string& sha256,
                   const char* status)
{
    std::unique_ptr<FileInfo> record(createFileInfo(path, FileSystemLookup::Skip));
    record->setStatus(status);
    record->setFileHash(hash);
    record->setSha256(sha256);
    store.addFile(*record, hash);
}

// Sorted before joining, so a case using this does not depend on the order in which the store
// returns the records. Two records give "[/r/a,/r/b]", an empty result "[]".
std::string paths(const std::vector<std::unique_ptr<FileInfo>>& records)
{
    std::vector<std::string> all;
    for (const std::unique_ptr<FileInfo>& record : records)
        all.push_back(pathOf(record));
    std::sort(all.begin(), all.end());
    std::string text;
    for (const std::string& path : all)
        text += (text.empty() ? "" : ",") + path;
    return "[" + text + "]";
}

// Keeps the order of the entries, since that order is part of what the journal cases check. The
// old path and the old digest appear only when set: a change of /r/b from digest A reads "Changed
// /r/b was a999", a plain addition just "New /r/a".
std::string describe(const std::vector<JournalEntry>& entries)
{
    std::string text;
    for (const JournalEntry& e : entries)
        text += (text.empty() ? "" : "; ") + e.action + " " + e.path + (e.oldPath.empty() ? "" : " from " + e.oldPath) +
                (e.oldHash.empty() ? "" : " was " + e.oldHash.substr(0, 4));
    return text;
}

// A record's attributes and stamp as one text; "unknown" for what it does not hold.
std::string describeAttributes(const FileAttributes& a, const FileStamp& s)
{
    std::string text;
    if (!a.known) {
        text = "attributes unknown";
    } else {
        // The shift drops the twelve permission bits and leaves the file type: 0100600 gives 8, a
        // regular file. Of the security digest only eight digits are shown; an empty digest is
        // allowed and leaves two spaces in a row, as one expected text below has it.
        text = "mode " + octalMode(a.mode) + " type " + std::to_string(a.mode >> 12) + " uid " + std::to_string(a.uid) +
               " gid " + std::to_string(a.gid) + " " + a.ownerName + ":" + a.groupName + " security " +
               a.security.digest.substr(0, 8) + " [" + a.security.text + "] error " + std::to_string(a.security.error) +
               " link [" + a.linkTarget + "]";
    }
    // Attributes and stamp are known or unknown independently of each other, so each part has its
    // own wording.
    if (!s.known)
        return text + ", stamp unknown";
    // A read start of 0 counts as not known and is left out of the text. The upgrade tests rely on
    // this: they set it to 0 to get the text that a schema without that column should give.
    return text + ", size " + std::to_string(s.size) + " inode " + std::to_string(s.inode) + " device " +
           std::to_string(s.device) + " mtime " + std::to_string(s.modifiedNs) + " ctime " +
           std::to_string(s.changedNs) + (s.readStartNs != 0 ? " read start " + std::to_string(s.readStartNs) : "");
}

std::string describeAttributes(const std::unique_ptr<FileInfo>& record)
{
    return record ? describeAttributes(record->attributes(), record->stamp()) : std::string("no record");
}

// Gives the same wording as for a whole record, so a case can compare the text of a state with
// that of a record directly.
std::string describeState(DataModel& store, const std::string& path)
{
    const std::optional<StoredState> stored = store.findStateByPath(path);
    return stored ? describeAttributes(stored->attributes, stored->stamp) : std::string("no state");
}

// A baseline set as one text, its bytes outside printable ASCII in hex; "none" when none is stored.
std::string describeSet(const std::optional<BaselineSet>& set)
{
    if (!set)
        return "none";
    const auto shown = [](const std::string& bytes) {
        std::string text;
        // The bytes are taken as unsigned char because a plain char may be signed: 0xff would then
        // reach the format as a negative int and print as ffffffff instead of ff.
        for (const unsigned char c : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            // Printable ASCII stays as it is, a backslash included; the other bytes become four
            // characters, so a line break shows as \x0a and a NUL as \x00. The text then stays
            // plain ASCII and survives the conversion to QString in the comparison.
            text += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        return text;
    };
    // Roots and patterns are listed in the order the set holds them, without sorting, so a store
    // that reorders them is noticed. An empty list leaves just its heading, as in "excludes;".
    std::string text = "roots";
    for (const std::string& root : set->roots)
        text += " " + shown(root);
    text += "; excludes";
    for (const std::string& pattern : set->excludes)
        text += " " + shown(pattern);
    return text + "; hidden " + (set->includeHidden ? "on" : "off") + ", executables " +
           (set->executablesOnly ? "on" : "off") + ", one file system " + (set->oneFileSystem ? "on" : "off");
}

// A record at path whose attributes and stamp hold the edges of their ranges:
// ids and a mode past 2^31, an inode and a device past 2^63 (kept as signed
// 64-bit bit patterns), a time before 1970, a link target that is not text.
std::unique_ptr<FileInfo> attributedRecord(const std::string& path, const std::string& hash, const char* status)
{
    std::unique_ptr<FileInfo> record(createFileInfo(path, FileSystemLookup::Skip));
    record->setStatus(status);
    record->setFileHash(hash);
    FileAttributes attributes;
    attributes.known = true;
    // A regular file with the set-user-ID bit and permissions 0755. The type bits above the
    // permissions must be stored too, or describeAttributes prints another type than 8.
    attributes.mode = 0104755;
    // This is 2^32 - 2, which does not fit a signed 32-bit column; a store that narrowed it would
    // read back -2 or fail.
    attributes.uid = 4294967294u;
    attributes.gid = 0;
    attributes.ownerName = "nobody";
    attributes.groupName = "root";
    attributes.security.digest = "5a6b7c8d00112233445566778899aabbccddeeff00112233445566778899aabb";
    attributes.security.text = "capabilities cap_net_raw=ep";
    // Holds a byte that is never valid in UTF-8 and a line break, so the target has to be stored
    // as bytes and not as text.
    attributes.linkTarget = "../etc/\xff\ntwin";
    record->setAttributes(attributes);
    // The values go by position: known, size, inode, device, modification time, change time, read
    // start. Reordering the members of FileStamp would mix them up here without an error. The
    // inode is 2^64 - 59 and the device 2^63 + 1, so as signed 64-bit numbers both are negative;
    // the modification time lies about 39 years before 1970.
    record->setStamp(FileStamp{true, 123456789012ull, 18446744073709551557ull, 9223372036854775809ull,
                               -1234567890123456789ll, 1700000000123456789ll, 1700000002000000001ll});
    return record;
}

// Raw statements on a store's own database, behind the store's back: each
// gives its first value, or "error: ...".
class RawStatements
{
public:
    // For SQLite only the file's path is kept here and nothing is opened. For a server one
    // connection is opened at once and serves every later statement.
    explicit RawStatements(const StoreEngine& stores) : file(stores.isSqlite() ? stores.file() : std::string())
    {
        if (!stores.isSqlite())
            server = std::make_unique<Connection>(QByteArray::fromStdString(stores.serverUri()));
    }
    // Tells whether the server connection works. With SQLite it is true in every case, as there is
    // no connection yet; a problem with the file shows up in the text of the first statement
    // instead.
    bool ok() const { return !server || server->ok(); }
    // A statement that returns no rows, such as ALTER TABLE, gives an empty string on success. The
    // upgrade tests compare with an empty string for this reason, and a failure shows its message
    // in that comparison.
    std::string operator()(const std::string& sql) const
    {
        if (server)
            return server->value(sql.c_str()).toStdString();
        // The database object lives for this one call only, so none is held by this class while a
        // test opens stores on the same file between statements.
        RawDatabase raw(QString::fromStdString(file));
        const RawDatabase::Rows rows = raw.rows(sql.c_str());
        // SQLite reports the result of the latest call on the connection, so the code has to be
        // read before anything else uses it. SQLITE_DONE and SQLITE_ROW are normal results of
        // stepping through a statement, not errors.
        const int code = sqlite3_errcode(raw.db);
        if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
            return std::string("error: ") + sqlite3_errmsg(raw.db);
        return rows.empty() ? std::string() : rows.front().front();
    }

private:
    std::string file;
    std::unique_ptr<Connection> server;
};

// One row of the table. The function returns its whole observation as a text, early failures such
// as "not open" included, and contract() compares it with the expected text. A case therefore
// needs no QtTest macros, which would return from the function without a value.
struct ContractCase
{
    const char* name;
    Case run;
    const char* expected;
};

// Built once, on the first call, and then shared. contract_data() passes only an index into this
// vector, and contract() looks the case up again, so both must see the same vector in the same
// order.
const std::vector<ContractCase>& cases()
{
    static const std::vector<ContractCase> all = {
        {"added record reads back in all its keys",
         [](DataModel& store, const Reopen&) {
             std::unique_ptr<FileInfo> record(createFileInfo("/r/a", FileSystemLookup::Skip));
             std::vector<std::string> values = record->getValues();
             // Each key gets a value of its own, "v0", "v1" and so on, so two columns swapped on
             // writing or reading would make the comparison fail.
             for (std::size_t i = 0; i < values.size(); ++i)
                 values[i] = "v" + std::to_string(i);
             // Path, digest and status are put back to real values, since addFile and
             // findFileByPath work with them. The path must match the one looked up, and the
             // digest the one passed to addFile.
             values[FileInfo::FilePathKey] = "/r/a";
             values[FileInfo::FileHashKey] = digestA;
             values[FileInfo::StatusKey] = "New";
             record->setValues(values);
             store.addFile(*record, digestA);
             const std::unique_ptr<FileInfo> found(store.findFileByPath("/r/a"));
             if (!found)
                 return std::string("not found");
             return found->getValues() == values ? std::string("equal") : std::string("differs");
         },
         "equal"},
        {"digest lookup lists every copy and nothing for an unknown digest",
         [](DataModel& store, const Reopen&) {
             add(store, "/r/a", digestA, "New");
             add(store, "/r/b", digestA, "Match");
             add(store, "/r/c", digestB, "New");
             // One text covers three lookups: a digest that two records share, a digest that no
             // record has, and a path that was never stored.
             return paths(store.findFilesByHash(digestA)) + " " + paths(store.findFilesByHash("0123")) + " " +
                    pathOf(store.findFileByPath("/r/z"));
         },
         "[/r/a,/r/b] [] null"},
        {"update writes the new digest and keeps the path",
         [](DataModel& store, const Reopen&) {
             add(store, "/r/a", digestA, "New");
             // The record is read back before the change, so it carries digest A when B is set.
             // The case then expects A under PreviousHashKey, though nothing here sets that key by
             // hand.
             std::unique_ptr<FileInfo> stored(store.findFileByPath("/r/a"));
             stored->setStatus("Changed");
             stored->setFileHash(digestB);
             store.updateFile(*stored);
             const std::unique_ptr<FileInfo> again(store.findFileByPath("/r/a"));
             return state(store, "/r/a") + " previous " +
                    (again->getValues()[FileInfo::PreviousHashKey] == digestA ? "A" : "?");
         },
         "B Changed previous A"},
        {"a record moves to a new path",
         [](DataModel& store, const Reopen&) {
             add(store, "/r/a", digestA, "Deleted");
             std::unique_ptr<FileInfo> moved(store.findFileByPath("/r/a"));
             moved->setStatus("Renamed");
             moved->setFilePath("/s/a");
             // The record already carries its new path, so the old one has to be passed as well:
             // it names the stored row to change. Afterwards /r/a must be gone, and /s/a must hold
             // the same digest with the new word.
             store.updateFileAt(*moved, "/r/a");
             return state(store, "/r/a") + ", " + state(store, "/s/a");
         },
         "none, A Renamed"},
        {"status word set on one path only",
         [](DataModel& store, const Reopen&) {
             // Both files share one digest, so a status change that went by content instead of by
             // path would alter both and fail the case.
             add(store, "/r/a", digestA, "New");
             add(store, "/r/b", digestA, "New");
             store.setFileStatus("/r/a", "Match");
             return state(store, "/r/a") + ", " + state(store, "/r/b");
         },
         "A Match, A New"},
        {"deleted lookup prefers the same file name, then the first path",
         [](DataModel& store, const Reopen&) {
             add(store, "/x/a", digestA, "Deleted");
             add(store, "/x/b", digestA, "Deleted");
             add(store, "/y/b", digestA, "Match");
             add(store, "/x/ab", digestB, "Deleted");
             // Four lookups. For /z/b the same name wins, so /x/b comes before /x/a, while /y/b is
             // passed over because its status is Match. For /z/q no name fits and the first path,
             // /x/a, is taken. Digest B has /x/ab as its one record, found though its name
             // differs. The last digest is not stored and gives null. The empty argument means
             // that no SHA-256 is known.
             return pathOf(store.findDeletedByHash(digestA, "/z/b", "")) + " " +
                    pathOf(store.findDeletedByHash(digestA, "/z/q", "")) + " " +
                    pathOf(store.findDeletedByHash(digestB, "/z/b", "")) + " " +
                    pathOf(store.findDeletedByHash("0123", "/z/b", ""));
         },
         "/x/b /x/a /x/ab null"},
        {"changed content keeps the previous digest",
         [](DataModel& store, const Reopen&) {
             add(store, "/r/a", digestA, "Match");
             markChanged(store, "/r/a", digestB);
             const std::unique_ptr<FileInfo> stored(store.findFileByPath("/r/a"));
             return state(store, "/r/a") + " " +
                    (stored->getValues()[FileInfo::PreviousHashKey] == digestA ? "A" : "?");
         },
         "B Changed A"},
        {"live records leave out the deleted ones; deleted ones are told",
         [](DataModel& store, const Reopen&) {
             add(store, "/r/a", digestA, "Match");
             add(store, "/r/b", digestB, "New");
             // Read while the records are Match and New, so it must be false; a true here would
             // add "deleted before " to the text.
             const bool before = store.hasDeletedRecords();
             store.setFileStatus("/r/b", "Deleted");
             std::string seen;
             // The visit runs after /r/b became Deleted, so only /r/a may appear. The callback
             // also prints the digest it was given, to show that it belongs to the path.
             store.visitLiveRecords([&](const std::string& path, const std::string& hash, const std::string&) {
                 seen += path + (hash == digestA ? "=A " : "=? ");
                 return true;
             });
             return seen + (before ? "deleted before " : "") + (store.hasDeletedRecords() ? "deleted after" : "");
         },
         "/r/a=A deleted after"},
        {"states read after a visit follow the store's own writes",
         [](DataModel& store, const Reopen&) {
             add(store, "/r/a", digestA, "Match");
             // The visit comes before the writes on purpose. A store may answer later states from
             // what it read during the visit, and then each write below has to change that memory
             // too: an added record, a changed digest and a move.
             store.visitLiveRecords([](const std::string&, const std::string&, const std::string&) { return true; });
             add(store, "/r/b", digestB, "New");
             markChanged(store, "/r/a", digestB);
             std::unique_ptr<FileInfo> moved(store.findFileByPath("/r/b"));
             moved->setStatus("Renamed");
             moved->setFilePath("/r/c");
             store.updateFileAt(*moved, "/r/b");
             // The moved record must answer at /r/c and no longer at /r/b. A memory that only
             // added the new path would still report the old one.
             return state(store, "/r/a") + ", " + state(store, "/r/b") + ", " + state(store, "/r/c");
         },
         "B Changed, none, B Renamed"},
        {"prefetched states answer as lookups one by one do",
         [](DataModel& store, const Reopen&) {
             store.beginTransaction();
             add(store, "/r/a", digestA, "Match");
             add(store, "/r/\xff\xfe", digestB, "New");
             // The states of deleted records have to be prefetched as well; the visit of live
             // records would leave this one out.
             add(store, "/r/c", digestA, "Deleted");
             // More paths than one statement takes: those past it are looked up alone.
             std::vector<std::string> batch = {"/r/a", "/r/a", "/r/\xff\xfe", "/r/none", "/r/c", "/r/\xff"};
             // With the six paths above, the batch grows to 606. Even numbers get digest B and odd
             // ones A, so /r/n0, near the front, must read "B New", and /r/n599, the last, "A
             // New".
             for (int i = 0; i < 600; ++i) {
                 const std::string path = "/r/n" + std::to_string(i);
                 add(store, path, i % 2 ? digestA : digestB, "New");
                 batch.push_back(path);
             }
             store.commitTransaction();
             // The batch names /r/a twice, a path that is not stored, and /r/\xff, which is only
             // the beginning of a stored path. None of these may disturb the answers for the
             // others.
             store.prefetchStates(batch);
             return state(store, "/r/a") + ", " + state(store, "/r/\xff\xfe") + ", " + state(store, "/r/none") + ", " +
                    state(store, "/r/c") + ", " + state(store, "/r/\xff") + ", " + state(store, "/r/n0") + ", " +
                    state(store, "/r/n599") + (store.readFailed() ? ", failed" : "");
         },
         "A Match, B New, none, A Deleted, none, B New, A New"},
        {"prefetched states follow the store's own writes, a rename pair among them, across a commit",
         [](DataModel& store, const Reopen& reopen) {
             store.beginTransaction();
             add(store, "/r/a", digestA, "Match");
             add(store, "/r/b", digestB, "Deleted");
             add(store, "/r/gone", digestA, "Match");
             add(store, "/r/keep", digestA, "Match");
             store.commitTransaction();
             // Two of the paths, /r/c and /r/new, are not stored when the batch is read. The store
             // then knows them as absent, and the move and the addition below have to overturn
             // that answer.
             const std::vector<std::string> paths = {"/r/a", "/r/b", "/r/c", "/r/gone", "/r/keep", "/r/new"};
             store.beginTransaction();
             store.prefetchStates(paths);
             // The record of /r/b moves to /r/c, both paths in the batch.
             std::unique_ptr<FileInfo> moved(store.findFileByPath("/r/b"));
             if (!moved)
                 return std::string("no /r/b");
             moved->setStatus("Renamed");
             moved->setFilePath("/r/c");
             store.updateFileAt(*moved, "/r/b");
             markChanged(store, "/r/a", digestB);
             store.setFileStatus("/r/gone", "Deleted");
             add(store, "/r/new", digestA, "New");
             store.commitTransaction();
             // The batch outlives the commit: /r/keep was read before it.
             store.beginTransaction();
             // First the same store is asked, which may answer from its batch, then a newly opened
             // one, which has only the database. If the two texts differ, both are printed, so a
             // failure tells which side is wrong.
             std::string seen;
             for (const std::string& path : paths)
                 seen += (seen.empty() ? "" : ", ") + state(store, path);
             // The second store is opened after this commit, so no transaction of the first one is
             // still open when it reads.
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             std::string stored;
             for (const std::string& path : paths)
                 stored += (stored.empty() ? "" : ", ") + state(*later, path);
             return (seen == stored ? std::string("agrees: ") : "batch " + seen + ", stored ") + stored;
         },
         "agrees: B Changed, none, B Renamed, A Deleted, A Match, A New"},
        {"status listing filters by word, in byte order of the path",
         [](DataModel& store, const Reopen&) {
             add(store, "/r/b", digestA, "New");
             add(store, "/r/a", digestB, "Match");
             // Deleted, so the filter has to drop it. Its capital C is byte 0x43 and sorts before
             // the small letters.
             add(store, "/r/C", digestA, "Deleted");
             add(store, "/r/\xc3\xa9", digestA, "New");
             // The records were added as b, a, C and é. In byte order a is 0x61, b is 0x62, and é
             // begins with 0xc3, so it comes last whatever the language settings of the database
             // are.
             const auto rows = listing(store, {"New", "Match"});
             if (!rows)
                 return std::string("failed");
             std::string text;
             for (const StatusListing::StatusRow& row : *rows)
                 text += row.path + " " + row.status + "; ";
             return text;
         },
         "/r/a Match; /r/b New; /r/\xc3\xa9 New; "},
        {"journal reads newest first, and by either path of a change",
         [](DataModel& store, const Reopen&) {
             // The three entries are written right after one another and may carry the same time,
             // so the order newest first cannot rest on the time alone.
             const std::int64_t scan = store.beginScan("/r", "");
             store.recordChange(scan, journalEntry("New", "/r/a", digestA));
             store.recordChange(scan, journalEntry("Changed", "/r/b", digestB, "", digestA));
             store.recordChange(scan, journalEntry("Renamed", "/r/c", digestA, "/r/a"));
             store.endScan(scan, scanEnded(ScanState::Completed));
             const std::string path = "/r/a";
             // The second reading asks for /r/a and must also find the Renamed entry, where /r/a
             // is the old path. The third asks from a time far ahead and finds nothing, so the
             // expected text ends after its last separator.
             return describe(store.history("", nullptr)) + " | " + describe(store.history("", &path)) + " | " +
                    describe(store.history("9999-01-01T00:00:00Z", nullptr));
         },
         "Renamed /r/c from /r/a; Changed /r/b was a999; New /r/a | Renamed /r/c from /r/a; New /r/a | "},
        {"changes of scans that did not complete are unreported",
         [](DataModel& store, const Reopen&) {
             // Three scans end in three ways. The completed one is taken as reported, so its New
             // entry is not counted; the interrupted and the failed one add up to 2 scans with one
             // changed and one deleted file.
             std::int64_t scan = store.beginScan("/r", "");
             store.recordChange(scan, journalEntry("New", "/r/a", digestA));
             store.endScan(scan, scanEnded(ScanState::Completed));
             scan = store.beginScan("/r", "");
             store.recordChange(scan, journalEntry("Changed", "/r/a", digestB, "", digestA));
             store.endScan(scan, scanEnded(ScanState::Interrupted));
             scan = store.beginScan("/r", "");
             store.recordChange(scan, journalEntry("Deleted", "/r/a", digestB));
             store.endScan(scan, scanEnded(ScanState::Failed));
             const UnreportedChanges u = store.unreportedChanges();
             return std::to_string(u.scans) + " scans: " + std::to_string(u.newFiles) + " new " +
                    std::to_string(u.changed) + " changed " + std::to_string(u.deleted) + " deleted";
         },
         "2 scans: 0 new 1 changed 1 deleted"},
        {"journal details kept; a move supersedes its own scan's deletion only",
         [](DataModel& store, const Reopen& reopen) {
             // Scan 1 (interrupted): /r/a replaced by a FIFO; /r/b deleted and moved to /r/c.
             store.beginTransaction();
             std::int64_t scan = store.beginScan("/r", "");
             JournalEntry fifo = journalEntry("Deleted", "/r/a", digestA);
             fifo.detail = "FIFO";
             store.recordChange(scan, fifo);
             store.recordChange(scan, journalEntry("Deleted", "/r/b", digestB));
             JournalEntry move = journalEntry("Renamed", "/r/c", digestB, "/r/b");
             // This detail marks that the move takes the place of the Deleted entry written for
             // /r/b just before. With it, that deletion is no longer counted, though it stays in
             // the journal and is still listed.
             move.detail = supersedesDeleted;
             store.recordChange(scan, move);
             store.endScan(scan, scanEnded(ScanState::Interrupted));
             // Scan 2 (interrupted): the record of /r/a, deleted in scan 1, moves to /r/d.
             scan = store.beginScan("/r", "");
             // This entry has no such detail, and the deletion of /r/a belongs to the scan before.
             // That deletion must stay counted, which leaves 2 renamed and 1 deleted.
             store.recordChange(scan, journalEntry("Renamed", "/r/d", digestA, "/r/a"));
             store.endScan(scan, scanEnded(ScanState::Interrupted));
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             std::string details;
             for (const JournalEntry& e : later->history("", nullptr))
                 details += e.action + " " + e.path + " [" + e.detail + "]; ";
             const UnreportedChanges u = later->unreportedChanges();
             return details + std::to_string(u.scans) + " scans: " + std::to_string(u.renamed) + " renamed " +
                    std::to_string(u.deleted) + " deleted";
         },
         "Renamed /r/d []; Renamed /r/c [supersedes the Deleted entry of this scan]; Deleted /r/b []; "
         "Deleted /r/a [FIFO]; 2 scans: 2 renamed 1 deleted"},
        {"path with a quote and bytes that are not UTF-8",
         [](DataModel& store, const Reopen&) {
             // The quote would end an SQL literal if the path were pasted into a statement, and
             // the two last bytes cannot pass through a text conversion unchanged.
             const std::string odd = "/r/it's \xff\xfe";
             add(store, odd, digestA, "New");
             const std::unique_ptr<FileInfo> found(store.findFileByPath(odd));
             const auto rows = listing(store, {"New"});
             // The path is compared byte by byte within the case, so the result text holds only
             // plain words and does not depend on how QString would show the odd bytes.
             return std::string(found && found->getFilePath() == odd ? "found" : "lost") +
                    (rows && rows->size() == 1 && rows->front().path == odd ? " listed" : " not listed");
         },
         "found listed"},
        {"values that look like list syntax read back unchanged",
         [](DataModel& store, const Reopen&) {
             // Odd texts in every key, a path with a quote, a backslash, a comma, a
             // brace and bytes that are not UTF-8, and an empty value beside "NULL".
             const std::string path = "/r/{a,\"b\"}\\c \xff";
             // Texts with a meaning in PostgreSQL's array syntax: braces, commas, quotes,
             // backslashes and the bare word NULL. A store that sends several values as one array
             // has to quote them, or they would split, vanish or turn into a null.
             const char* const odd[] = {"NULL", "",     "a\"b", "c\\d",      "{x,y}",
                                        ",",    "\"\"", "\\\"", "NULL,NULL", "\xc3\xa9"};
             std::unique_ptr<FileInfo> record(createFileInfo(path, FileSystemLookup::Skip));
             // The ten texts are handed out in turn, value 10 getting the first one again, so
             // every key holds one of them before the three real values are put in.
             std::vector<std::string> values(FileInfo::KeyCount);
             for (std::size_t i = 0; i < values.size(); ++i)
                 values[i] = odd[i % (sizeof odd / sizeof *odd)];
             values[FileInfo::FilePathKey] = path;
             values[FileInfo::FileHashKey] = digestA;
             values[FileInfo::StatusKey] = "New";
             record->setValues(values);
             store.addFile(*record, digestA);
             const std::int64_t scan = store.beginScan("/r", "");
             // The entry has odd bytes in both paths and both digests filled in, so each of the
             // four fields is checked below.
             store.recordChange(scan, journalEntry("Renamed", path, digestA, "/r/\"{old}\" \xfe", digestB));
             store.endScan(scan, scanEnded(ScanState::Completed));
             const std::unique_ptr<FileInfo> found(store.findFileByPath(path));
             const std::vector<JournalEntry> journal = store.history("", &path);
             const char* const read = !found ? "lost" : found->getValues() == values ? "equal" : "differs";
             return std::string(read) + ", " +
                    (journal.size() == 1 && journal[0].path == path && journal[0].oldPath == "/r/\"{old}\" \xfe" &&
                             journal[0].hash == digestA && journal[0].oldHash == digestB
                         ? "journaled"
                         : "journal differs");
         },
         "equal, journaled"},
        {"many new files are all stored, and journaled in the order of the calls",
         [](DataModel& store, const Reopen& reopen) {
             // More files than one write of a store may carry, added in an order
             // that is not the paths' order; the journal lists newest first.
             constexpr int count = 1234;
             // Remembers the paths in the order of the calls; the checks after the commit compare
             // the journal with this order.
             std::vector<std::string> added;
             store.beginTransaction();
             const std::int64_t scan = store.beginScan("/r", "");
             // Counts down from 1234 to 1. Odd numbers get digest A and even ones B, so the first
             // file added, /r/1234, must read B and the last, /r/1, must read A.
             for (int i = count; i > 0; --i) {
                 added.push_back("/r/" + std::to_string(i));
                 add(store, added.back(), i % 2 ? digestA : digestB, "New");
                 store.recordChange(scan, journalEntry("New", added.back(), i % 2 ? digestA : digestB));
             }
             store.endScan(scan, scanEnded(ScanState::Completed));
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             const std::vector<JournalEntry> journal = later->history("", nullptr);
             std::vector<std::string> journaled;
             // The journal comes newest first, so walking it backwards gives the order in which
             // the entries were written.
             for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry)
                 journaled.push_back(entry->path);
             // Has to be worked out before the sorting below, which destroys the order of the
             // calls in added.
             const bool inOrder = journaled == added;
             std::vector<std::string> stored = later->getFilePaths();
             // Both lists are sorted because the order in which getFilePaths returns its paths is
             // not part of this case; only the set of files is.
             std::sort(stored.begin(), stored.end());
             std::sort(added.begin(), added.end());
             return std::string(stored == added ? "every file" : "files differ") + ", " +
                    (inOrder ? "journal in order" : "journal out of order") + ", " + state(*later, "/r/1") + ", " +
                    state(*later, "/r/1234");
         },
         "every file, journal in order, A New, B New"},
        {"status words keep the order of the calls",
         [](DataModel& store, const Reopen& reopen) {
             // A word for a path not stored yet changes nothing, the last of two
             // words stays, and more words than one write carries all arrive.
             store.beginTransaction();
             // Comes before the addition of /r/x, so there is no row to change. A store that
             // collects writes and applies the status words after the additions would wrongly make
             // this file Deleted.
             store.setFileStatus("/r/x", "Deleted");
             add(store, "/r/x", digestA, "New");
             add(store, "/r/a", digestB, "New");
             // Two words for one path in one transaction: a store that merges them has to keep the
             // later one, Deleted.
             store.setFileStatus("/r/a", "Match");
             store.setFileStatus("/r/a", "Deleted");
             for (int i = 0; i < 1234; ++i)
                 add(store, "/s/" + std::to_string(i), digestA, "New");
             // Of the 1234 files, the 617 even ones become Changed and the 617 odd ones Match.
             // Together with one Deleted and one New file this gives the expected counts, and a
             // single lost word would shift them.
             for (int i = 0; i < 1234; ++i)
                 store.setFileStatus("/s/" + std::to_string(i), i % 2 ? "Match" : "Changed");
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             std::string counts;
             for (const auto& [status, files] : later->statusCounts().counts)
                 counts += " " + status + "=" + std::to_string(files);
             return state(*later, "/r/x") + ", " + state(*later, "/r/a") + ";" + counts;
         },
         "A New, B Deleted; Changed=617 Deleted=1 Match=617 New=1"},
        {"committed writes are seen by the next program",
         [](DataModel& store, const Reopen& reopen) {
             store.beginTransaction();
             add(store, "/r/a", digestA, "New");
             // Read before the commit: the store has to see its own write even if it has not yet
             // sent it to the database.
             const std::string inside = state(store, "/r/a");
             store.commitTransaction();
             const Store later = reopen();
             return inside + ", " + (later && later->isOpen() ? state(*later, "/r/a") : std::string("not open"));
         },
         "A New, A New"},
        {"a second row for a stored path is a write failure",
         [](DataModel& store, const Reopen&) {
             store.beginTransaction();
             add(store, "/r/a", digestA, "New");
             store.commitTransaction();
             // The second addition gets a transaction of its own, so the first row is already
             // committed and must survive even when the engine drops everything in the failed one.
             store.beginTransaction();
             add(store, "/r/a", digestB, "New");
             store.commitTransaction();
             // Whether the rest of the transaction stays is the engine's own choice; the
             // failure is reported either way, and the scan stops at it.
             return std::string(store.writeFailed() ? "failed" : "written") +
                    (store.errorMessage().empty() ? " without reason" : "") + ", " + state(store, "/r/a");
         },
         "failed, A New"},
        {"attributes and stamp read back through every read path",
         [](DataModel& store, const Reopen& reopen) {
             // Written in one transaction and read through a second store, so the values come from
             // the database and not from anything the writer remembers.
             store.beginTransaction();
             store.addFile(*attributedRecord("/r/a", digestA, "New"), digestA);
             add(store, "/r/plain", digestA, "New");
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             // The expected text is built from an equal record that was never stored, so the edge
             // values are written down in one place only.
             const std::string expected = describeAttributes(attributedRecord("/r/a", digestA, "New"));
             std::string text;
             // Prints "same" when the text agrees and the full text otherwise, so a failure names
             // the way of reading and the values it gave.
             const auto check = [&](const char* how, const std::string& seen) {
                 text += std::string(how) + (seen == expected ? " same" : ": " + seen) + "; ";
             };
             check("byPath", describeAttributes(later->findFileByPath("/r/a")));
             // The lookup uses other letter case than the stored path, which makes the store take
             // its separate query for that.
             check("noCase", describeAttributes(later->findFileByPathIgnoringCase("/R/A")));
             for (const std::unique_ptr<FileInfo>& found : later->findFilesByHash(digestA)) {
                 // /r/plain has the same digest and comes back too, but it carries no attributes,
                 // so it must not be compared here.
                 if (found->getFilePath() == "/r/a")
                     check("byHash", describeAttributes(found));
             }
             check("state", describeState(*later, "/r/a"));
             // The server store answers from what it read of every path.
             later->visitLiveRecords([](const std::string&, const std::string&, const std::string&) { return true; });
             check("state after visit", describeState(*later, "/r/a"));
             // Comes after the other lookups, since it changes the stored status.
             // findDeletedByHash needs a Deleted record, and the attributes must survive a change
             // of the status word alone.
             later->setFileStatus("/r/a", "Deleted");
             check("deleted", describeAttributes(later->findDeletedByHash(digestA, "/q/a", "")));
             text += "plain: " + describeAttributes(later->findFileByPath("/r/plain")) +
                     "; plain state: " + describeState(*later, "/r/plain");
             return text;
         },
         "byPath same; noCase same; byHash same; state same; state after visit same; deleted same; "
         "plain: attributes unknown, stamp unknown; plain state: attributes unknown, stamp unknown"},
        {"updates write the attributes and stamp, and unknown ones as unknown",
         [](DataModel& store, const Reopen& reopen) {
             store.beginTransaction();
             add(store, "/r/a", digestA, "New");
             store.addFile(*attributedRecord("/r/b", digestB, "New"), digestB);
             store.addFile(*attributedRecord("/r/c", digestB, "New"), digestB);
             store.commitTransaction();
             // After this visit the store may answer states from memory. The reading before the
             // commit below then checks that the updates reach that memory as well as the
             // database.
             store.visitLiveRecords([](const std::string&, const std::string&, const std::string&) { return true; });
             store.beginTransaction();
             // A record stored without attributes takes them on its next write.
             std::unique_ptr<FileInfo> a = attributedRecord("/r/a", digestA, "Match");
             FileAttributes changed = a->attributes();
             changed.mode = 0100600;
             changed.linkTarget.clear();
             // An empty set of security attributes with an error number stands for an attempt that
             // failed: the number must be kept though digest and text are empty.
             changed.security = SecurityAttributes();
             changed.security.error = 13;
             a->setAttributes(changed);
             store.updateFile(*a);
             // One written without them is stored without them.
             std::unique_ptr<FileInfo> b(createFileInfo("/r/b", FileSystemLookup::Skip));
             b->setStatus("Changed");
             b->setFileHash(digestA);
             // The row of /r/b had attributes before. An update replaces the whole row, so they
             // must be gone afterwards and not linger from the earlier write.
             store.updateFile(*b);
             // A record moved to another path keeps what it carries.
             std::unique_ptr<FileInfo> c = attributedRecord("/r/d", digestB, "Renamed");
             // This record was built for /r/d and never read from the store; the second argument
             // alone ties it to the row of /r/c.
             store.updateFileAt(*c, "/r/c");
             // Taken before the commit and from the store that wrote, then compared with what a
             // new store reads, so memory and database must tell the same.
             const std::string cached = describeState(store, "/r/a") + " | " + describeState(store, "/r/b");
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             const std::string stored = describeState(*later, "/r/a") + " | " + describeState(*later, "/r/b");
             return std::string(cached == stored ? "cache agrees" : "cache: " + cached) +
                    "; a: " + describeAttributes(later->findFileByPath("/r/a")) +
                    "; b: " + describeAttributes(later->findFileByPath("/r/b")) + "; d " +
                    (describeAttributes(later->findFileByPath("/r/d")) ==
                             describeAttributes(attributedRecord("/r/d", digestB, "New"))
                         ? "same"
                         : describeAttributes(later->findFileByPath("/r/d")));
         },
         "cache agrees; a: mode 0600 type 8 uid 4294967294 gid 0 nobody:root security  [] error 13 link [], size "
         "123456789012 inode 18446744073709551557 device 9223372036854775809 mtime -1234567890123456789 ctime "
         "1700000000123456789 read start 1700000002000000001; b: attributes unknown, stamp unknown; d same"},
        {"the SHA-256 reads back through every read path; a record stored without one has none",
         [](DataModel& store, const Reopen& reopen) {
             store.beginTransaction();
             // Both files share the SHA-1, so the lookup by digest returns both, and each must
             // bring its own SHA-256 or the lack of one.
             addWithSha256(store, "/r/a", digestA, sha256A, "New");
             add(store, "/r/plain", digestA, "New");
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             std::string text = "byPath " + sha256Of(later->findFileByPath("/r/a")) + ", noCase " +
                                sha256Of(later->findFileByPathIgnoringCase("/R/A")) + ", byHash";
             // The records are printed as the store returns them, without sorting; the expected
             // text needs /r/a before /r/plain.
             for (const std::unique_ptr<FileInfo>& found : later->findFilesByHash(digestA))
                 text += " " + found->getFilePath() + "=" + sha256Of(found);
             text += ", state " + sha256State(*later, "/r/a") + ", visit";
             later->visitLiveRecords([&](const std::string& path, const std::string&, const std::string& sha256) {
                 text += " " + path + "=" + sha256Name(sha256);
                 return true;
             });
             text += ", state after visit " + sha256State(*later, "/r/a") + "/" + sha256State(*later, "/r/plain");
             // If the listing fails, the word "listed" is missing from the text and the case fails
             // without a check of its own.
             if (const auto rows = listing(*later, {"New"})) {
                 text += ", listed";
                 for (const StatusListing::StatusRow& row : *rows)
                     text += " " + row.path + "=" + sha256Name(row.sha256);
             }
             later->setFileStatus("/r/a", "Deleted");
             // The lookup is given the SHA-256 that the record holds, so it must be found, and the
             // record returned must carry that value too.
             text += ", deleted " + sha256Of(later->findDeletedByHash(digestA, "/q/a", sha256A));
             return text + (later->readFailed() ? ", failed" : "");
         },
         "byPath A, noCase A, byHash /r/a=A /r/plain=none, state A, visit /r/a=A /r/plain=none, state after visit "
         "A/none, listed /r/a=A /r/plain=none, deleted A"},
        {"updates write the SHA-256, and none as none; a moved record keeps it",
         [](DataModel& store, const Reopen& reopen) {
             store.beginTransaction();
             add(store, "/r/a", digestA, "New");
             addWithSha256(store, "/r/b", digestB, sha256B, "New");
             addWithSha256(store, "/r/c", digestB, sha256B, "Deleted");
             store.commitTransaction();
             // Fills whatever the store keeps of the states before the updates, so the reading
             // before the commit would show a SHA-256 left over from this visit.
             store.visitLiveRecords([](const std::string&, const std::string&, const std::string&) { return true; });
             store.beginTransaction();
             // A record stored without one takes it on its next write ...
             std::unique_ptr<FileInfo> a(store.findFileByPath("/r/a"));
             a->setStatus("Match");
             // Only the status and the SHA-256 change; the SHA-1 stays. A store that skipped
             // updates with an unchanged digest would lose the new value.
             a->setSha256(sha256A);
             store.updateFile(*a);
             // ... one written without it is stored without it ...
             std::unique_ptr<FileInfo> b(store.findFileByPath("/r/b"));
             b->setStatus("Changed");
             b->setFileHash(digestA);
             // An empty string means that no SHA-256 is known. Since the content changed, the
             // stored value no longer fits, and the update has to remove it.
             b->setSha256(std::string());
             store.updateFile(*b);
             // ... and a record moved to another path keeps what it carries.
             std::unique_ptr<FileInfo> c(store.findFileByPath("/r/c"));
             c->setStatus("Renamed");
             c->setFilePath("/r/d");
             store.updateFileAt(*c, "/r/c");
             const std::string cached =
                 sha256State(store, "/r/a") + " " + sha256State(store, "/r/b") + " " + sha256State(store, "/r/d");
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             const std::string stored =
                 sha256State(*later, "/r/a") + " " + sha256State(*later, "/r/b") + " " + sha256State(*later, "/r/d");
             return (cached == stored ? std::string("cache agrees: ") : "cache " + cached + ", stored ") + stored;
         },
         "cache agrees: A none B"},
        {"deleted lookup passes over a record of another SHA-256, not one without any",
         [](DataModel& store, const Reopen&) {
             // All three records have the same SHA-1 and are Deleted; they differ in the SHA-256,
             // which is A, B and none. Only the SHA-256 and the file name can decide between them.
             addWithSha256(store, "/x/b", digestA, sha256A, "Deleted");
             addWithSha256(store, "/x/a", digestA, sha256B, "Deleted");
             add(store, "/x/c", digestA, "Deleted");
             const auto found = [&](const std::string& sha256) {
                 return pathOf(store.findDeletedByHash(digestA, "/z/b", sha256));
             };
             // Not known: the SHA-1 alone; else the same file name first while its
             // SHA-256 agrees, then the first path whose SHA-256 agrees or is not stored.
             return found("") + " " + found(sha256A) + " " + found(sha256B) + " " + found(sha256X) +
                    (store.readFailed() ? " failed" : "");
         },
         "/x/b /x/b /x/a /x/c"},
        {"the baseline set keeps its bytes and order, and a new one replaces it whole",
         [](DataModel& store, const Reopen& reopen) {
             std::string text = "before: " + describeSet(store.baselineSet());
             // The roots are given out of order, to show that the store does not sort them. The
             // one with a NUL is built with its length, 8, because a plain literal would end at
             // that byte.
             BaselineSet first;
             // Names are bytes: not UTF-8, a line break, a NUL.
             first.roots = {"/r/b", "/r/\xff\xfe", "/r/line\nbreak", std::string("/r/nul\0x", 8), "/r/a"};
             first.excludes = {"*.log", "/r/b/cache", "**/tmp/*", "\\*\xe9"};
             first.includeHidden = true;
             first.oneFileSystem = true;
             store.beginTransaction();
             store.setBaselineSet(first);
             store.commitTransaction();
             const Store later = reopen();
             if (!later || !later->isOpen())
                 return std::string("not open");
             // Compared twice: the equality test covers the whole set, and the printed text shows
             // which part differs if it fails.
             text += "; first " + std::string(later->baselineSet() == first ? "read back" : "differs") + ": " +
                     describeSet(later->baselineSet());
             // Differs from the first set in everything it can: fewer roots, no excludes, the
             // other switches. Anything left of the first, such as an exclude or the hidden
             // switch, would show in the text.
             BaselineSet second;
             second.roots = {"/s"};
             second.executablesOnly = true;
             later->beginTransaction();
             later->setBaselineSet(second);
             later->commitTransaction();
             // A third store reads the result, so the second set is seen as stored and not as the
             // writer remembers it.
             const Store third = reopen();
             text += "; second: " + describeSet(third->baselineSet());
             return text + (later->writeFailed() || third->readFailed() ? "; failed" : "");
         },
         "before: none; first read back: roots /r/b /r/\\xff\\xfe /r/line\\x0abreak /r/nul\\x00x /r/a; excludes "
         "*.log /r/b/cache **/tmp/* \\*\\xe9; hidden on, executables off, one file system on; second: roots /s; "
         "excludes; hidden off, executables on, one file system off"},
    };
    return all;
}

} // namespace

// QtTest runs each private slot as a test, and for a slot with a partner named with _data it first
// calls the partner, then runs the slot once for each row. Each run opens its own stores, and the
// class keeps no state between them.
class TestStoreContract : public QObject
{
    Q_OBJECT

private slots:
    void contract_data();
    void contract();
    void upgradeFromOlderVersions_data();
    void upgradeFromOlderVersions();
    void upgradeFromVersion8_data();
    void upgradeFromVersion8();
    void baselineSetIsPerHost();
};

void TestStoreContract::contract_data()
{
    // The column names must match the names in QFETCH, and so must the types. A case is passed as
    // its index, because a std::function is not a type that QtTest could carry without registering
    // it.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("index");
    for (const QString& engine : storeEngines) {
        // Every case gets a row for each engine, with a tag of engine and case name, so a single
        // case can be run alone by naming its tag.
        for (std::size_t i = 0; i < cases().size(); ++i)
            QTest::addRow("%s: %s", qPrintable(engine), cases()[i].name) << engine << static_cast<int>(i);
    }
}

void TestStoreContract::contract()
{
    QFETCH(QString, engine);
    QFETCH(int, index);
    OPEN_STORE_ENGINE(stores, engine);
    // Captures stores by reference, which holds because the lambda does not outlive this function.
    // The store under test is opened through the same function, so it and any reopened one share
    // database and host.
    const Reopen reopen = [&stores] { return stores.open(); };
    const Store store = reopen();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    const ContractCase& row = cases()[static_cast<std::size_t>(index)];
    // The store stays open while the case runs and opens others beside it, so data must reach the
    // second one through the database and not through closing the first.
    const std::string observed = row.run(*store, reopen);
    QCOMPARE(QString::fromStdString(observed), QString::fromUtf8(row.expected));
}

void TestStoreContract::upgradeFromOlderVersions_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("version");
    for (const QString& engine : storeEngines) {
        // Each version is a row of its own, so a failure names the schema it started from.
        for (const int version : {4, 5, 6, 7})
            QTest::addRow("%s from %d", qPrintable(engine), version) << engine << version;
    }
}

// A database of schema version 4 (without the journal's detail column), 5
// (without the attribute columns), 6 (without the baseline set) or 7 (without
// the SHA-256 column): a reader reads what it lacks as empty, not known or not
// stored and leaves the version as it is; a writer upgrades it to 9, keeping
// the journal and the records, whose attributes, stamp and SHA-256 stay not
// known until a write gives them some. The set is stored from then on.
void TestStoreContract::upgradeFromOlderVersions()
{
    QFETCH(QString, engine);
    QFETCH(int, version);
    // A database of its own on the server: the case changes its schema.
    OPEN_STORE_ENGINE(stores, engine, StoreEngine::Server::OwnDatabase);
    // Used for changing the schema and for reading the version directly, so the checks do not
    // depend on what the store itself says about its version.
    const RawStatements run(stores);
    QVERIFY(run.ok());

    // This text has the read start in it. It is what the full schema must give at the beginning
    // and again after the last write.
    const std::string attributed = describeAttributes(attributedRecord("/r/a", digestA, "New"));
    std::unique_ptr<FileInfo> withoutReadStart = attributedRecord("/r/a", digestA, "New");
    FileStamp stamp = withoutReadStart->stamp();
    // With 0 the text leaves out the read start. That is what versions 6 and 7 can still give,
    // since the column is dropped from the table for every version tested here.
    stamp.readStartNs = 0;
    withoutReadStart->setStamp(stamp);
    // Versions 6 and 7 have the attributes and the stamp already, but not the read start.
    const std::string unknown =
        version >= 6 ? describeAttributes(withoutReadStart) : "attributes unknown, stamp unknown";
    // Takes over the record, sets the SHA-256 and hands the record back, so it can wrap a new
    // record within a call.
    const auto withSha256 = [](std::unique_ptr<FileInfo> record) {
        record->setSha256(sha256A);
        return record;
    };
    BaselineSet set;
    set.roots = {"/r"};
    set.excludes = {"*.log"};
    set.includeHidden = true;
    {
        // The writer lives only in this block, so it is closed before the raw statements change
        // the tables. The reader and the second writer below are kept in blocks for the same
        // reason.
        const Store writer = stores.open(StoreMode::ReadWrite);
        QVERIFY2(writer->isOpen(), writer->errorMessage().c_str());
        const std::int64_t scan = writer->beginScan("/r", "");
        writer->addFile(*withSha256(attributedRecord("/r/a", digestA, "New")), digestA);
        JournalEntry entry = journalEntry("Deleted", "/r/gone", digestA);
        entry.detail = "socket";
        writer->recordChange(scan, entry);
        writer->setBaselineSet(set);
        writer->endScan(scan, scanEnded(ScanState::Completed));
        writer->commitTransaction();
        QVERIFY2(!writer->writeFailed(), writer->errorMessage().c_str());
        // Checked before the downgrade, so a value missing later is due to the older schema and
        // not to a first write that failed.
        QCOMPARE(describeAttributes(writer->findFileByPath("/r/a")), attributed);
        QCOMPARE(sha256Of(writer->findFileByPath("/r/a")), std::string("A"));
    }
    // Makes sure that the database really starts at the newest version; the steps below only lead
    // back from there.
    QCOMPARE(run("SELECT version FROM version"), std::string("9"));
    // Back to the older schema, the record keeping its row: version 8 also
    // brought the journal's chain and the signatures.
    QCOMPARE(run("ALTER TABLE files DROP COLUMN Sha256"), std::string());
    QCOMPARE(run("ALTER TABLE historys DROP COLUMN chain_prev"), std::string());
    QCOMPARE(run("ALTER TABLE historys DROP COLUMN chain"), std::string());
    QCOMPARE(run("DROP TABLE signatures"), std::string());
    QCOMPARE(run("ALTER TABLE files DROP COLUMN ReadStartNs"), std::string());
    // The steps add up as the version gets lower. Version 7 keeps the set; version 6 loses the
    // set; version 5 also loses the attribute columns; version 4 loses the journal's detail as
    // well.
    if (version < 7)
        QCOMPARE(run("DROP TABLE baselineset"), std::string());
    if (version < 6) {
        for (const char* column :
             {"FileMode", "OwnerId", "GroupId", "OwnerName", "GroupName", "SecurityDigest", "SecurityText",
              "SecurityError", "LinkTarget", "FileSize", "Inode", "Device", "ModifiedNs", "ChangedNs"})
            QCOMPARE(run(std::string("ALTER TABLE files DROP COLUMN ") + column), std::string());
    }
    if (version == 4)
        QCOMPARE(run("ALTER TABLE historys DROP COLUMN detail"), std::string());
    const std::string older = std::to_string(version);
    // Done last: the version decides which columns a store expects, so it has to match the tables
    // before the next store is opened.
    QCOMPARE(run("UPDATE version SET version = '" + older + "'"), std::string());

    {
        // A reader has to cope with the columns and tables that are not there: its queries must
        // work without them, and missing values must come back as not known instead of as an
        // error.
        const Store reader = stores.open(StoreMode::ReadOnly);
        QVERIFY2(reader->isOpen(), reader->errorMessage().c_str());
        const std::vector<JournalEntry> history = reader->history("", nullptr);
        QCOMPARE(history.size(), std::size_t(1));
        QCOMPARE(history.front().path, std::string("/r/gone"));
        QCOMPARE(history.front().detail, std::string(version == 4 ? "" : "socket"));
        const std::unique_ptr<FileInfo> record = reader->findFileByPath("/r/a");
        QVERIFY(record);
        QCOMPARE(record->getFileHash(), digestA);
        // Checked for the record and then for the state, as the two come from separate lookups
        // that each have to leave out the missing columns.
        QCOMPARE(describeAttributes(record), unknown);
        QCOMPARE(describeState(*reader, "/r/a"), unknown);
        QCOMPARE(sha256Of(record), std::string("none"));
        QCOMPARE(sha256State(*reader, "/r/a"), std::string("none"));
        // The lookup by digest and the listing are further queries over the same table; each must
        // still find the one record on the older schema.
        QCOMPARE(reader->findFilesByHash(digestA).size(), std::size_t(1));
        const auto rows = listing(*reader, {"New"});
        QVERIFY(rows && rows->size() == 1);
        QCOMPARE(sha256Name(rows->front().sha256), std::string("none"));
        // Version 7 is the only one of the four that still has the table of the set, so the stored
        // set must be read there, and "none" from the others.
        QCOMPARE(describeSet(reader->baselineSet()), version == 7 ? describeSet(set) : std::string("none"));
        QVERIFY2(!reader->readFailed(), reader->errorMessage().c_str());
    }
    // The reader must not have upgraded anything. This is asked of the database itself, after the
    // reader is gone.
    QCOMPARE(run("SELECT version FROM version"), older);

    {
        const Store writer = stores.open(StoreMode::ReadWrite);
        QVERIFY2(writer->isOpen(), writer->errorMessage().c_str());
        // Opening for writing has upgraded the schema by now, yet the old row may show only what
        // it held before: no values may be made up for the new columns.
        QCOMPARE(describeAttributes(writer->findFileByPath("/r/a")), unknown);
        QCOMPARE(describeState(*writer, "/r/a"), unknown);
        // The upgrade leaves the row without a SHA-256.
        QCOMPARE(sha256State(*writer, "/r/a"), std::string("none"));
        QCOMPARE(describeSet(writer->baselineSet()), version == 7 ? describeSet(set) : std::string("none"));
        const std::int64_t scan = writer->beginScan("/r", "");
        JournalEntry entry = journalEntry("Deleted", "/r/b", digestB);
        entry.detail = "directory";
        writer->recordChange(scan, entry);
        // The update writes the complete record, SHA-256 and read start included, so the new
        // columns must be there and usable after the upgrade.
        writer->updateFile(*withSha256(attributedRecord("/r/a", digestA, "Match")));
        writer->setBaselineSet(set);
        writer->endScan(scan, scanEnded(ScanState::Completed));
        writer->commitTransaction();
        QVERIFY2(!writer->writeFailed(), writer->errorMessage().c_str());
        std::string details;
        for (const JournalEntry& e : writer->history("", nullptr))
            details += e.path + " [" + e.detail + "] ";
        // The entry from before the upgrade is still there, after the newer one. From version 4
        // its detail stays empty: the column was dropped with its contents, and the upgrade only
        // brings back the column.
        QCOMPARE(details, "/r/b [directory] /r/gone [" + std::string(version == 4 ? "" : "socket") + "] ");
    }
    QCOMPARE(run("SELECT version FROM version"), std::string("9"));
    // A reader opened at the end gets the values from the database; the writer before it might
    // have answered from memory.
    const Store later = stores.open(StoreMode::ReadOnly);
    QVERIFY2(later->isOpen(), later->errorMessage().c_str());
    QCOMPARE(describeAttributes(later->findFileByPath("/r/a")), attributed);
    QCOMPARE(sha256Of(later->findFileByPath("/r/a")), std::string("A"));
    QCOMPARE(describeSet(later->baselineSet()), describeSet(set));
}

void TestStoreContract::upgradeFromVersion8_data()
{
    // Only the engine varies, as the starting version is fixed.
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

// A database of schema version 8 (without the read start of each stamp): a
// reader reads the stamps without it and leaves the version; a writer adds
// the column, the rows keeping NULL (not known) until a write gives them one.
void TestStoreContract::upgradeFromVersion8()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine, StoreEngine::Server::OwnDatabase);
    const RawStatements run(stores);
    QVERIFY(run.ok());
    const std::string attributed = describeAttributes(attributedRecord("/r/a", digestA, "New"));
    std::unique_ptr<FileInfo> older = attributedRecord("/r/a", digestA, "New");
    FileStamp stamp = older->stamp();
    // Builds the expected text of a row whose read start is not known, while size, inode and times
    // remain.
    stamp.readStartNs = 0;
    older->setStamp(stamp);
    const std::string withoutReadStart = describeAttributes(older);
    {
        const Store writer = stores.open(StoreMode::ReadWrite);
        QVERIFY2(writer->isOpen(), writer->errorMessage().c_str());
        writer->beginTransaction();
        writer->addFile(*attributedRecord("/r/a", digestA, "New"), digestA);
        writer->commitTransaction();
        QVERIFY2(!writer->writeFailed(), writer->errorMessage().c_str());
    }
    // For this test the one difference between versions 8 and 9 is this column, so a single
    // statement leads back; the row itself stays.
    QCOMPARE(run("ALTER TABLE files DROP COLUMN ReadStartNs"), std::string());
    QCOMPARE(run("UPDATE version SET version = '8'"), std::string());
    {
        const Store reader = stores.open(StoreMode::ReadOnly);
        QVERIFY2(reader->isOpen(), reader->errorMessage().c_str());
        // Record and state are both read without the column, and readFailed below makes sure that
        // no query stumbled over it.
        QCOMPARE(describeAttributes(reader->findFileByPath("/r/a")), withoutReadStart);
        QCOMPARE(describeState(*reader, "/r/a"), withoutReadStart);
        QVERIFY2(!reader->readFailed(), reader->errorMessage().c_str());
    }
    // Opening as a reader must leave the version alone, or an older program could no longer rely
    // on it.
    QCOMPARE(run("SELECT version FROM version"), std::string("8"));
    {
        const Store writer = stores.open(StoreMode::ReadWrite);
        QVERIFY2(writer->isOpen(), writer->errorMessage().c_str());
        // Read after the upgrade but before any write: the row has the new column now, and its
        // value must still count as not known.
        QCOMPARE(describeState(*writer, "/r/a"), withoutReadStart);
        writer->beginTransaction();
        // The same record with another status. Writing it stores the read start again, so the
        // final reading must give the full text.
        writer->updateFile(*attributedRecord("/r/a", digestA, "Match"));
        writer->commitTransaction();
        QVERIFY2(!writer->writeFailed(), writer->errorMessage().c_str());
    }
    QCOMPARE(run("SELECT version FROM version"), std::string("9"));
    const Store later = stores.open(StoreMode::ReadOnly);
    QCOMPARE(describeAttributes(later->findFileByPath("/r/a")), attributed);
}

// On a server each host keeps its own set: storing one host's set neither
// shows in nor replaces another's, and a reader of the host sees its own.
void TestStoreContract::baselineSetIsPerHost()
{
    // Runs on the server alone, because only there do several hosts share one database; an SQLite
    // store has a file of its own.
    OPEN_STORE_ENGINE(stores, QStringLiteral("postgresql"));
    // Derived from the host of this test, so it stays apart from the hosts that other tests use on
    // the same server.
    const std::string other = stores.host() + "-other";
    BaselineSet mine;
    mine.roots = {"/mine"};
    BaselineSet theirs;
    theirs.roots = {"/theirs"};
    theirs.excludes = {"*.log"};
    // Mine is stored first and theirs after it. A write that replaced sets without regard to the
    // host would wipe out mine, which the first reading below would show.
    for (const auto& [host, set] : {std::pair{stores.host(), mine}, std::pair{other, theirs}}) {
        const Store writer = stores.openAs(host);
        QVERIFY2(writer->isOpen(), writer->errorMessage().c_str());
        writer->beginTransaction();
        writer->setBaselineSet(set);
        writer->commitTransaction();
        QVERIFY2(!writer->writeFailed(), writer->errorMessage().c_str());
    }
    const Store reader = stores.openAs(stores.host(), StoreMode::ReadOnly);
    QVERIFY2(reader->isOpen(), reader->errorMessage().c_str());
    QCOMPARE(describeSet(reader->baselineSet()), describeSet(mine));
    // The temporary store lives until the end of the full expression, so the set is read and
    // described before it closes.
    QCOMPARE(describeSet(stores.openAs(other, StoreMode::ReadOnly)->baselineSet()), describeSet(theirs));
}

// Creates the application object without a graphical interface, so the tests run on machines with
// no display. The include after it is needed because the class with Q_OBJECT is defined in a
// source file: its generated code has to be compiled together with the class.
QTEST_GUILESS_MAIN(TestStoreContract)
#include "tst_storecontract.moc"
