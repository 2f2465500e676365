#include "cli/common.h"

#include "cli/command.h"
#include "fileinfo/filename.h"
#include "fileinfo/jsontext.h"
#include "scan/pathio.h"
#include "store/databasefile.h"
#include "store/datamodel.h"
#include "store/hostidentity.h"
#include "store/servername.h"
#include "store/storefactory.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

void addDatabaseOption(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(
        QStringLiteral("db"),
        QStringLiteral("The database file (default: veska.db), or a PostgreSQL server's URI (postgresql://...)."),
        QStringLiteral("FILE|URI"), QStringLiteral("veska.db")));
    parser.addOption(
        QCommandLineOption(QStringLiteral("host"),
                           QStringLiteral("On a server: the host whose files to use (default: this machine, %1).")
                               .arg(fromUtf8(thisHostName())),
                           QStringLiteral("NAME")));
}

std::string shownStoreName(const std::string& name, bool* escaped)
{
    return displayPath(postgres::shownName(name), escaped);
}

int usageError(const QString& message)
{
    // The message may quote an argument, which may be any bytes.
    bool escaped = false;
    const std::string shown = displayPath(toNativeBytes(message), &escaped);
    std::fprintf(stderr, "%sveska-cli: %s\n", lineMark(escaped), shown.c_str());
    return ExitCode::Usage;
}

namespace {

// A server's URI that libpq would not read as written is refused before any
// connection, and never quoted (it may hold a password); a password that
// stands on the command line is readable by every user of the machine.
int checkServerOptions(const QCommandLineParser& parser)
{
    const QStringList given = parser.optionNames();
    if (given.contains(QStringLiteral("db"))) {
        const std::string name = toNativeBytes(parser.value(QStringLiteral("db")));
        if (postgres::isServerName(name)) {
            const postgres::ServerName parsed = postgres::parseServerName(name);
            if (!parsed.ok) {
                std::fprintf(stderr, "veska-cli: %s\n", parsed.problem.c_str());
                return ExitCode::Usage;
            }
            if (!parsed.secrets.empty())
                std::fprintf(stderr, "veska-cli: warning: the password in --db can be read by every user of this "
                                     "machine (ps); put it in ~/.pgpass or the file PGPASSFILE names instead\n");
        }
    }
    if (given.contains(QStringLiteral("host"))) {
        // The store keeps host names as text: bytes that are not UTF-8 would
        // be stored as another name.
        const std::string host = toNativeBytes(parser.value(QStringLiteral("host")));
        if (!isValidUtf8(host) || host.find('\0') != std::string::npos)
            return usageError(
                QStringLiteral("--host must be UTF-8 text: %1").arg(parser.value(QStringLiteral("host"))));
    }
    return -1;
}

} // namespace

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
    if (const int code = checkServerOptions(parser); code >= 0)
        return code;
    // Before anything is opened: a name that gives no database file of its own.
    if (parser.optionNames().contains(QStringLiteral("db"))) {
        const std::string name = toNativeBytes(parser.value(QStringLiteral("db")));
        if (!postgres::isServerName(name)) {
            const std::string refused = refusedDatabaseName(name);
            if (!refused.empty())
                return usageError(QStringLiteral("--db: ") + fromNativeBytes(refused));
        }
    }
    // optionNames() lists only options this parser knows, so commands without a store pass.
    if (parser.optionNames().contains(QStringLiteral("host"))) {
        if (!postgres::isServerName(toNativeBytes(parser.value(QStringLiteral("db")))))
            return usageError(QStringLiteral("--host needs a server (--db postgresql://...): "
                                             "the SQLite store keeps the files of one host"));
        if (parser.value(QStringLiteral("host")).trimmed().isEmpty())
            return usageError(QStringLiteral("--host needs a name"));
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

std::unique_ptr<DataModel> openStore(const QCommandLineParser& parser, StoreAccess access,
                                     const std::atomic<bool>* stop)
{
    const std::string name = toNativeBytes(parser.value(QStringLiteral("db")));
    bool escaped = false;
    // A password in a server's URI is never shown.
    const std::string shown = shownStoreName(name, &escaped);
    const char* mark = lineMark(escaped);
    const bool server = postgres::isServerName(name);
    if (!server) {
        // parseArguments refused these as usage; a caller that did not parse still never opens one.
        bool reasonEscaped = false;
        const std::string refused = displayPath(refusedDatabaseName(name), &reasonEscaped);
        if (!refused.empty()) {
            std::fprintf(stderr, "%sveska-cli: %s\n", lineMark(reasonEscaped), refused.c_str());
            return nullptr;
        }
    }
#ifndef _WIN32
    // Reading commands never create a database as a side effect of a typo. A
    // link is an entry of its own: the store says why it is refused.
    struct stat entry;
    if (access == StoreAccess::ReadExisting && !server && ::lstat(name.c_str(), &entry) != 0) {
#else
    if (access == StoreAccess::ReadExisting && !server && !pathExists(name)) {
#endif
        std::fprintf(stderr, "%sno such database: %s\n", mark, shown.c_str());
        return nullptr;
    }
    // A scan writes the baseline that later scans trust: one that another user
    // could replace, or slip a log or journal beside, is refused before SQLite
    // opens it (opening alone may play a journal back).
    if (access == StoreAccess::Write && !server) {
        bool reasonEscaped = false;
        const std::string unsafe = displayPath(unsafeDatabaseLocation(name), &reasonEscaped);
        if (!unsafe.empty()) {
            std::fprintf(stderr, "%sveska-cli: refusing to write database %s: %s\n", lineMark(escaped || reasonEscaped),
                         shown.c_str(), unsafe.c_str());
            return nullptr;
        }
    }
    // Readers open read-only: a listing never writes, not even a schema into an empty file.
    const StoreMode mode = access == StoreAccess::ReadExisting ? StoreMode::ReadOnly : StoreMode::ReadWrite;
    const std::string host = parser.optionNames().contains(QStringLiteral("host"))
                                 ? toUtf8(parser.value(QStringLiteral("host")))
                                 : std::string();
    std::unique_ptr<DataModel> store = createDataModel(name, mode, host, stop);
    if (!store || !store->isOpen()) {
        std::fprintf(stderr, "%sveska-cli: cannot open database %s: %s\n", mark, shown.c_str(),
                     store ? store->errorMessage().c_str() : "no store");
        return nullptr;
    }
    if (access == StoreAccess::Write && !store->canWrite()) {
        std::fprintf(stderr, "%sveska-cli: cannot write database %s: %s\n", mark, shown.c_str(),
                     store->errorMessage().c_str());
        return nullptr;
    }
    return store;
}

QString fromNativeBytes(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t run = 0; // start of the valid UTF-8 not yet appended
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8SequenceLength(data + i, bytes.size() - i);
        if (length > 0) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(i - run));
        text += QChar(static_cast<char16_t>(0xdc00 + data[i]));
        run = ++i;
    }
    text += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(bytes.size() - run));
    return text;
}

std::string toNativeBytes(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendUtf8(bytes, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (unit >= 0xdc80 && unit <= 0xdcff) {
            bytes += static_cast<char>(unit - 0xdc00); // a byte that was not valid UTF-8
        } else if (QChar::isSurrogate(unit)) {
            appendUtf8(bytes, 0xfffd); // no decoded argument holds one; nothing to give back
        } else {
            appendUtf8(bytes, unit);
        }
    }
    return bytes;
}

std::string absolutePath(const std::string& path)
{
#ifdef _WIN32
    return toUtf8(QFileInfo(fromUtf8(path)).absoluteFilePath());
#else
    // As the scan resolved its root: a ".." is taken on disk where the path
    // up to it exists, so that "lnk/../f" finds what "scan lnk/.." stored.
    return absoluteDiskPath(path);
#endif
}

bool pathExists(const std::string& path)
{
#ifdef _WIN32
    return QFileInfo::exists(fromUtf8(path));
#else
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
#endif
}

bool isDirectory(const std::string& path)
{
#ifdef _WIN32
    return QFileInfo(fromUtf8(path)).isDir();
#else
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

int readError(const DataModel& store)
{
    std::fprintf(stderr, "veska-cli: reading the database failed: %s\n", store.errorMessage().c_str());
    return ExitCode::Database;
}

bool standardOutputFailed()
{
    static bool reported = false;
    const bool outFailed = std::fflush(stdout) != 0 || std::ferror(stdout);
    const int error = errno;
    const bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr);
    if (outFailed && !errFailed && !reported) {
        reported = true;
        std::fprintf(stderr, "veska-cli: cannot write standard output: %s\n", std::strerror(error));
        std::fflush(stderr);
    }
    return outFailed || errFailed;
}

SpooledOutput::SpooledOutput() : spool(std::tmpfile()), stream(spool ? spool : stdout) {}

SpooledOutput::~SpooledOutput()
{
    if (spool)
        std::fclose(spool);
}

bool SpooledOutput::finish()
{
    if (!spool)
        return true;
    if (std::fflush(spool) != 0 || std::ferror(spool) || std::fseek(spool, 0, SEEK_SET) != 0)
        return false;
    static char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, spool)) > 0;)
        std::fwrite(buffer, 1, got, stdout);
    return !std::ferror(spool);
}

void writeJsonString(std::FILE* out, const std::string& text)
{
    std::string json;
    appendJsonString(json, text);
    std::fwrite(json.data(), 1, json.size(), out);
}

void writeJsonMember(std::FILE* out, const char* key, const std::string& value, bool first)
{
    std::string json;
    appendJsonMember(json, key, value, first);
    std::fwrite(json.data(), 1, json.size(), out);
}
