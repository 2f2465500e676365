// veska-cli details: every stored property of one file.

#include "cli/command.h"
#include "cli/common.h"
#include "cli/sealing.h"
#include "fileinfo/fileinfo.h"
#include "fileinfo/recorddetails.h"
#include "store/datamodel.h"

#include <QCommandLineParser>

#include <cstdio>

namespace {

// Looks up one record and prints it in two groups, first the properties the record lists itself,
// then those recordDetails adds. Key, store and verification come before the lookup, so no
// property is shown from a baseline that failed the check asked for.
int runDetails(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the stored properties of the file at PATH, then its SHA-256, mode,\n"
                       "owner, group, security attributes, link target, size, inode, device and\n"
                       "times in nanoseconds (\"Not Defined\" where an older version stored it)."));
    addDatabaseOption(parser);
    addKeyOption(parser);
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The stored path of the file."));
    if (const int code = parseArguments(parser, QStringLiteral("details"), arguments); code >= 0)
        return code;
    if (parser.positionalArguments().size() != 1)
        return usageError(QStringLiteral("details takes exactly one PATH"));

    VerifyingKey key;
    if (const int code = readVerifyingKey(parser, key, "details"); code >= 0)
        return code;
    const std::unique_ptr<DataModel> store = openStore(parser, StoreAccess::ReadExisting);
    if (!store)
        return ExitCode::Database;
    if (const int code = verifyFirst(*store, key, "details"); code >= 0)
        return code;

    const std::string path = toNativeBytes(parser.positionalArguments().front());
    // The path is tried as typed first, and only a miss without a read error leads to the absolute
    // form. When both forms are equal, the second lookup is skipped.
    std::unique_ptr<FileInfo> record = store->findFileByPath(path);
    // Scans store absolute paths; accept the path as the user typed it, too.
    if (const std::string full = absolutePath(path); !record && !store->readFailed() && full != path)
        record = store->findFileByPath(full);
    // A null record can mean a failed read or a path that is not stored. The failure has to be
    // asked about first, or a broken database would be reported as a missing file.
    if (!record && store->readFailed())
        return readError(*store);
    if (!record) {
        bool escaped = false;
        const std::string shown = displayPath(path, &escaped);
        std::fprintf(stderr, "%sveska-cli: not stored: %s\n", lineMark(escaped), shown.c_str());
        return ExitCode::NotFound;
    }
    // Inside this loop and the next one, key is a property name and hides the VerifyingKey
    // declared above.
    for (const std::string& key : record->getPropertyKeys()) {
        bool escaped = false;
        const std::string value = displayPath(record->getValue(key), &escaped);
        std::printf("%s%s: %s\n", lineMark(escaped), key.c_str(), value.c_str());
    }
    // What the record keeps beside them: the SHA-256, the mode, owner, group,
    // security attributes and link target compared between scans, and the stamp.
    for (const auto& [key, value] : recordDetails(*record)) {
        // The flag starts anew for each line, so an escaped value marks its own line and not those
        // after it. A detail without a value prints as "Not Defined", which keeps it apart from
        // one that is present but empty.
        bool escaped = false;
        // The security text is already in the escaped form.
        const std::string shown = !value              ? std::string("Not Defined")
                                  : key == "Security" ? displayEscapedText(*value, &escaped)
                                                      : displayPath(*value, &escaped);
        std::printf("%s%s: %s\n", lineMark(escaped), key.c_str(), shown.c_str());
    }
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("details", "Print the stored properties of one file.", runDetails);
