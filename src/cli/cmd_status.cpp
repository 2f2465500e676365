// veska-cli status: the stored files and their status, for people and for scripts.

#include "cli/command.h"
#include "cli/common.h"
#include "cli/sealing.h"
#include "scan/classifier.h"
#include "store/datamodel.h"
#include "store/statusrows.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Status query columns.
enum { PathColumn, HashColumn, StatusColumn, ModifiedColumn, PreviousColumn, VirusTotalColumn, Sha256Column };

// Writes the rows as they are read, through a spool (SpooledOutput).
class RowWriter
{
public:
    explicit RowWriter(bool json) : json(json), out(spooled.out()) {}

    void write(const std::vector<std::string>& row)
    {
        if (json) {
            // Written by hand so that the keys keep their documented order.
            static const std::pair<const char*, int> fields[] = {
                {"FilePath", PathColumn},           {"FileHash", HashColumn},         {"Status", StatusColumn},
                {"LastUpdateTime", ModifiedColumn}, {"PreviousHash", PreviousColumn}, {"Sha256", Sha256Column}};
            std::fputs(rows == 0 ? "[\n  {" : ",\n  {", out);
            for (std::size_t f = 0; f < std::size(fields); ++f)
                writeJsonMember(out, fields[f].first, row[static_cast<std::size_t>(fields[f].second)], f == 0);
            std::fputs("}", out);
        } else {
            // Every column comes from the database, which anyone who can write it
            // may have filled with line breaks or terminal controls.
            bool escaped = false;
            const std::string status = displayPath(row[StatusColumn], &escaped);
            const std::string hash = displayPath(row[HashColumn], &escaped);
            const std::string previous = displayPath(row[PreviousColumn], &escaped);
            const std::string path = displayPath(row[PathColumn], &escaped);
            std::fprintf(out, "%s%s\t%s\t%s\t%s\n", lineMark(escaped), status.c_str(), hash.c_str(), previous.c_str(),
                         path.c_str());
        }
        ++rows;
    }

    // Ends the listing and hands it to standard output; false when the spool
    // could not be written or read back.
    bool finish()
    {
        if (json)
            std::fputs(rows == 0 ? "[]\n" : "\n]\n", out);
        return spooled.finish();
    }

private:
    bool json;
    SpooledOutput spooled;
    std::FILE* out;
    std::size_t rows = 0;
};

int runStatus(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists the stored files with their status, sorted by path."));
    addDatabaseOption(parser);
    addKeyOption(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("status"),
                                        QStringLiteral("Only these statuses, comma-separated "
                                                       "(New,Match,Changed,Altered,Renamed,Deleted; default: all)."),
                                        QStringLiteral("WORDS")));
    parser.addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("Print one JSON array.")));
    if (const int code = parseArguments(parser, QStringLiteral("status"), arguments); code >= 0)
        return code;
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("status takes no arguments"));

    std::vector<std::string> words;
    if (parser.isSet(QStringLiteral("status"))) {
        for (const QString& word : parser.value(QStringLiteral("status")).split(QLatin1Char(','))) {
            const std::string text = toUtf8(word.trimmed());
            bool known = false;
            for (std::size_t s = 0; s < StatusCount; ++s)
                known = known || text == statusWord(static_cast<FileStatus>(s));
            if (!known)
                return usageError(
                    QStringLiteral("unknown status '%1' (use New, Match, Changed, Altered, Renamed, Deleted)")
                        .arg(word));
            if (std::find(words.begin(), words.end(), text) == words.end())
                words.push_back(text);
        }
    } else {
        for (std::size_t s = 0; s < StatusCount; ++s)
            words.emplace_back(statusWord(static_cast<FileStatus>(s)));
    }

    VerifyingKey key;
    if (const int code = readVerifyingKey(parser, key, "status"); code >= 0)
        return code;
    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::ReadExisting);
    if (!store)
        return ExitCode::Database;
    if (const int code = verifyFirst(*store, key, "status"); code >= 0)
        return code;
    // Rows come in byte order of the stored path, stable and the same on every
    // machine, each written as it is read. A read error part-way ends with
    // exit 17 and no listing.
    StatusListing::StatusRowQuery query;
    query.statuses = words;
    query.sortColumn = StatusDirectoryColumn;
    RowWriter writer(parser.isSet(QStringLiteral("json")));
    const bool read = store->visitStatusRows(query, [&writer](const StatusListing::StatusRow& row) {
        writer.write({row.path, row.hash, row.status, row.modified, row.previousHash, row.virusTotal, row.sha256});
        return true;
    });
    if (!read && !store->readFailed()) {
        std::fprintf(stderr, "veska-cli: the status query failed: %s\n", store->errorMessage().c_str());
        return ExitCode::Database;
    }
    if (store->readFailed())
        return readError(*store);
    if (!writer.finish()) {
        std::fprintf(stderr, "veska-cli: the listing could not be spooled: %s\n", std::strerror(errno));
        return ExitCode::Database;
    }
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("status", "List the stored files and their status (text or JSON).", runStatus);
