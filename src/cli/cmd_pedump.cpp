// veska-cli pe-dump: the text dump of a PE/COFF image.

#include "cli/command.h"
#include "cli/common.h"
#include "fileinfo/cofffile.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

int runPeDump(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the headers, directories, imports, exports, symbols and section data of the PE/COFF "
                       "image FILE."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The executable image to read."));
    if (const int code = parseArguments(parser, QStringLiteral("pe-dump"), arguments); code >= 0)
        return code;
    if (parser.positionalArguments().size() != 1)
        return usageError(QStringLiteral("pe-dump takes exactly one FILE"));

    const QString path = parser.positionalArguments().front();
    const QByteArray shown = path.toLocal8Bit();
    QFile file(path);
    // QFile opens a directory without complaint on some platforms; say what it is.
    if (QFileInfo(path).isDir()) {
        std::fprintf(stderr, "veska-cli: cannot read %s: Is a directory\n", shown.constData());
        return ExitCode::Database;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "veska-cli: cannot read %s: %s\n", shown.constData(),
                     file.errorString().toLocal8Bit().constData());
        return ExitCode::Database;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        std::fprintf(stderr, "veska-cli: cannot read %s: %s\n", shown.constData(),
                     file.errorString().toLocal8Bit().constData());
        return ExitCode::Database;
    }

    // The record keeps views into bytes, which outlive it here.
    COFFFile image(toUtf8(path));
    if (!image.parse(reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<std::size_t>(bytes.size()))) {
        std::fprintf(stderr, "not a PE image: %s\n", shown.constData());
        return ExitCode::NotFound;
    }
    image.print(stdout);
    if (std::fflush(stdout) != 0) {
        std::perror("veska-cli: writing the dump");
        return ExitCode::Database;
    }
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("pe-dump", "Print the text dump of a PE/COFF image.", runPeDump);
