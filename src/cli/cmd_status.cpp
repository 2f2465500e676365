// veska-cli status: the stored files and their status, for people and for scripts.

#include "cli/command.h"
#include "cli/common.h"
#include "scan/classifier.h"
#include "store/datamodel.h"
#include "store/sqlbuilder.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Status query columns.
enum { PathColumn, HashColumn, StatusColumn, ModifiedColumn, PreviousColumn };

void printJson(const std::vector<std::vector<std::string>>& rows)
{
    // Written by hand so that the keys keep their documented order.
    static const std::pair<const char*, int> fields[] = {{"FilePath", PathColumn},
                                                         {"FileHash", HashColumn},
                                                         {"Status", StatusColumn},
                                                         {"LastUpdateTime", ModifiedColumn},
                                                         {"PreviousHash", PreviousColumn}};
    std::fputs("[", stdout);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::fputs(i == 0 ? "\n  {" : ",\n  {", stdout);
        for (std::size_t f = 0; f < std::size(fields); ++f)
            writeJsonMember(stdout, fields[f].first, rows[i][static_cast<std::size_t>(fields[f].second)], f == 0);
        std::fputs("}", stdout);
    }
    std::fputs(rows.empty() ? "]\n" : "\n]\n", stdout);
}

int runStatus(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists the stored files with their status, sorted by path."));
    addDatabaseOption(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("status"),
                                        QStringLiteral("Only these statuses, comma-separated "
                                                       "(New,Match,Changed,Renamed,Deleted; default: all)."),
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
                    QStringLiteral("unknown status '%1' (use New, Match, Changed, Renamed, Deleted)").arg(word));
            if (std::find(words.begin(), words.end(), text) == words.end())
                words.push_back(text);
        }
    } else {
        for (std::size_t s = 0; s < StatusCount; ++s)
            words.emplace_back(statusWord(static_cast<FileStatus>(s)));
    }

    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::ReadExisting);
    if (!store)
        return ExitCode::Database;
    SQLBuilder builder;
    if (!store->statusQuery(builder, words)) {
        std::fprintf(stderr, "veska-cli: the status query failed: %s\n", store->errorMessage().c_str());
        return ExitCode::Database;
    }
    std::vector<std::vector<std::string>> rows;
    for (std::vector<std::string> row = store->nextStatusRow(builder); !row.empty();
         row = store->nextStatusRow(builder))
        rows.push_back(std::move(row));
    if (store->readFailed())
        return readError(*store);
    // Byte order of the stored path: stable and the same on every machine.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a[PathColumn] < b[PathColumn]; });

    if (parser.isSet(QStringLiteral("json"))) {
        printJson(rows);
    } else {
        for (const auto& row : rows) {
            bool escaped = false;
            const std::string path = displayPath(row[PathColumn], &escaped);
            std::printf("%s%s\t%s\t%s\t%s\n", lineMark(escaped), row[StatusColumn].c_str(), row[HashColumn].c_str(),
                        row[PreviousColumn].c_str(), path.c_str());
        }
    }
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("status", "List the stored files and their status (text or JSON).", runStatus);
