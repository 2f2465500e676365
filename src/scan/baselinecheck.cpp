/*
 * Carries the result of a check from a scratch copy of the store to the store itself.
 * copyForCheck() makes the copy, a scan runs on it, and collectFindings() turns that scan's
 * journal into findings, which can travel as JSON and be narrowed by path. acceptFindings() then
 * looks at the files again and takes in what is still as the check saw it; acceptAsRead() takes
 * paths as they are now, with no check to compare with. Both work through one Acceptance, which
 * opens a journaled scan and a transaction when constructed and closes them in finish(), so
 * finish() has to be reached.
 */
#include "scan/baselinecheck.h"

#include "fileinfo/fileinfo.h"
#include "fileinfo/filename.h"
#include "fileinfo/jsontext.h"
#include "fileinfo/linktarget.h"
#include "scan/filehash.h"
#include "scan/sha1.h"
#include "store/datamodel.h"
#include "store/sqlitedatamodel.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

// The scratch store a check scans into: a copy of the store checked. The
// changes earlier scans were stopped before reporting are the checked store's
// (a copy made record by record has no journal to find them in).
class CheckCopy final : public SQLiteDataModel
{
public:
    // The source is null when the checked store is not an SQLite one; copyRecords() then fills the
    // scratch store. The carried changes are read by the caller beforehand, from the store that is
    // checked.
    CheckCopy(SQLiteDataModel* source, std::string& error, UnreportedChanges carried)
        : SQLiteDataModel(ScratchTag{}, source, error), carried(carried)
    {}
    UnreportedChanges unreportedChanges() override { return carried; }

private:
    UnreportedChanges carried;
};

// Copies what a store without a file of its own (a server's) holds of this
// host: every record as it is stored, and the set. One lookup per record.
bool copyRecords(DataModel& store, DataModel& copy, std::string& error)
{
    // An empty list may mean an empty store or a failed read, so readFailed() is asked after this
    // read and after the ones below. A failure missed here would make a partial copy, in which
    // known files look new.
    const std::vector<std::string> paths = store.getFilePaths();
    if (store.readFailed()) {
        error = store.errorMessage();
        return false;
    }
    copy.beginTransaction();
    for (const std::string& path : paths) {
        const std::unique_ptr<FileInfo> record = store.findFileByPath(path);
        if (store.readFailed()) {
            error = store.errorMessage();
            return false;
        }
        // Gone since the list was read: a scan in between removed nothing it
        // would have kept, so the copy is one state the store passed through.
        if (record)
            copy.addFile(*record, record->getFileHash());
    }
    const std::optional<BaselineSet> set = store.baselineSet();
    if (store.readFailed()) {
        error = store.errorMessage();
        return false;
    }
    if (set)
        copy.setBaselineSet(*set);
    copy.commitTransaction();
    // Write failures are asked for once, after the commit, which covers the records, the set and
    // the commit itself.
    if (copy.writeFailed()) {
        error = copy.errorMessage();
        return false;
    }
    return true;
}

// Finds the status by comparing with the word of each one, so the words are kept in statusWord()
// alone. For an unknown word the returned New means nothing; callers have to look at known first.
FileStatus statusOfWord(const std::string& word, bool& known)
{
    for (std::size_t i = 0; i < StatusCount; ++i) {
        const auto status = static_cast<FileStatus>(i);
        if (word == statusWord(status)) {
            known = true;
            return status;
        }
    }
    known = false;
    return FileStatus::New;
}

// Undoes a join with newlines: "a\nb" gives "a" and "b". A newline at the very end adds no empty
// line, an empty text gives no lines, and an empty line in the middle is kept.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// --- JSON

void appendNumberMember(std::string& out, const char* key, long long value)
{
    // Starts with the comma, so it cannot write the first member of an object.
    out += ", \"";
    out += key;
    out += "\": ";
    out += std::to_string(value);
}

void appendAttributes(std::string& out, const FileAttributes& attributes)
{
    out += ", \"attributes\": {";
    // Written by hand as the first member, since the ones that follow bring their own comma. When
    // the attributes are not known nothing else is written, so that zeros are not mistaken for a
    // real mode or owner.
    out += attributes.known ? "\"known\": true" : "\"known\": false";
    if (attributes.known) {
        appendNumberMember(out, "mode", attributes.mode);
        // For people to read; readAttributes() takes the number in "mode" and ignores this text.
        appendJsonMember(out, "modeText", octalMode(attributes.mode));
        appendNumberMember(out, "uid", attributes.uid);
        appendNumberMember(out, "gid", attributes.gid);
        appendJsonMember(out, "owner", attributes.ownerName);
        appendJsonMember(out, "group", attributes.groupName);
        appendJsonMember(out, "securityDigest", attributes.security.digest);
        appendJsonMember(out, "securityText", attributes.security.text);
        appendNumberMember(out, "securityError", attributes.security.error);
        appendJsonMember(out, "linkTarget", attributes.linkTarget);
    }
    out += '}';
}

// A string member as appendJsonMember wrote it: escaped names are turned back
// into their bytes.
bool readString(const QJsonObject& object, const char* key, std::string& value, std::string& error)
{
    // A member that is missing or null reads as an empty string and counts as success, which lets
    // the writer leave out empty ones. A caller that needs a value has to test for empty itself.
    const QJsonValue member = object.value(QLatin1String(key));
    if (member.isUndefined() || member.isNull()) {
        value.clear();
        return true;
    }
    if (!member.isString()) {
        error = std::string("\"") + key + "\" is not a string";
        return false;
    }
    const QByteArray bytes = member.toString().toUtf8();
    value.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The mark sits beside the member under its name plus "Escaped": for "path" it is
    // "pathEscaped". Without it the text is taken as it is, even if it looks escaped.
    if (object.value(QLatin1String((std::string(key) + "Escaped").c_str())).toBool()) {
        std::optional<std::string> raw = unescapePath(value);
        if (!raw) {
            error = std::string("\"") + key + "\" is not in the escaped form";
            return false;
        }
        value = std::move(*raw);
    }
    return true;
}

bool readInteger(const QJsonObject& object, const char* key, double lowest, double highest, double& value,
                 std::string& error)
{
    const QJsonValue member = object.value(QLatin1String(key));
    // The order of the tests matters: the range is checked before the cast, so the cast sees no
    // value that long long cannot hold, given the limits used here. The cast back finds fractions:
    // 420 stays 420 and passes, 3.5 becomes 3 and is refused. On failure value may hold a number
    // that is out of range.
    value = member.toDouble(-1.0);
    if (!member.isDouble() || value < lowest || value > highest ||
        value != static_cast<double>(static_cast<long long>(value))) {
        error = std::string("\"") + key + "\" is not a whole number in range";
        return false;
    }
    return true;
}

bool readAttributes(const QJsonObject& object, FileAttributes& attributes, std::string& error)
{
    // Starts from fresh attributes, so nothing of an earlier reading stays. An absent object reads
    // as "not known", which is no error here; acceptFindings() refuses such a finding later unless
    // it is a deletion.
    attributes = FileAttributes();
    attributes.known = object.value(QLatin1String("known")).toBool();
    if (!attributes.known)
        return true;
    double mode = 0, uid = 0, gid = 0, securityError = 0;
    // The largest value of 32 bits, so the casts to std::uint32_t below cannot overflow; a double
    // holds whole numbers of this size exactly.
    constexpr double idLimit = 4294967295.0;
    if (!readInteger(object, "mode", 0, idLimit, mode, error) || !readInteger(object, "uid", 0, idLimit, uid, error) ||
        !readInteger(object, "gid", 0, idLimit, gid, error) ||
        !readInteger(object, "securityError", 0, 1e6, securityError, error))
        return false;
    attributes.mode = static_cast<std::uint32_t>(mode);
    attributes.uid = static_cast<std::uint32_t>(uid);
    attributes.gid = static_cast<std::uint32_t>(gid);
    attributes.security.error = static_cast<int>(securityError);
    return readString(object, "owner", attributes.ownerName, error) &&
           readString(object, "group", attributes.groupName, error) &&
           readString(object, "securityDigest", attributes.security.digest, error) &&
           readString(object, "securityText", attributes.security.text, error) &&
           readString(object, "linkTarget", attributes.linkTarget, error);
}

bool isSha256Text(const std::string& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isUnder(const std::string& path, const std::string& root)
{
    // Compares whole path components, not just a prefix. With root "/etc", "/etc/ssh" has '/' at
    // index 4 and is under it, while "/etcetera" has 'e' there and is not. A root that ends in
    // '/', such as "/" itself, already brings the separator. An empty root matches nothing but an
    // empty path.
    if (path == root)
        return true;
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    return root.back() == '/' || path[root.size()] == '/';
}

// --- Accept

// A file as it is now, read as a scan reads it.
struct FileNow
{
    // Until a read succeeds the result says failure; the digests and attributes mean something
    // with Ok alone.
    FileReadResult result = FileReadResult::OpenFailed;
    int error = 0;
    std::string digest;
    std::string sha256;
    FileFacts facts;
    FileAttributes attributes;
};

FileNow readNow(const std::string& path, std::vector<unsigned char>& buffer)
{
    FileNow now;
    unsigned char digest[20];
    Sha256Digest sha256;
    std::uint64_t bytes = 0;
    ReadControl control;
    // The reader fills the facts while it has the file open, so they belong to the same file as
    // the digest.
    control.facts = &now.facts;
    const char* pseudo = nullptr;
    control.pseudoKind = &pseudo;
    // The buffer is passed without its length; Acceptance allocates FileReadChunk bytes for it and
    // uses it again for each file.
    now.result = digestFile(path, digest, &sha256, bytes, now.error, buffer.data(), control);
    if (now.result != FileReadResult::Ok)
        return now;
    now.digest = toHex(digest, sizeof digest);
    now.sha256 = sha256Text(sha256);
#ifndef _WIN32
    // The walk tells the reader of a link it came through; here the path's
    // own last name is asked.
    const LinkTarget link = readLinkTarget(AT_FDCWD, path.c_str());
    if (link.error == 0)
        now.facts.linkTarget = link.target;
#endif
    // Built from the facts, so the link target has to be in them by now; otherwise a file reached
    // through a link would differ from what the check saw.
    now.attributes = fileAttributes(now.facts);
    return now;
}

std::string whyUnread(const FileNow& now)
{
    // The texts are written to follow a path in a list of refusals. The system error is used for
    // the open and read failures alone.
    switch (now.result) {
    case FileReadResult::Ok:
        return std::string();
    case FileReadResult::OpenFailed:
    case FileReadResult::ReadFailed:
        return std::string("cannot be read: ") + std::strerror(now.error);
    case FileReadResult::Unsteady:
        return "kept changing while it was read";
    case FileReadResult::NotRegular:
        return "is no longer a regular file";
    case FileReadResult::PseudoFile:
        return "lies on a pseudo file system";
    case FileReadResult::Stopped:
        return "its read was stopped";
    }
    return "cannot be read";
}

// One accept: a journaled scan of its own, in one transaction, changing the
// store through the classifier as a scan would.
class Acceptance
{
public:
    Acceptance(DataModel& store, const std::string& what, std::size_t count)
        : store(store), buffer(FileReadChunk), startNs(fileClockNow())
    {
        // A failure left from earlier work would make failed() true at once, and this accept would
        // stop before its first file.
        store.clearWriteFailure();
        // A scan number of 0 means there is no journal entry to write to; journal() and finish()
        // then skip the journal, while the records are still changed.
        scanId = store.beginScan(what, "accept");
        store.beginTransaction();
        totals.found = count;
    }

    // Marks the stored record at path Deleted; false when there is none live.
    bool markDeleted(const std::string& path, const std::string& what, Finding& done)
    {
        // The state is read before it is changed, because the journal and the finding need the
        // hashes the record held as a live one.
        const std::optional<StoredState> stored = store.findStateByPath(path);
        if (!stored || stored->status == statusWord(FileStatus::Deleted))
            return false;
        store.setFileStatus(path, statusWord(FileStatus::Deleted));
        journal("Deleted", path, stored->hash, std::string(), std::string(), what);
        ++totals.deleted;
        // Remembers the content that went away, so that take() can recognise a file with the same
        // content as moved. This is why callers mark deletions before they take files.
        vanished.add(stored->hash, path, stored->sha256);
        done.status = FileStatus::Deleted;
        done.path = path;
        done.digest = stored->hash;
        done.sha256 = stored->sha256;
        if (!what.empty())
            done.changes = {what};
        return true;
    }

    // Classifies the file as read now; false when the store already held it so.
    bool take(const std::string& path, const FileNow& now, Finding& done)
    {
        // Gives the classifier the deletions of this accept along with the file's facts, so that a
        // move is told from a new file.
        ClassifyHints hints;
        hints.facts = &now.facts;
        hints.vanishedNow = &vanished;
        const Classification outcome = classifyFile(store, path, now.digest, now.sha256, hints);
        ++totals.processed;
        done.status = outcome.status;
        done.path = path;
        done.digest = now.digest;
        done.sha256 = now.sha256;
        done.attributes = now.attributes;
        done.changes = outcome.attributeChanges;
        const std::string detail = joinChanges(outcome.attributeChanges);
        // The true cases journal the change and become accepted findings; Match returns false and
        // callers count it as unchanged. The status comes from comparing with the store now, so it
        // can differ from the one a check reported.
        switch (outcome.status) {
        case FileStatus::New:
            ++totals.newFiles;
            journal("New", path, now.digest);
            return true;
        case FileStatus::Changed:
            ++totals.changed;
            done.previousDigest = outcome.previousHash;
            journal("Changed", path, now.digest, std::string(), outcome.previousHash, detail);
            return true;
        case FileStatus::Altered:
            ++totals.altered;
            journal("Altered", path, now.digest, std::string(), std::string(), detail);
            return true;
        case FileStatus::Renamed:
            ++totals.renamed;
            done.previousPath = outcome.previousPath;
            // As in a scan: the move replaces the deletion this accept journaled.
            if (vanished.take(now.digest, outcome.previousPath)) {
                // The deletion was counted and journaled before the move was known. Moving /a to
                // /b counts one deletion, then takes it back here, which leaves one rename. The
                // detail marks the journaled deletion as replaced, which is what collectFindings()
                // looks for in a scan's journal.
                --totals.deleted;
                movedAway.push_back(outcome.previousPath);
                journal("Renamed", path, now.digest, outcome.previousPath, std::string(), supersedesDeleted);
            } else {
                // The old record was not marked Deleted by this accept, so there is no count to
                // take back.
                journal("Renamed", path, now.digest, outcome.previousPath);
            }
            return true;
        case FileStatus::Match:
            ++totals.matched;
            return false;
        case FileStatus::Deleted:
            return false;
        }
        return false;
    }

    FileNow read(const std::string& path)
    {
        // The stamp set below is the start of the whole accept, not of this read. A file changed
        // between that start and the read is therefore dated after its stamp.
        FileNow now = readNow(path, buffer);
        // The stamp of a whole read, which a quick scan or check may trust later.
        if (now.result == FileReadResult::Ok && now.facts.known)
            now.facts.readStartNs = startNs;
        return now;
    }

    // The accept loops ask this before each item and stop at the first failure.
    bool failed() const { return store.writeFailed() || store.readFailed(); }

    void finish(AcceptResult& result)
    {
        // A deletion that a move of this accept replaced is no change of its own.
        auto superseded = [this](const Finding& done) {
            return done.status == FileStatus::Deleted &&
                   std::find(movedAway.begin(), movedAway.end(), done.path) != movedAway.end();
        };
        // If /a was accepted as Deleted and /b then took over its record, the list keeps the
        // rename to /b and loses the entry for /a. It has to wait until the end, since the move is
        // known after the deletion was added.
        result.accepted.erase(std::remove_if(result.accepted.begin(), result.accepted.end(), superseded),
                              result.accepted.end());
        totals.state = failed() ? ScanState::Failed : ScanState::Completed;
        if (scanId)
            store.endScan(scanId, totals);
        store.commitTransaction();
        // Asked again after the commit, because ending the scan and committing can fail as well;
        // the state journaled above cannot tell of that.
        result.storeFailed = failed();
    }

private:
    static std::string joinChanges(const std::vector<std::string>& lines)
    {
        // Joins with newlines, the form splitLines() takes apart again for the findings.
        std::string joined;
        for (const std::string& line : lines)
            joined += (joined.empty() ? "" : "\n") + line;
        return joined;
    }

    // The old path comes before the old hash. Both are strings, so swapped arguments would
    // compile; a caller that has just one of them passes an empty string for the other.
    void journal(const char* action, const std::string& path, const std::string& hash,
                 const std::string& oldPath = std::string(), const std::string& oldHash = std::string(),
                 const std::string& detail = std::string())
    {
        if (scanId)
            store.recordChange(scanId, changeEntry(action, path, hash, oldPath, oldHash, detail));
    }

    DataModel& store;
    std::vector<unsigned char> buffer;
    std::int64_t startNs; // when the accept began, on the clock files are dated by
    VanishedPaths vanished;
    std::vector<std::string> movedAway; // marked Deleted, then taken over by a move
    ScanTotals totals;
    std::int64_t scanId = 0;
};

std::string joinedPaths(const std::vector<std::string>& paths)
{
    // One path per line; this becomes the description of the accept in the journal.
    std::string joined;
    for (const std::string& path : paths)
        joined += (joined.empty() ? "" : "\n") + path;
    return joined;
}

bool isGone(const StoredEntry& entry)
{
    // Something else standing at the path, such as a directory, counts as gone too: the file the
    // baseline knew is no longer there. Entries that could not be looked at are not gone, so a
    // failed look does not delete a record.
    return entry.kind == StoredEntry::Gone || entry.kind == StoredEntry::NotRegular;
}

} // namespace

std::unique_ptr<DataModel> copyForCheck(DataModel& store, std::string& error)
{
    error.clear();
    // Read from the checked store before the copy is made, as the scratch store could not answer
    // this from its own journal.
    const UnreportedChanges carried = store.unreportedChanges();
    if (store.readFailed()) {
        error = store.errorMessage();
        return nullptr;
    }
    // Null for a store that is not SQLite. The scratch store is then made without a source and
    // filled record by record below.
    auto* file = dynamic_cast<SQLiteDataModel*>(&store);
    auto copy = std::make_unique<CheckCopy>(file, error, carried);
    if (!error.empty() || !copy->isOpen()) {
        if (error.empty())
            error = "the scratch database could not be made";
        return nullptr;
    }
    if (!file && !copyRecords(store, *copy, error))
        return nullptr;
    return copy;
}

std::vector<Finding> collectFindings(DataModel& copy, const ScanSession& session)
{
    std::vector<Finding> findings;
    // Without a scan number there was no journal to write to, so there is nothing to collect.
    if (!session.scanNumber())
        return findings;
    // A check's copy starts with an empty journal (see copyForCheck): what
    // it holds is this scan's.
    std::vector<JournalEntry> entries = copy.history(std::string(), nullptr);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const JournalEntry& entry) { return entry.scan != session.scanNumber(); }),
                  entries.end());
    // The journal answers newest first; findings go in the scan's order.
    std::reverse(entries.begin(), entries.end());
    // Needs a pass of its own: in the scan's order a deletion comes before the rename that
    // replaces it. For /a moved to /b the journal holds Deleted /a, then Renamed /b from /a; the
    // first pass notes /a, and the second leaves the deletion out and reports the rename.
    std::unordered_set<std::string> movedAway;
    for (const JournalEntry& entry : entries) {
        if (entry.action == "Renamed" && entry.detail == supersedesDeleted)
            movedAway.insert(entry.oldPath);
    }
    for (const JournalEntry& entry : entries) {
        bool known = false;
        Finding finding;
        finding.status = statusOfWord(entry.action, known);
        // Journal actions that are not the word of a status are passed over, and a match is no
        // finding.
        if (!known || finding.status == FileStatus::Match)
            continue;
        finding.path = entry.path;
        finding.digest = entry.hash;
        // The record at the path holds what the scan read there, or, Deleted,
        // what the baseline held.
        const std::unique_ptr<FileInfo> record = copy.findFileByPath(entry.path);
        // The journal entry has no SHA-256, so it comes from the record, and just when that record
        // still holds the journaled content. Otherwise the field stays empty instead of naming
        // another content.
        if (record && record->getFileHash() == entry.hash)
            finding.sha256 = record->sha256();
        if (finding.status == FileStatus::Deleted) {
            if (movedAway.count(entry.path))
                continue;
            if (!entry.detail.empty())
                finding.changes = {entry.detail};
        } else {
            // A rename's detail may hold the mark that it replaces a deletion, which is not a
            // change of the file, so it is not split into changes.
            if (finding.status == FileStatus::Renamed)
                finding.previousPath = entry.oldPath;
            else
                finding.changes = splitLines(entry.detail);
            finding.previousDigest = entry.oldHash;
            // Deletions get no attributes, and acceptFindings() handles them before it asks for
            // any.
            if (record)
                finding.attributes = record->attributes();
        }
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::string findingsJson(const std::vector<Finding>& findings)
{
    std::string out = "{\"findings\": [";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& finding = findings[i];
        // The separator goes in front of each finding but the first, so none trails after the
        // last, which JSON would not allow.
        out += i == 0 ? "\n  {" : ",\n  {";
        appendJsonMember(out, "status", statusWord(finding.status), true);
        appendJsonMember(out, "path", finding.path);
        appendJsonMember(out, "digest", finding.digest);
        appendJsonMember(out, "sha256", finding.sha256);
        // Left out when empty; readString() reads a missing member back as empty, so nothing is
        // lost on the way.
        if (!finding.previousPath.empty())
            appendJsonMember(out, "previousPath", finding.previousPath);
        if (!finding.previousDigest.empty())
            appendJsonMember(out, "previousDigest", finding.previousDigest);
        out += ", \"changes\": [";
        for (std::size_t c = 0; c < finding.changes.size(); ++c) {
            if (c > 0)
                out += ", ";
            // These lines are for display: the parser looks for no escape mark beside them, and
            // acceptFindings() compares the attributes instead.
            appendJsonString(out, finding.changes[c]);
        }
        out += ']';
        appendAttributes(out, finding.attributes);
        out += '}';
    }
    out += findings.empty() ? "]}\n" : "\n]}\n";
    return out;
}

std::optional<std::vector<Finding>> parseFindingsJson(const std::string& text, std::string& error)
{
    QJsonParseError parsed;
    // All or nothing: the first finding that does not read ends the parsing with no list, so a
    // damaged document is not accepted in part.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &parsed);
    if (parsed.error != QJsonParseError::NoError) {
        error = "not JSON: " + parsed.errorString().toStdString() + " at byte " + std::to_string(parsed.offset);
        return std::nullopt;
    }
    // For a document that is not an object, object() gives an empty one, so this lookup can come
    // before the test of isObject().
    const QJsonValue list = document.object().value(QLatin1String("findings"));
    if (!document.isObject() || !list.isArray()) {
        error = "no \"findings\" list: not the JSON of check --json";
        return std::nullopt;
    }
    std::vector<Finding> findings;
    const QJsonArray array = list.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // An element that is not an object reads as an empty one; its missing status then makes it
        // fail as "an unknown status".
        const QJsonObject object = array.at(i).toObject();
        Finding finding;
        std::string word;
        std::string fault;
        bool known = false;
        if (readString(object, "status", word, fault))
            finding.status = statusOfWord(word, known);
        if (fault.empty() && (!known || finding.status == FileStatus::Match))
            fault = "an unknown status";
        // The chain stops at the first member that fails, so the message names that one. Each test
        // further down runs just while no fault is set, for the same reason.
        const bool read =
            fault.empty() && readString(object, "path", finding.path, fault) &&
            readString(object, "digest", finding.digest, fault) &&
            readString(object, "sha256", finding.sha256, fault) &&
            readString(object, "previousPath", finding.previousPath, fault) &&
            readString(object, "previousDigest", finding.previousDigest, fault) &&
            readAttributes(object.value(QLatin1String("attributes")).toObject(), finding.attributes, fault);
        if (!read && fault.empty())
            fault = "not a finding";
        // readString() accepts a missing path, so this is where it is caught. A relative path is
        // refused too, since it would depend on the directory the program was started in.
        if (fault.empty() && (finding.path.empty() || finding.path.front() != '/'))
            fault = "no absolute path";
        // An empty SHA-256 is allowed, as collectFindings() leaves it empty when the record no
        // longer holds the content.
        if (fault.empty() && !finding.sha256.empty() && !isSha256Text(finding.sha256))
            fault = "\"sha256\" is not 64 lower-case hexadecimal digits";
        if (fault.empty() && finding.status == FileStatus::Renamed &&
            (finding.previousPath.empty() || finding.previousPath.front() != '/'))
            fault = "a rename without the absolute path it came from";
        if (fault.empty()) {
            for (const QJsonValue change : object.value(QLatin1String("changes")).toArray()) {
                const QByteArray line = change.toString().toUtf8();
                finding.changes.emplace_back(line.constData(), static_cast<std::size_t>(line.size()));
            }
        }
        if (!fault.empty()) {
            // Counted from 1, for a person looking through the list.
            error = "finding " + std::to_string(i + 1) + ": " + fault;
            return std::nullopt;
        }
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::vector<Finding> findingsUnder(const std::vector<Finding>& findings, const std::vector<std::string>& paths)
{
    // No paths means no narrowing, not an empty choice.
    if (paths.empty())
        return findings;
    std::vector<Finding> chosen;
    for (const Finding& finding : findings) {
        for (const std::string& path : paths) {
            // A rename is chosen by either end: with /old given, a file moved from /old/x to
            // /new/x is included. The break keeps a finding that lies under two of the paths from
            // being listed twice.
            if (isUnder(finding.path, path) || (!finding.previousPath.empty() && isUnder(finding.previousPath, path))) {
                chosen.push_back(finding);
                break;
            }
        }
    }
    return chosen;
}

AcceptResult acceptFindings(DataModel& store, const std::vector<Finding>& findings)
{
    AcceptResult result;
    std::vector<std::string> paths;
    for (const Finding& finding : findings)
        paths.push_back(finding.path);
    // The description lists every finding asked for, also those refused further down.
    Acceptance accept(store, joinedPaths(paths), findings.size());
    for (const Finding& finding : findings) {
        // Findings after a store failure are neither accepted nor refused; storeFailed in the
        // result tells the caller the list is incomplete.
        if (accept.failed())
            break;
        Finding done;
        if (finding.status == FileStatus::Deleted) {
            // A deletion is accepted while the path is still gone. If a regular file is back, the
            // check no longer describes it, and the record stays live.
            const StoredEntry entry = lookAtStoredPath(finding.path);
            if (!isGone(entry)) {
                result.refused.push_back({finding.path, entry.kind == StoredEntry::RegularFile
                                                            ? "is there again since the check"
                                                            : "cannot be looked at"});
                continue;
            }
            // False means there is no live record left to mark, for example when the same deletion
            // was accepted before.
            if (accept.markDeleted(finding.path, entry.what, done))
                result.accepted.push_back(std::move(done));
            else
                ++result.unchanged;
            continue;
        }
        // What the check did not see cannot be told unchanged since.
        if (finding.digest == unreadDigest) {
            result.refused.push_back({finding.path, "the check could not read it"});
            continue;
        }
        if (!finding.attributes.known) {
            result.refused.push_back({finding.path, "the check saw no attributes to compare"});
            continue;
        }
        if (finding.status == FileStatus::Renamed) {
            // A rename needs its old path still gone. If a file is back there, this is a copy and
            // not a move, and taking over the record would lose the file at the old path from the
            // baseline.
            const StoredEntry entry = lookAtStoredPath(finding.previousPath);
            if (!isGone(entry)) {
                result.refused.push_back({finding.path, "the path it was renamed from is there again"});
                continue;
            }
        }
        // The file is read anew, and what goes into the store comes from this read; the finding
        // serves for comparison.
        const FileNow now = accept.read(finding.path);
        if (now.result != FileReadResult::Ok) {
            result.refused.push_back({finding.path, whyUnread(now)});
            continue;
        }
        if (now.digest != finding.digest || sha256Differs(finding.sha256, now.sha256)) {
            result.refused.push_back({finding.path, "its content changed since the check"});
            continue;
        }
        // The content can be the same while owner, mode or link target changed, so attributes are
        // compared on their own and each difference is named in the refusal.
        if (attributesDiffer(finding.attributes, now.attributes)) {
            std::string what;
            for (const std::string& line : attributeChanges(finding.attributes, now.attributes))
                what += (what.empty() ? "" : "; ") + line;
            result.refused.push_back({finding.path, "its attributes changed since the check: " + what});
            continue;
        }
        if (finding.status == FileStatus::Renamed) {
            // The old record goes first, so that the file takes it over.
            Finding gone;
            // This comes after all the refusals, so a refused rename leaves the old record as it
            // was. The filled-in finding is dropped, because the rename itself is what gets
            // reported; a false return just means the old record was already marked.
            accept.markDeleted(finding.previousPath, std::string(), gone);
        }
        if (accept.take(finding.path, now, done))
            result.accepted.push_back(std::move(done));
        else
            ++result.unchanged;
    }
    accept.finish(result);
    return result;
}

AcceptResult acceptAsRead(DataModel& store, const std::vector<std::string>& paths)
{
    AcceptResult result;
    // There is no check to compare with here: naming a path is taken as consent to whatever is
    // there when it is read.
    Acceptance accept(store, joinedPaths(paths), paths.size());
    // Deletions first: a file moved between two of the paths then takes over
    // its old record, as in a scan.
    std::vector<std::string> present;
    for (const std::string& path : paths) {
        if (accept.failed())
            break;
        const StoredEntry entry = lookAtStoredPath(path);
        if (entry.kind == StoredEntry::RegularFile) {
            // Put off to the second loop, after all deletions are marked.
            present.push_back(path);
            continue;
        }
        // Tested before isGone(), which would count the directory as a deleted file at that path.
        if (entry.kind == StoredEntry::NotRegular && entry.what == "directory") {
            result.refused.push_back({path, "is a directory: scan it to accept everything below it"});
            continue;
        }
        if (!isGone(entry)) {
            result.refused.push_back({path, "cannot be looked at"});
            continue;
        }
        Finding done;
        // False has two meanings, told apart by asking for the record again: one already marked
        // Deleted is unchanged, while no record at all means the path is unknown on both sides and
        // is refused, which shows a mistyped path.
        if (accept.markDeleted(path, entry.what, done))
            result.accepted.push_back(std::move(done));
        else if (store.findStateByPath(path))
            ++result.unchanged;
        else
            result.refused.push_back({path, "is neither there nor in the baseline"});
    }
    for (const std::string& path : present) {
        if (accept.failed())
            break;
        // The file may have gone or changed its kind since the first loop looked at it; the read
        // then fails, and the path is refused with the reason.
        const FileNow now = accept.read(path);
        if (now.result != FileReadResult::Ok) {
            result.refused.push_back({path, whyUnread(now)});
            continue;
        }
        Finding done;
        if (accept.take(path, now, done))
            result.accepted.push_back(std::move(done));
        else
            ++result.unchanged;
    }
    // Reached after a store failure too, so that the scan is ended as Failed and the transaction
    // does not stay open.
    accept.finish(result);
    return result;
}
