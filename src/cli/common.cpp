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
    std::unique_ptr<DataModel> store(createDataModel(toUtf8(name)));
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
