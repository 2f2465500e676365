#include "cli/common.h"

#include "cli/command.h"
#include "store/datamodel.h"

#include <QFileInfo>

#include <cstdio>

void addDatabaseOption(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("db"), QStringLiteral("The database file (default: veska.db)."),
                                        QStringLiteral("FILE"), QStringLiteral("veska.db")));
}

int usageError(const QString& message)
{
    std::fprintf(stderr, "veska-cli: %s\n", message.toLocal8Bit().constData());
    return ExitCode::Usage;
}

int parseArguments(QCommandLineParser& parser, const QString& command, const QStringList& arguments)
{
    const QCommandLineOption help = parser.addHelpOption();
    QStringList all = arguments;
    all.prepend(QStringLiteral("veska-cli ") + command);
    if (!parser.parse(all))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return ExitCode::Success;
    }
    return -1;
}

std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::unique_ptr<DataModel> openStore(const QCommandLineParser& parser, StoreAccess access)
{
    const QString name = parser.value(QStringLiteral("db"));
    const QByteArray shown = name.toLocal8Bit();
    if (name.isEmpty()) {
        std::fprintf(stderr, "veska-cli: the database name is empty\n");
        return nullptr;
    }
    // Reading commands never create a database as a side effect of a typo.
    if (access == StoreAccess::ReadExisting && !QFileInfo::exists(name)) {
        std::fprintf(stderr, "no such database: %s\n", shown.constData());
        return nullptr;
    }
    // Readers open read-only: a listing never writes, not even a schema into an empty file.
    std::unique_ptr<DataModel> store(
        createDataModel(toUtf8(name), access == StoreAccess::ReadExisting ? StoreMode::ReadOnly : StoreMode::ReadWrite));
    if (!store || !store->isOpen()) {
        std::fprintf(stderr, "veska-cli: cannot open database %s: %s\n", shown.constData(),
                     store ? store->errorMessage().c_str() : "no store");
        return nullptr;
    }
    if (access == StoreAccess::Write && !store->canWrite()) {
        std::fprintf(stderr, "veska-cli: cannot write database %s: %s\n", shown.constData(),
                     store->errorMessage().c_str());
        return nullptr;
    }
    return store;
}

std::string displayPath(const std::string& path)
{
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || byte == '\\') {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

int readError(const DataModel& store)
{
    std::fprintf(stderr, "veska-cli: reading the database failed: %s\n", store.errorMessage().c_str());
    return ExitCode::Database;
}

void writeJsonString(std::FILE* out, const std::string& text)
{
    std::fputc('"', out);
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            std::fputs("\\\"", out);
            break;
        case '\\':
            std::fputs("\\\\", out);
            break;
        case '\n':
            std::fputs("\\n", out);
            break;
        case '\r':
            std::fputs("\\r", out);
            break;
        case '\t':
            std::fputs("\\t", out);
            break;
        default:
            if (c < 0x20)
                std::fprintf(out, "\\u%04x", c);
            else
                std::fputc(c, out);
        }
    }
    std::fputc('"', out);
}
