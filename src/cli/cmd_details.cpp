// veska-cli details: every stored property of one file.

#include "cli/command.h"
#include "cli/common.h"
#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace {

int runDetails(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the stored properties of the file at PATH."));
    addDatabaseOption(parser);
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The stored path of the file."));
    if (const int code = parseArguments(parser, QStringLiteral("details"), arguments); code >= 0)
        return code;
    if (parser.positionalArguments().size() != 1)
        return usageError(QStringLiteral("details takes exactly one PATH"));

    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::ReadExisting);
    if (!store)
        return ExitCode::Database;

    const QString path = parser.positionalArguments().front();
    std::unique_ptr<FileInfo> record(store->findFileByPath(toUtf8(path)));
    // Scans store absolute paths; accept the path as the user typed it, too.
    if (!record && QFileInfo(path).isRelative())
        record.reset(store->findFileByPath(toUtf8(QFileInfo(path).absoluteFilePath())));
    if (!record && store->readFailed())
        return readError(*store);
    if (!record) {
        std::fprintf(stderr, "veska-cli: not stored: %s\n", displayPath(toUtf8(path)).c_str());
        return ExitCode::NotFound;
    }
    for (const std::string& key : record->getPropertyKeys())
        std::printf("%s: %s\n", key.c_str(), displayPath(record->getValue(key)).c_str());
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("details", "Print the stored properties of one file.", runDetails);
