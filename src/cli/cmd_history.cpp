// veska-cli history: the scan journal, newest first: every New, Changed, Altered,
// Renamed and Deleted that a scan recorded, with its time.

#include "cli/command.h"
#include "cli/common.h"
#include "cli/sealing.h"
#include "store/datamodel.h"
#include "store/journaltime.h"

#include <QCommandLineParser>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Whether the entry's detail lists attribute changes, one a line, rather than
// saying something of its own (a Deleted or a Renamed entry).
bool detailIsChanges(const JournalEntry& entry)
{
    return entry.action == "Altered" || entry.action == "Changed";
}

std::vector<std::string> changesOf(const JournalEntry& entry)
{
    std::vector<std::string> lines;
    if (!detailIsChanges(entry) || entry.detail.empty())
        return lines;
    for (std::size_t from = 0;;) {
        const std::size_t end = entry.detail.find('\n', from);
        lines.push_back(entry.detail.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return lines;
}

std::string joinedChanges(const JournalEntry& entry)
{
    std::string joined;
    for (const std::string& line : changesOf(entry))
        joined += (joined.empty() ? "" : "; ") + line;
    return joined;
}

// One entry of the JSON array; first: whether it opens the array.
void writeJsonEntry(std::FILE* out, const JournalEntry& e, bool first)
{
    std::fputs(first ? "\n  {" : ",\n  {", out);
    const std::string noDetail;
    const std::pair<const char*, const std::string*> fields[] = {
        {"Time", &e.time},
        {"Action", &e.action},
        {"FilePath", &e.path},
        {"OldPath", &e.oldPath},
        {"FileHash", &e.hash},
        {"PreviousHash", &e.oldHash},
        {"Detail", detailIsChanges(e) ? &noDetail : &e.detail}};
    for (std::size_t f = 0; f < std::size(fields); ++f)
        writeJsonMember(out, fields[f].first, *fields[f].second, f == 0);
    std::fputs(", \"Changes\": [", out);
    const std::vector<std::string> changes = changesOf(e);
    for (std::size_t c = 0; c < changes.size(); ++c) {
        if (c > 0)
            std::fputs(", ", out);
        // The lines are written escaped; one of a database written by
        // something else may not even be UTF-8, and is escaped here.
        writeJsonString(out, isValidUtf8(changes[c]) ? changes[c] : displayPath(changes[c]));
    }
    std::fprintf(out, "], \"Scan\": %lld}", static_cast<long long>(e.scan));
}

void writeTextEntry(std::FILE* out, const JournalEntry& e)
{
    // Not only the paths: every column is whatever the database holds.
    bool escaped = false;
    const std::string time = displayPath(e.time, &escaped);
    const std::string action = displayPath(e.action, &escaped);
    const std::string hash = displayPath(e.hash, &escaped);
    const std::string oldHash = displayPath(e.oldHash, &escaped);
    const std::string path = displayPath(e.path, &escaped);
    const std::string oldPath = displayPath(e.oldPath, &escaped);
    // Change lines are written escaped; any other detail is what the database holds.
    const std::string detail =
        detailIsChanges(e) ? displayEscapedText(joinedChanges(e), &escaped) : displayPath(e.detail, &escaped);
    std::fprintf(out, "%s%s\t%s\t%s\t%s\t%s\t%s\t%s\n", lineMark(escaped), time.c_str(), action.c_str(), hash.c_str(),
                 oldHash.c_str(), path.c_str(), oldPath.c_str(), detail.c_str());
}

int runHistory(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists the changes the scans recorded, newest first: time, action, digest,\n"
                       "previous digest, path, previous path and detail (what stands at a deleted\n"
                       "path now; a move that supersedes a deletion; for Altered and Changed, what\n"
                       "changed besides the content, joined by \"; \"), separated by tabs."));
    addDatabaseOption(parser);
    addKeyOption(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("since"),
                                        QStringLiteral("Only changes at or after TIME: %1.").arg(journalSinceForms()),
                                        QStringLiteral("TIME")));
    parser.addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("Print one JSON array.")));
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Only the changes of this file."),
                                 QStringLiteral("[PATH]"));
    if (const int code = parseArguments(parser, QStringLiteral("history"), arguments); code >= 0)
        return code;
    if (parser.positionalArguments().size() > 1)
        return usageError(QStringLiteral("history takes at most one PATH"));
    std::string since;
    if (parser.isSet(QStringLiteral("since"))) {
        since = journalSince(parser.value(QStringLiteral("since")));
        if (since.empty())
            return usageError(QStringLiteral("not a time: %1 (use %2)")
                                  .arg(parser.value(QStringLiteral("since")), journalSinceForms()));
    }

    VerifyingKey key;
    if (const int code = readVerifyingKey(parser, key, "history"); code >= 0)
        return code;
    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::ReadExisting);
    if (!store)
        return ExitCode::Database;
    if (const int code = verifyFirst(*store, key, "history"); code >= 0)
        return code;
    if (!store->hasJournal()) {
        std::fprintf(stderr, "veska-cli: this database keeps no journal yet; the next scan starts one\n");
        if (parser.isSet(QStringLiteral("json")))
            std::fputs("[]\n", stdout);
        return ExitCode::Success;
    }

    // Each entry is written as it is read, through a spool: a journal of a
    // million entries needs the memory of one.
    const bool json = parser.isSet(QStringLiteral("json"));
    SpooledOutput spooled;
    std::FILE* const out = spooled.out();
    if (json)
        std::fputs("[", out);
    std::size_t written = 0;
    const auto write = [&](const JournalEntry& entry) {
        if (json)
            writeJsonEntry(out, entry, written == 0);
        else
            writeTextEntry(out, entry);
        ++written;
        return true;
    };
    if (parser.positionalArguments().isEmpty()) {
        store->visitHistory(since, nullptr, write);
    } else {
        const std::string given = toNativeBytes(parser.positionalArguments().front());
        store->visitHistory(since, &given, write);
        // Scans store absolute paths; accept the path as the user typed it, too.
        if (const std::string full = absolutePath(given); written == 0 && !store->readFailed() && full != given)
            store->visitHistory(since, &full, write);
    }
    if (store->readFailed())
        return readError(*store);
    if (json)
        std::fputs(written == 0 ? "]\n" : "\n]\n", out);
    if (!spooled.finish()) {
        std::fprintf(stderr, "veska-cli: the listing could not be spooled: %s\n", std::strerror(errno));
        return ExitCode::Database;
    }
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("history", "List the changes the scans recorded, newest first (text or JSON).", runHistory);
