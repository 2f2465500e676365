#include "store/postgresdatamodel.h"

#include "fileinfo/filename.h"
#include "fileinfo/fileinfo.h"
#include "store/postgrestext.h"
#include "store/sqlbuilder.h"
#include "store/statusrows.h"

#include <QFile>
#include <QSysInfo>

#include <libpq-fe.h>

#ifdef _WIN32
#include <winsock2.h>
#define poll WSAPoll
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Past this many stored paths the digest and status of each are asked of the
// server file by file instead of being kept in memory.
constexpr std::size_t maxCachedStates = 2000000;
// Results read back after this many pipelined statements, so that neither side
// fills its socket buffer while the other waits.
constexpr std::size_t maxPending = 256;
// New files (and journal entries) sent to the server in one statement.
constexpr std::size_t maxBatch = 500;
// Once a stop is asked for: a statement still unanswered this long after is
// cancelled, and the connection is given up at the deadline whether or not the
// server took the cancel (a stopped server takes nothing), so that the program
// ends within a second of the request.
constexpr std::chrono::milliseconds cancelAfter(300);
constexpr std::chrono::milliseconds giveUpAfter(800);
// The longest a wait on libpq's socket goes without looking at the stop flag.
constexpr int waitSliceMs = 100;
// Seconds to connect when neither the URI nor PGCONNECT_TIMEOUT says.
constexpr int defaultConnectTimeout = 10;
// The scans of one host take turns on a session lock keyed by this and the host's id.
constexpr const char* scanLockClass = "735182042";

using postgres::cell;
using postgres::hexText;
using postgres::Result;
using postgres::textValue;

const char* const statusHeaderTexts[] = {"File", "Hash", "Status", "Modified Date", "Previous Hash", "Virus Total"};
const int statusWeightTable[] = {20, 40, 10, 20, 40, 40};
const char* const detailHeaderTexts[] = {"Name", "Value", "Name", "Value"};
const int detailWeightTable[] = {10, 50, 10, 50};

// The journal's time form, "YYYY-MM-DDTHH:MM:SSZ" in UTC, so that times sort as text.
const char* const utcNow = "to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";

// The schema of the server store. Paths are bytea: a file name is bytes, and a
// UTF-8 database refuses text that is not UTF-8. Every file row names its host.
const char* const schemaStatements[] = {
    "CREATE TABLE version (version VARCHAR)",
    "CREATE TABLE hosts (id BIGSERIAL PRIMARY KEY, name VARCHAR NOT NULL UNIQUE, guid VARCHAR, cpuid VARCHAR,"
    " osname VARCHAR, mac VARCHAR, ip VARCHAR, rootdevice VARCHAR, lastupdate TIMESTAMPTZ)",
    // Digests are hex text: byte order is their order, and comparing them in the
    // database's locale would only cost every lookup.
    "CREATE TABLE hashes (id BIGSERIAL PRIMARY KEY, hash VARCHAR COLLATE \"C\" NOT NULL)",
    // With the id in the index, the first id of a digest is one index step; on
    // the digest alone the planner walks the ids in order and filters them all.
    "CREATE INDEX hashes_hash ON hashes (hash, id)",
    // FileHash names a hashes row without a declared reference: the server would
    // check it, and lock the digest's row, for every file written; and a digest
    // row removed by hand must not take the files that had it along with it.
    "CREATE TABLE files (id BIGSERIAL PRIMARY KEY,"
    " host_id BIGINT NOT NULL REFERENCES hosts(id) ON DELETE CASCADE, FilePath BYTEA NOT NULL,"
    " FileHash BIGINT, Status VARCHAR, LegalCopyright VARCHAR,"
    " LegalTrademarks VARCHAR, InternalName VARCHAR, FileVersion VARCHAR, CompanyName VARCHAR, Comments VARCHAR,"
    " ProductName VARCHAR, ProductVersion VARCHAR, PrivateBuild VARCHAR, SpecialBuild VARCHAR,"
    " OriginalFilename VARCHAR, Imports VARCHAR, BoundImports VARCHAR, DelayedImports VARCHAR,"
    " LastUpdateTime VARCHAR, CreateTime VARCHAR, LastAccessTime VARCHAR, Permissions VARCHAR,"
    " PreviousHash VARCHAR, FileDescription VARCHAR, VirusTotal VARCHAR, UNIQUE (host_id, FilePath))",
    "CREATE INDEX files_hash ON files (FileHash)",
    "CREATE INDEX files_deleted ON files (host_id, FileHash, FilePath) WHERE Status = 'Deleted'",
    "CREATE TABLE hostfiles (id BIGSERIAL PRIMARY KEY, host_id BIGINT REFERENCES hosts(id) ON DELETE CASCADE,"
    " file_id BIGINT REFERENCES files(id) ON DELETE CASCADE)",
    "CREATE TABLE actions (id BIGSERIAL PRIMARY KEY, action VARCHAR)",
    "INSERT INTO actions (action) VALUES ('New'), ('Changed'), ('Renamed'), ('Deleted')",
    "CREATE TABLE scans (id BIGSERIAL PRIMARY KEY, host_id BIGINT REFERENCES hosts(id) ON DELETE CASCADE,"
    " started VARCHAR, ended VARCHAR, roots VARCHAR, options VARCHAR, state VARCHAR, found BIGINT,"
    " processed BIGINT, new BIGINT, match BIGINT, changed BIGINT, renamed BIGINT, deleted BIGINT,"
    " unreadable BIGINT)",
    "CREATE INDEX scans_host ON scans (host_id, id)",
    // The journal is written by this program alone, a row per change, and names
    // its path and digests itself. Its only declared reference is the host, so
    // that removing a host removes its journal: a server checks every declared
    // reference row by row, and those checks were a third of a baseline's cost.
    // detail (version 5): for a Deleted entry, what stands at the path now; for
    // a Renamed one, that it supersedes the Deleted entry of its own scan.
    "CREATE TABLE historys (id BIGSERIAL PRIMARY KEY, datetime VARCHAR, action_id BIGINT,"
    " host_id BIGINT REFERENCES hosts(id) ON DELETE CASCADE, file_id1 BIGINT, file_id2 BIGINT, scan_id BIGINT,"
    " path BYTEA, old_path BYTEA, hash VARCHAR, old_hash VARCHAR, detail VARCHAR)",
    "CREATE INDEX historys_host_time ON historys (host_id, datetime, id)",
    "CREATE INDEX historys_path ON historys (host_id, path)",
    // Only a rename has a previous path.
    "CREATE INDEX historys_old_path ON historys (host_id, old_path) WHERE old_path IS NOT NULL",
    "CREATE INDEX historys_scan ON historys (scan_id)",
    "CREATE TABLE sections (id BIGSERIAL PRIMARY KEY, file_id BIGINT REFERENCES files(id) ON DELETE CASCADE,"
    " name VARCHAR, flags VARCHAR, virtualaddress VARCHAR, virtualsize VARCHAR, actualsize VARCHAR,"
    " entropy VARCHAR, hash_id BIGINT REFERENCES hashes(id) ON DELETE CASCADE)",
};

// Any two programs creating the schema at once take turns on this lock.
const char* const schemaLock = "SELECT pg_advisory_xact_lock(7351820426)";

// From version 4 to 5: the journal's detail column. Run inside the schema's
// transaction and under its lock, so that two programs never both upgrade and
// a store is at 4 or 5, never between. Versions 6 to 8 follow it.
const char* const detailUpgrade[] = {
    "ALTER TABLE historys ADD COLUMN detail VARCHAR",
    "UPDATE version SET version = '5'",
};

// The record's columns in the order of propertyKeys(), the digest text in place
// of the hash id, read from files f joined with hashes h.
std::string recordColumns()
{
    std::string list;
    for (const std::string& key : propertyKeys()) {
        if (!list.empty())
            list += ", ";
        list += key == "FileHash" ? std::string("h.hash") : "f." + key;
    }
    return list;
}

const std::string& recordSelect()
{
    static const std::string text =
        "SELECT " + recordColumns() + " FROM files f LEFT JOIN hashes h ON h.id = f.FileHash WHERE f.host_id = $1";
    return text;
}

const char* const hashIdOf = "(SELECT min(id) FROM hashes WHERE hash = $%d)";

std::string hashId(int parameter)
{
    char text[64];
    std::snprintf(text, sizeof text, hashIdOf, parameter);
    return text;
}

// A digest gets its row unless it has one. Two hosts adding the same digest at
// once may each add a row; lookups take the first, and no scan waits on another.
const char* const insertHash =
    "INSERT INTO hashes (hash) SELECT $1::varchar WHERE NOT EXISTS (SELECT 1 FROM hashes WHERE hash = $1::varchar)";

// The statement that adds a batch of new files: each record key's list is one
// array parameter ($2 onwards, in key order); the rows keep the order of the
// calls, and so do their ids. The digests the server does not hold yet get their
// rows in the same statement and give their ids straight to the new files; only
// a digest held before is looked up.
const std::string& insertNewFiles()
{
    static const std::string text = [] {
        std::string columns = "host_id";
        std::string values = "$1";
        std::string arrays;
        std::string names;
        const std::string digest = "t.c" + std::to_string(FileInfo::FileHashKey);
        for (std::size_t i = 0; i < FileInfo::KeyCount; ++i) {
            const std::string column = "c" + std::to_string(i);
            const std::string parameter = "$" + std::to_string(i + 2);
            columns += ", " + propertyKeys()[i];
            if (i == FileInfo::FilePathKey) {
                values += ", decode(t." + column + ", 'hex')";
                arrays += parameter + "::text[]";
            } else if (i == FileInfo::FileHashKey) {
                values += ", coalesce(made.id, (SELECT min(id) FROM hashes WHERE hash = " + digest + "))";
                arrays += parameter + "::varchar[]";
            } else {
                values += ", t." + column;
                arrays += parameter + "::varchar[]";
            }
            arrays += i + 1 < FileInfo::KeyCount ? ", " : "";
            names += column + ", ";
        }
        return "WITH t AS MATERIALIZED (SELECT * FROM unnest(" + arrays + ") WITH ORDINALITY AS t(" + names +
               "n)), made AS (INSERT INTO hashes (hash) SELECT DISTINCT " + digest +
               " FROM t WHERE NOT EXISTS (SELECT 1 FROM hashes WHERE hash = " + digest +
               ") RETURNING id, hash) INSERT INTO files (" + columns + ") SELECT " + values +
               " FROM t LEFT JOIN made ON made.hash = " + digest + " ORDER BY t.n";
    }();
    return text;
}

// One element of an array literal in PostgreSQL's text form: always quoted, so
// that no value reads as NULL or splits the list; '"' and '\\' escaped.
void appendArrayElement(std::string& list, const std::string& value)
{
    if (!list.empty())
        list += ',';
    list += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\')
            list += '\\';
        list += c;
    }
    list += '"';
}

void appendNull(std::string& list)
{
    if (!list.empty())
        list += ',';
    list += "NULL";
}

std::string arrayLiteral(const std::string& list)
{
    return "{" + list + "}";
}

// The values of a statement as libpq takes them; a binary value is bytes (a path).
struct BoundValues
{
    explicit BoundValues(const std::vector<std::pair<std::string, bool>>& params)
    {
        for (const auto& [value, binary] : params) {
            values.push_back(value.c_str());
            lengths.push_back(static_cast<int>(value.size()));
            formats.push_back(binary ? 1 : 0);
        }
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// libpq's message on one line, without its "ERROR:" or "FATAL:" prefix doubled blanks.
std::string oneLine(const char* message)
{
    std::string text;
    bool blank = false;
    for (const char* c = message ? message : ""; *c; ++c) {
        const bool space = *c == '\n' || *c == '\r' || *c == ' ' || *c == '\t';
        if (space) {
            blank = !text.empty();
            continue;
        }
        if (blank)
            text += ' ';
        blank = false;
        text += *c;
    }
    return text.empty() ? std::string("unknown server error") : text;
}

std::string readFirstLine(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readLine().trimmed().toStdString();
}

// The facts of this machine that the hosts table keeps.
struct MachineFacts
{
    std::string guid;
    std::string osName;
    std::string mac;
    std::string ip;
    std::string rootDevice;
};

MachineFacts machineFacts()
{
    MachineFacts facts;
    facts.guid = readFirstLine("/etc/machine-id");
    facts.osName = QSysInfo::prettyProductName().toStdString();
#ifndef _WIN32
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || a->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            facts.ip = text;
            facts.mac = readFirstLine((std::string("/sys/class/net/") + a->ifa_name + "/address").c_str());
            break;
        }
        freeifaddrs(list);
    }
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (mounts.open(QIODevice::ReadOnly)) {
        while (!mounts.atEnd()) {
            const QList<QByteArray> fields = mounts.readLine().split(' ');
            if (fields.size() > 1 && fields[1] == "/")
                facts.rootDevice = fields[0].toStdString(); // the last mount on "/" is the one seen
        }
    }
#endif
    return facts;
}

} // namespace

bool PostgresDataModel::isServerName(const std::string& name)
{
    return postgres::isServerName(name);
}

std::string PostgresDataModel::shownName(const std::string& name)
{
    if (!isServerName(name))
        return name;
    const postgres::ServerName parsed = postgres::parseServerName(name);
    return parsed.ok ? parsed.shown : std::string("(a server URI, not shown)");
}

int PostgresDataModel::stallSeconds()
{
    const char* text = std::getenv("VESKA_PG_STALL_SECONDS");
    if (!text || !*text)
        return 120;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    return *end == '\0' && seconds > 0 && seconds <= 86400 ? static_cast<int>(seconds) : 120;
}

std::string PostgresDataModel::thisHostName()
{
    const std::string name = QSysInfo::machineHostName().toStdString();
    return name.empty() ? std::string("localhost") : name;
}

const char* PostgresDataModel::schemaVersion()
{
    return "5";
}

PostgresDataModel::PostgresDataModel(const std::string& uri, StoreMode mode, const std::string& hostName,
                                     const std::atomic<bool>* stop)
    : stopFlag(stop), host(hostName.empty() ? thisHostName() : hostName), hostNamed(!hostName.empty())
{
    open(uri, mode);
}

PostgresDataModel::~PostgresDataModel()
{
    for (auto& listing : listings)
        PQclear(listing.second.rows);
    if (connection) {
        if (inTransaction)
            commitTransaction();
        settle();
        PQfinish(connection);
    }
}

void PostgresDataModel::open(const std::string& uri, StoreMode mode)
{
    const postgres::ServerName parsed = postgres::parseServerName(uri);
    if (!parsed.ok) {
        lastError = parsed.problem;
        return;
    }
    secrets = parsed.secrets;
    if (!connectTo(parsed.options))
        return;
    readOnly = mode == StoreMode::ReadOnly;
    // Times and texts as this program writes them, whatever the server's defaults.
    execSimple("SET client_encoding = 'UTF8'");
    execSimple("SET client_min_messages = warning");
    if (readOnly)
        execSimple("SET default_transaction_read_only = on");
    if (!writeFailure && (readOnly || createSchema()) && bindHost(mode) && (readOnly || readActions()))
        return;
    if (lastError.empty())
        lastError = "the database could not be prepared";
    PQfinish(connection);
    connection = nullptr;
}

bool PostgresDataModel::connectTo(const std::vector<std::pair<std::string, std::string>>& options)
{
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    std::string timeoutText;
    bool named = false;
    for (const auto& [keyword, value] : options) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
        if (keyword == "connect_timeout")
            timeoutText = value;
        named = named || keyword == "application_name";
    }
    if (timeoutText.empty()) {
        const char* fromEnvironment = std::getenv("PGCONNECT_TIMEOUT");
        timeoutText = fromEnvironment ? fromEnvironment : "";
    }
    if (timeoutText.empty()) {
        timeoutText = std::to_string(defaultConnectTimeout);
        keywords.push_back("connect_timeout");
        values.push_back(timeoutText.c_str());
    }
    // Named in pg_stat_activity, so that a second scan can say whose it waits for.
    if (!named) {
        keywords.push_back("fallback_application_name");
        values.push_back("veska");
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // As libpq reads connect_timeout: none when zero or less, at least 2 s.
    int timeout = std::atoi(timeoutText.c_str());
    if (timeout == 1)
        timeout = 2;

    // The options are what libpq parsed already: none is read as a URI again.
    PGconn* handle = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (!handle) {
        lastError = "out of memory";
        return false;
    }
    const Clock::time_point started = Clock::now();
    // libpq keeps connect_timeout only when it blocks; this loop keeps it here.
    PostgresPollingStatusType state = PQstatus(handle) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            lastError = oneLine(PQerrorMessage(handle));
            PQfinish(handle);
            return false;
        }
        pollfd descriptor = {};
        descriptor.fd = PQsocket(handle);
        descriptor.events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        const int ready = ::poll(&descriptor, 1, waitSliceMs);
        if (ready < 0 && errno != EINTR) {
            lastError = std::string("waiting for the server failed: ") + std::strerror(errno);
            PQfinish(handle);
            return false;
        }
        if (stopFlag && stopFlag->load()) {
            lastError = "stopped while connecting to the server";
            PQfinish(handle);
            return false;
        }
        if (timeout > 0 && Clock::now() - started >= std::chrono::seconds(timeout)) {
            lastError = "the server did not answer within " + std::to_string(timeout) + " s (connect_timeout)";
            PQfinish(handle);
            return false;
        }
        if (ready > 0)
            state = PQconnectPoll(handle);
    }
    // Every later wait is this store's, on the socket, so that it can end.
    if (PQsetnonblocking(handle, 1) != 0) {
        lastError = oneLine(PQerrorMessage(handle));
        PQfinish(handle);
        return false;
    }
    connection = handle;
    return true;
}

std::string PostgresDataModel::errorMessage() const
{
    return postgres::withoutSecrets(lastError, secrets);
}

std::string PostgresDataModel::connectionError() const
{
    return abandonReason.empty() ? oneLine(PQerrorMessage(connection)) : abandonReason;
}

void PostgresDataModel::notice(const std::string& text)
{
    if (noticeSink)
        noticeSink(text);
    else if (std::FILE* out = diagnosticStream())
        std::fprintf(out, "%s\n", text.c_str());
}

void PostgresDataModel::abandon(const std::string& reason)
{
    abandonReason = reason;
    fail(reason, true);
    // The failure of a read or write before it stays the reason given; this one
    // is kept for every later look at the connection.
    if (!connection)
        return;
    PQfinish(connection);
    connection = nullptr;
    pipelined = false;
    pending = 0;
    inTransaction = false;
    scanLockHeld = false;
}

void PostgresDataModel::sendCancel()
{
    cancelSent = true;
    PGcancel* cancel = connection ? PQgetCancel(connection) : nullptr;
    if (!cancel)
        return;
    // PQcancel waits for the server's answer, and a stopped server never gives
    // one: the thread is left to it, and to the end of the process.
    std::thread([cancel] {
        char error[256];
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
    }).detach();
}

bool PostgresDataModel::keepWaiting(Wait wait, Clock::time_point lastProgress)
{
    const Clock::time_point now = Clock::now();
    if (!stopNoticed && stopFlag && stopFlag->load()) {
        stopNoticed = true;
        stopSeen = now;
    }
    if (stopNoticed) {
        // A lock wait has nothing to finish: it is cancelled at once, and the
        // connection stays usable for the scan's last commit.
        if (!cancelSent && (wait == Wait::Lock || now - stopSeen >= cancelAfter))
            sendCancel();
        if (now - stopSeen >= giveUpAfter) {
            abandon("stopped before the server answered");
            return false;
        }
    }
    const int stall = stallSeconds();
    if (wait == Wait::Answer && now - lastProgress >= std::chrono::seconds(stall)) {
        abandon("the server did not answer for " + std::to_string(stall) + " s");
        return false;
    }
    return true;
}

bool PostgresDataModel::waitSocket(bool writing, Wait wait, Clock::time_point& lastProgress)
{
    if (!connection)
        return false;
    pollfd descriptor = {};
    descriptor.fd = PQsocket(connection);
    if (descriptor.fd < 0)
        return false;
    descriptor.events = static_cast<short>(POLLIN | (writing ? POLLOUT : 0));
    const int ready = ::poll(&descriptor, 1, waitSliceMs);
    if (ready < 0 && errno != EINTR) {
        abandon(std::string("waiting for the server failed: ") + std::strerror(errno));
        return false;
    }
    if (ready > 0)
        lastProgress = Clock::now();
    if (!keepWaiting(wait, lastProgress))
        return false;
    // A failed read leaves the connection bad; the caller reads the reason.
    if (ready > 0 && (descriptor.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
        PQconsumeInput(connection);
    return true;
}

bool PostgresDataModel::flushOutput(Wait wait)
{
    Clock::time_point lastProgress = Clock::now();
    while (connection) {
        const int flushed = PQflush(connection);
        if (flushed == 0)
            return true;
        if (flushed < 0 || !waitSocket(true, wait, lastProgress))
            return false;
    }
    return false;
}

PGresult* PostgresDataModel::nextResult(Wait wait)
{
    if (!connection || !flushOutput(wait))
        return nullptr;
    Clock::time_point lastProgress = Clock::now();
    while (PQisBusy(connection)) {
        if (!waitSocket(false, wait, lastProgress))
            return nullptr;
    }
    return PQgetResult(connection);
}

PGresult* PostgresDataModel::exec(const std::string& sql, const std::vector<std::string>& values)
{
    if (!connection)
        return nullptr;
    std::vector<const char*> texts;
    for (const std::string& value : values)
        texts.push_back(value.c_str());
    if (PQsendQueryParams(connection, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr,
                          nullptr, 0) != 1)
        return nullptr;
    PGresult* last = nullptr;
    while (PGresult* result = nextResult()) {
        PQclear(last);
        last = result;
    }
    return last;
}

bool PostgresDataModel::execSimple(const char* sql)
{
    Result result(exec(sql));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return true;
    fail((result ? oneLine(PQresultErrorMessage(result.get())) : connectionError()) + " [" + sql + "]", true);
    return false;
}

bool PostgresDataModel::readActions()
{
    Result rows(exec("SELECT action, id FROM actions"));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
        lastError = reasonOf(rows.get());
        return false;
    }
    for (int row = 0; row < PQntuples(rows.get()); ++row)
        actionIds[cell(rows.get(), row, 0)] = cell(rows.get(), row, 1);
    return true;
}

bool PostgresDataModel::createSchema()
{
    // One transaction under a lock: two scans starting on an empty database do
    // not both create it, and a process killed half-way leaves no half schema.
    if (!execSimple("BEGIN") || !execSimple(schemaLock))
        return false;
    Result exists(exec("SELECT to_regclass('version') IS NOT NULL, to_regclass('files') IS NOT NULL"));
    if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK) {
        fail(reasonOf(exists.get()), true);
        execSimple("ROLLBACK");
        return false;
    }
    const bool hasVersion = std::string(PQgetvalue(exists.get(), 0, 0)) == "t";
    const bool hasFiles = std::string(PQgetvalue(exists.get(), 0, 1)) == "t";
    if (hasFiles && !hasVersion) {
        execSimple("ROLLBACK");
        lastError = "not a VESKA Dozu database (it has a files table but no version)";
        return false;
    }
    if (!hasVersion) {
        for (const char* sql : schemaStatements) {
            if (!execSimple(sql)) {
                PQclear(exec("ROLLBACK"));
                return false;
            }
        }
        Result version(exec("INSERT INTO version VALUES ($1)", {schemaVersion()}));
        if (PQresultStatus(version.get()) != PGRES_COMMAND_OK) {
            fail(reasonOf(version.get()), true);
            PQclear(exec("ROLLBACK"));
            return false;
        }
    } else {
        Result version(PQexec(connection, "SELECT version FROM version LIMIT 1"));
        const bool atFour = PQresultStatus(version.get()) == PGRES_TUPLES_OK && PQntuples(version.get()) == 1 &&
                            std::string(PQgetvalue(version.get(), 0, 0)) == "4";
        // Any other version is left as it is, for the version check to refuse.
        for (const char* sql : detailUpgrade) {
            if (atFour && !execSimple(sql)) {
                Result(PQexec(connection, "ROLLBACK"));
                return false;
            }
        }
    }
    return execSimple("COMMIT");
}

bool PostgresDataModel::bindHost(StoreMode mode)
{
    // The version first: a store of another version is read by no query here.
    Result version(exec("SELECT to_regclass('version') IS NOT NULL"));
    if (PQresultStatus(version.get()) != PGRES_TUPLES_OK) {
        lastError = reasonOf(version.get());
        return false;
    }
    if (std::string(PQgetvalue(version.get(), 0, 0)) != "t") {
        lastError = "not a VESKA Dozu database (it has no version table)";
        return false;
    }
    version.reset(exec("SELECT version FROM version LIMIT 1"));
    if (!connection) {
        lastError = connectionError();
        return false;
    }
    if (PQresultStatus(version.get()) != PGRES_TUPLES_OK || PQntuples(version.get()) != 1) {
        lastError = "not a VESKA Dozu database (its version table is empty)";
        return false;
    }
    const std::string found = PQgetvalue(version.get(), 0, 0);
    // A reader takes a store of version 4 as it is (a scan upgrades it): its
    // journal reads the detail as empty.
    journalDetail = found == schemaVersion();
    if (found != schemaVersion() && !(mode == StoreMode::ReadOnly && found == "4")) {
        lastError =
            "the database has schema version " + displayPath(found) + "; this program reads version " + schemaVersion();
        return false;
    }

    if (mode == StoreMode::ReadOnly) {
        Result row(exec("SELECT id FROM hosts WHERE name = $1", {host}));
        if (PQresultStatus(row.get()) != PGRES_TUPLES_OK) {
            lastError = reasonOf(row.get());
            return false;
        }
        if (PQntuples(row.get()) != 1) {
            // This machine before its first scan into the server: nothing of it
            // to read, yet the server's other hosts may be listed. A host named
            // on purpose must exist: a typo must not pass for an empty baseline.
            if (!hostNamed) {
                hostRow = 0;
                return true;
            }
            lastError = "no host named \"" + displayPath(host) + "\" in the database";
            return false;
        }
        hostRow = std::strtoll(PQgetvalue(row.get(), 0, 0), nullptr, 10);
        return true;
    }
    // The host row of this store, made on first use and brought up to date with
    // the facts of the machine that scans into it.
    const MachineFacts facts = machineFacts();
    const std::string name = textValue(host);
    Result row(exec("INSERT INTO hosts (name, guid, osname, mac, ip, rootdevice, lastupdate)"
                    " VALUES ($1, $2, $3, $4, $5, $6, now())"
                    " ON CONFLICT (name) DO UPDATE SET guid = EXCLUDED.guid, osname = EXCLUDED.osname,"
                    " mac = EXCLUDED.mac, ip = EXCLUDED.ip, rootdevice = EXCLUDED.rootdevice"
                    " RETURNING id",
                    {name, facts.guid, facts.osName, facts.mac, facts.ip, facts.rootDevice}));
    if (PQresultStatus(row.get()) != PGRES_TUPLES_OK || PQntuples(row.get()) != 1) {
        lastError = reasonOf(row.get());
        return false;
    }
    hostRow = std::strtoll(PQgetvalue(row.get(), 0, 0), nullptr, 10);
    return true;
}

void PostgresDataModel::fail(const std::string& reason, bool isWrite)
{
    // The first failure is the reason; what fails after it (statements the
    // server skipped in the aborted transaction) only hides it.
    if (writeFailure || readFailure)
        return;
    lastError = reason;
    if (isWrite)
        writeFailure = true;
    else
        readFailure = true;
}

void PostgresDataModel::failFromConnection(bool isWrite)
{
    fail(connectionError(), isWrite);
}

std::string PostgresDataModel::reasonOf(const PGresult* result) const
{
    return result ? oneLine(PQresultErrorMessage(result)) : connectionError();
}

void PostgresDataModel::clearWriteFailure()
{
    writeFailure = false;
    readFailure = false;
}

void PostgresDataModel::consumeResult(bool isWrite)
{
    // One statement's results end with a null; a sync point has a result of its own.
    while (PGresult* raw = nextResult()) {
        Result result(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_PIPELINE_SYNC)
            return;
        if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR)
            fail(oneLine(PQresultErrorMessage(raw)), isWrite);
        if (PQstatus(connection) == CONNECTION_BAD) {
            failFromConnection(isWrite);
            return;
        }
    }
    if (PQstatus(connection) == CONNECTION_BAD)
        failFromConnection(isWrite);
}

void PostgresDataModel::drainPending()
{
    if (!pipelined || pending == 0)
        return;
    if (PQsendFlushRequest(connection) != 1 || !flushOutput()) {
        failFromConnection(true);
        pending = 0;
        return;
    }
    for (; pending > 0 && PQstatus(connection) == CONNECTION_OK; --pending)
        consumeResult(true);
    if (PQstatus(connection) != CONNECTION_OK)
        failFromConnection(true);
    pending = 0;
}

void PostgresDataModel::settle()
{
    flushBatch();
    if (!pipelined)
        return;
    if (PQstatus(connection) == CONNECTION_OK && PQpipelineSync(connection) == 1) {
        for (; pending > 0 && PQstatus(connection) == CONNECTION_OK; --pending)
            consumeResult(true);
        // The sync point's own result.
        if (PQstatus(connection) == CONNECTION_OK)
            consumeResult(true);
    } else {
        failFromConnection(true);
    }
    pending = 0;
    if (PQstatus(connection) != CONNECTION_OK) {
        failFromConnection(true);
        // Not reconnected: what this store had sent is lost, and every later
        // statement must fail rather than run outside the scan's transaction.
        pipelined = false;
        return;
    }
    pipelined = PQexitPipelineMode(connection) != 1;
}

bool PostgresDataModel::writable()
{
    if (!connection || writeFailure)
        return false;
    if (readOnly) {
        fail("the store was opened for reading only", true);
        return false;
    }
    return true;
}

void PostgresDataModel::queue(const std::string& sql, const Params& params)
{
    flushBatch();
    send(sql, params);
}

void PostgresDataModel::send(const std::string& sql, const Params& params, Plan plan)
{
    if (!writable())
        return;
    if (PQstatus(connection) != CONNECTION_OK) {
        failFromConnection(true);
        return;
    }
    if (!pipelined) {
        if (PQenterPipelineMode(connection) != 1) {
            failFromConnection(true);
            return;
        }
        pipelined = true;
    }
    const BoundValues bound(params);
    const int count = static_cast<int>(params.size());
    if (plan == Plan::Fresh) {
        // A plan kept from the first statements of a baseline, made while the
        // tables were empty, would scan them whole for every later row.
        if (PQsendQueryParams(connection, sql.c_str(), count, nullptr, bound.values.data(), bound.lengths.data(),
                              bound.formats.data(), 1) != 1) {
            failFromConnection(true);
            return;
        }
    } else {
        // Parsed and planned once per connection, not once per file.
        auto name = preparedNames.find(sql);
        if (name == preparedNames.end()) {
            name = preparedNames.emplace(sql, "w" + std::to_string(preparedNames.size())).first;
            if (PQsendPrepare(connection, name->second.c_str(), sql.c_str(), count, nullptr) != 1) {
                failFromConnection(true);
                return;
            }
            ++pending;
            ++sent;
        }
        if (PQsendQueryPrepared(connection, name->second.c_str(), count, bound.values.data(), bound.lengths.data(),
                                bound.formats.data(), 1) != 1) {
            failFromConnection(true);
            return;
        }
    }
    ++sent;
    if (++pending >= maxPending)
        drainPending();
}

void PostgresDataModel::flushBatch()
{
    if (batch.files == 0 && batch.entries == 0 && batch.statusPaths.empty())
        return;
    Batch sending = std::move(batch);
    batch = Batch();
    const std::size_t sentBefore = sent;
    if (sending.files > 0) {
        Params params = {{hostParam(), false}};
        for (const std::string& list : sending.fileColumns)
            params.emplace_back(arrayLiteral(list), false);
        send(insertNewFiles(), params, Plan::Fresh);
    }
    if (!sending.statusPaths.empty()) {
        // One statement per word. Each path is looked up by host and path, the
        // whole key of the unique index, then the rows by id: given the paths
        // as a list beside the host, the planner reads all of a host's index
        // entries whenever its statistics think the host small (a new host).
        std::vector<std::pair<std::string, std::string>> byWord; // word, paths as bytea literals
        for (std::size_t i = 0; i < sending.statusPaths.size(); ++i) {
            auto group = std::find_if(byWord.begin(), byWord.end(),
                                      [&](const auto& g) { return g.first == sending.statusWords[i]; });
            if (group == byWord.end())
                group = byWord.insert(byWord.end(), {sending.statusWords[i], std::string()});
            appendArrayElement(group->second, "\\x" + hexText(sending.statusPaths[i]));
        }
        for (const auto& [word, paths] : byWord)
            send("UPDATE files SET Status = $2 WHERE id = ANY(ARRAY(SELECT (SELECT id FROM files WHERE host_id = $1"
                 " AND FilePath = t.path) FROM unnest($3::bytea[]) AS t(path)))",
                 {{hostParam(), false}, {word, false}, {arrayLiteral(paths), false}}, Plan::Fresh);
    }
    if (sending.entries > 0) {
        Params params = {{hostParam(), false}};
        for (const std::string& list : sending.entryColumns)
            params.emplace_back(arrayLiteral(list), false);
        send(std::string("INSERT INTO historys (datetime, action_id, host_id, file_id1, scan_id, path, old_path, hash,"
                         " old_hash, detail) SELECT (SELECT ") +
                 utcNow +
                 "), t.action, $1,"
                 " (SELECT id FROM files WHERE host_id = $1 AND FilePath = decode(t.path, 'hex')), t.scan,"
                 " decode(t.path, 'hex'), NULLIF(decode(t.old_path, 'hex'), ''::bytea), t.hash, NULLIF(t.old_hash, ''),"
                 " NULLIF(t.detail, '')"
                 " FROM unnest($2::bigint[], $3::text[], $4::bigint[], $5::text[], $6::varchar[], $7::varchar[],"
                 " $8::varchar[])"
                 " WITH ORDINALITY AS t(action, path, scan, old_path, hash, old_hash, detail, n) ORDER BY t.n",
             params, Plan::Fresh);
    }
    if (!pipelined || writeFailure || PQstatus(connection) != CONNECTION_OK)
        return;
    // The server works on this batch while this store gathers the next one, and
    // is never more than one batch behind: then a commit waits for one batch,
    // not for everything sent in the last second while the scan stood still.
    // The flush request makes the server send the results it has; without the
    // flush libpq would keep the batch's end in its buffer, the server idle.
    if (PQsendFlushRequest(connection) != 1 || !flushOutput()) {
        failFromConnection(true);
        return;
    }
    const std::size_t mine = std::min(pending, sent - sentBefore);
    for (; pending > mine && PQstatus(connection) == CONNECTION_OK; --pending)
        consumeResult(true);
}

PGresult* PostgresDataModel::query(const std::string& sql, const Params& params, bool isWrite, Wait wait)
{
    if (!connection) {
        fail("no connection to the server", isWrite);
        return nullptr;
    }
    flushBatch();
    const BoundValues bound(params);
    if (PQstatus(connection) != CONNECTION_OK) {
        failFromConnection(isWrite);
        return nullptr;
    }
    if (pipelined) {
        // Sent behind the pending writes; their results come first.
        if (writeFailure)
            return nullptr;
        if (PQsendQueryParams(connection, sql.c_str(), static_cast<int>(params.size()), nullptr, bound.values.data(),
                              bound.lengths.data(), bound.formats.data(), 1) != 1) {
            failFromConnection(true);
            return nullptr;
        }
        ++pending;
        if (PQsendFlushRequest(connection) != 1 || !flushOutput()) {
            failFromConnection(true);
            return nullptr;
        }
        for (; pending > 1 && PQstatus(connection) == CONNECTION_OK; --pending)
            consumeResult(true);
        pending = 0;
        PGresult* result = PQstatus(connection) == CONNECTION_OK ? nextResult(wait) : nullptr;
        if (result) {
            // The null that ends this statement's results.
            while (PGresult* more = nextResult(wait))
                PQclear(more);
        }
        if (!result || (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK)) {
            fail(reasonOf(result), isWrite || writeFailure);
            PQclear(result);
            return nullptr;
        }
        return result;
    }
    PGresult* result = nullptr;
    if (PQsendQueryParams(connection, sql.c_str(), static_cast<int>(params.size()), nullptr, bound.values.data(),
                          bound.lengths.data(), bound.formats.data(), 1) == 1) {
        while (PGresult* more = nextResult(wait)) {
            PQclear(result);
            result = more;
        }
    }
    if (!result || (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK)) {
        fail(reasonOf(result), isWrite || PQstatus(connection) != CONNECTION_OK);
        PQclear(result);
        return nullptr;
    }
    return result;
}

bool PostgresDataModel::beginTransaction()
{
    if (inTransaction)
        return true;
    if (!connection || readOnly)
        return false;
    queue("BEGIN", {});
    inTransaction = !writeFailure;
    return inTransaction;
}

bool PostgresDataModel::commitTransaction()
{
    if (!inTransaction)
        return true;
    inTransaction = false;
    queue("COMMIT", {});
    settle();
    // After a failure the server keeps the aborted transaction open (COMMIT
    // was skipped with the rest); close it so the connection stays usable.
    if (PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) != PQTRANS_IDLE)
        PQclear(exec("ROLLBACK"));
    // The next scan of the host may start once this one's end is committed
    // (a session lock outlives the transaction it was taken in).
    if (scanEnded && scanLockHeld && PQstatus(connection) == CONNECTION_OK) {
        Result released(exec(std::string("SELECT pg_advisory_unlock(") + scanLockClass + ", " +
                             std::to_string(static_cast<std::int32_t>(hostRow)) + ")"));
        scanLockHeld = false;
        scanEnded = false;
    }
    return !writeFailure;
}

void PostgresDataModel::remember(const std::string& path, const std::string& hash, const std::string& status)
{
    if (statesComplete)
        states[path] = State{hash, status};
}

std::vector<FileInfo*> PostgresDataModel::recordsFrom(PGresult* raw)
{
    Result result(raw);
    std::vector<FileInfo*> records;
    if (!raw)
        return records;
    const int columns = PQnfields(raw);
    for (int row = 0; row < PQntuples(raw); ++row) {
        std::vector<std::string> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column)
            values.push_back(cell(raw, row, column));
        std::unique_ptr<FileInfo> record(createFileInfo(values.front(), FileSystemLookup::Skip));
        record->setValues(std::move(values));
        records.push_back(record.release());
    }
    return records;
}

std::vector<FileInfo*> PostgresDataModel::findFilesByHash(const std::string& hash)
{
    return recordsFrom(query(recordSelect() + " AND h.hash = $2 ORDER BY f.id", {{hostParam(), false}, {hash, false}}));
}

FileInfo* PostgresDataModel::findFileByPath(const std::string& path)
{
    std::vector<FileInfo*> found =
        recordsFrom(query(recordSelect() + " AND f.FilePath = $2", {{hostParam(), false}, {path, true}}));
    return found.empty() ? nullptr : found.front();
}

FileInfo* PostgresDataModel::findFileByPathIgnoringCase(const std::string& path)
{
    // ASCII letters only, as on the SQLite store; the escape form keeps every
    // other byte as it is on both sides.
    const char* const folded = "translate(encode(%s, 'escape'), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                               "'abcdefghijklmnopqrstuvwxyz')";
    char left[200];
    char right[200];
    std::snprintf(left, sizeof left, folded, "f.FilePath");
    std::snprintf(right, sizeof right, folded, "$2::bytea");
    std::vector<FileInfo*> found =
        recordsFrom(query(recordSelect() + " AND " + left + " = " + right + " ORDER BY f.id LIMIT 1",
                          {{hostParam(), false}, {path, true}}));
    return found.empty() ? nullptr : found.front();
}

FileInfo* PostgresDataModel::findDeletedByHash(const std::string& hash, const std::string& path)
{
    // The same file name first (a file moved to another directory), then the
    // first by path; paths compare as bytes.
    const std::string deleted = recordSelect() +
                                " AND f.Status = 'Deleted' AND f.FileHash IN (SELECT id FROM hashes WHERE hash = $2)"
                                " AND f.FilePath <> $3";
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<FileInfo*> found = recordsFrom(query(
        deleted +
            " AND CASE WHEN length(f.FilePath) > length($4::bytea)"
            " THEN substring(f.FilePath FROM length(f.FilePath) - length($4::bytea)) = '\\x2f'::bytea || $4::bytea"
            " ELSE f.FilePath = $4::bytea END ORDER BY f.FilePath LIMIT 1",
        {{hostParam(), false}, {hash, false}, {path, true}, {name, true}}));
    if (found.empty() && !readFailure)
        found = recordsFrom(
            query(deleted + " ORDER BY f.FilePath LIMIT 1", {{hostParam(), false}, {hash, false}, {path, true}}));
    return found.empty() ? nullptr : found.front();
}

std::vector<std::string> PostgresDataModel::getFilePaths()
{
    std::vector<std::string> paths;
    Result result(query("SELECT FilePath FROM files WHERE host_id = $1 ORDER BY id", {{hostParam(), false}}));
    if (!result)
        return paths;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        paths.push_back(cell(result.get(), row, 0));
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "file %s\n", displayPath(paths.back()).c_str());
    }
    return paths;
}

void PostgresDataModel::addFile(FileInfo* record, const std::string& hash)
{
    if (!writable())
        return;
    // A batch sends its new files before its status words: a word set on this
    // path before the file was added must not reach the added row.
    if (batch.statusOf.count(record->getFilePath()) > 0)
        flushBatch();
    batch.fileColumns.resize(FileInfo::KeyCount);
    for (std::size_t i = 0; i < FileInfo::KeyCount; ++i) {
        std::string& list = batch.fileColumns[i];
        if (i == FileInfo::FilePathKey)
            appendArrayElement(list, hexText(record->valueAt(i)));
        else if (i == FileInfo::FileHashKey)
            appendArrayElement(list, hash);
        else
            appendArrayElement(list, textValue(record->valueAt(i)));
    }
    remember(record->getFilePath(), hash, record->getStatus());
    if (++batch.files >= maxBatch)
        flushBatch();
}

void PostgresDataModel::updateFile(FileInfo* record)
{
    writeRow(record, record->getFilePath(), false);
}

void PostgresDataModel::updateFileAt(FileInfo* record, const std::string& storedPath)
{
    writeRow(record, storedPath, true);
}

void PostgresDataModel::writeRow(FileInfo* record, const std::string& storedPath, bool movePath)
{
    const std::string& hash = record->getFileHash();
    flushBatch();
    send(insertHash, {{hash, false}}, Plan::Fresh);
    std::string assignments;
    Params params = {{hostParam(), false}, {storedPath, true}};
    for (std::size_t i = movePath ? 0 : 1; i < FileInfo::KeyCount; ++i) {
        const std::string& key = propertyKeys()[i];
        const int index = static_cast<int>(params.size()) + 1;
        if (!assignments.empty())
            assignments += ", ";
        if (i == FileInfo::FileHashKey) {
            params.emplace_back(hash, false);
            assignments += key + " = " + hashId(index);
        } else {
            params.emplace_back(i == FileInfo::FilePathKey ? record->valueAt(i) : textValue(record->valueAt(i)),
                                i == FileInfo::FilePathKey);
            assignments += key + " = $" + std::to_string(index);
        }
    }
    queue("UPDATE files SET " + assignments + " WHERE host_id = $1 AND FilePath = $2", params);
    if (statesComplete) {
        const auto stored = states.find(storedPath);
        if (stored != states.end()) {
            states.erase(stored);
            remember(record->getFilePath(), hash, record->getStatus());
        }
    }
}

void PostgresDataModel::setFileStatus(std::string path, std::string status)
{
    if (!writable())
        return;
    // One row of an update takes one word: a second word for the path replaces
    // the first, as a second statement would.
    const auto [slot, added] = batch.statusOf.emplace(path, batch.statusPaths.size());
    if (added) {
        batch.statusPaths.push_back(path);
        batch.statusWords.push_back(textValue(status));
    } else {
        batch.statusWords[slot->second] = textValue(status);
    }
    if (statesComplete) {
        const auto stored = states.find(path);
        if (stored != states.end())
            stored->second.status = status;
    }
    if (batch.statusPaths.size() >= maxBatch)
        flushBatch();
}

bool PostgresDataModel::findStateByPath(const std::string& path, std::string& hash, std::string& status)
{
    if (statesComplete) {
        const auto stored = states.find(path);
        if (stored == states.end())
            return false;
        hash = stored->second.hash;
        status = stored->second.status;
        return true;
    }
    Result result(query("SELECT h.hash, f.Status FROM files f LEFT JOIN hashes h ON h.id = f.FileHash"
                        " WHERE f.host_id = $1 AND f.FilePath = $2",
                        {{hostParam(), false}, {path, true}}));
    if (!result || PQntuples(result.get()) == 0)
        return false;
    hash = cell(result.get(), 0, 0);
    status = cell(result.get(), 0, 1);
    return true;
}

void PostgresDataModel::setChangedContent(const std::string& path, const std::string& hash,
                                          const std::string& previousHash)
{
    flushBatch();
    send(insertHash, {{hash, false}}, Plan::Fresh);
    queue("UPDATE files SET Status = 'Changed', FileHash = " + hashId(3) +
              ", PreviousHash = $4 WHERE host_id = $1 AND FilePath = $2",
          {{hostParam(), false}, {path, true}, {hash, false}, {textValue(previousHash), false}});
    if (statesComplete) {
        const auto stored = states.find(path);
        if (stored != states.end())
            stored->second = State{hash, "Changed"};
    }
}

bool PostgresDataModel::visitLiveRecords(
    const std::function<bool(const std::string& path, const std::string& hash)>& visit)
{
    if (!connection)
        return false;
    settle();
    if (writeFailure)
        return false;
    // Row by row: a large baseline never sits in memory as one result. The
    // rows of "Deleted" records are read too, for the state of every path.
    const std::string host = hostParam();
    const char* values[] = {host.c_str()};
    if (PQsendQueryParams(connection,
                          "SELECT f.FilePath, h.hash, f.Status FROM files f LEFT JOIN hashes h ON h.id = f.FileHash"
                          " WHERE f.host_id = $1",
                          1, nullptr, values, nullptr, nullptr, 1) != 1 ||
        PQsetSingleRowMode(connection) != 1) {
        failFromConnection(false);
        return false;
    }
    states.clear();
    statesComplete = false;
    bool caching = true;
    bool visiting = true;
    bool ok = true;
    while (PGresult* raw = nextResult()) {
        Result result(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_TUPLES_OK)
            continue;
        if (status != PGRES_SINGLE_TUPLE) {
            fail(oneLine(PQresultErrorMessage(raw)), false);
            ok = false;
            continue;
        }
        std::string path = cell(raw, 0, 0);
        std::string hash = cell(raw, 0, 1);
        std::string word = cell(raw, 0, 2);
        if (visiting && word != "Deleted")
            visiting = visit(path, hash);
        if (caching && states.size() < maxCachedStates)
            states.emplace(std::move(path), State{std::move(hash), std::move(word)});
        else
            caching = false;
    }
    if (PQstatus(connection) != CONNECTION_OK) {
        failFromConnection(false);
        ok = false;
    }
    // A visit stopped early leaves the rows after it unread: no complete picture.
    statesComplete = ok && caching && visiting;
    if (!statesComplete)
        states.clear();
    return ok;
}

bool PostgresDataModel::hasDeletedRecords()
{
    Result result(query("SELECT EXISTS (SELECT 1 FROM files WHERE host_id = $1 AND Status = 'Deleted')::text",
                        {{hostParam(), false}}));
    return !result || cell(result.get(), 0, 0) != "false";
}

std::vector<std::string> PostgresDataModel::getStatusHeaders()
{
    return std::vector<std::string>(std::begin(statusHeaderTexts), std::end(statusHeaderTexts));
}

std::vector<int> PostgresDataModel::getStatusColumnWeights()
{
    return std::vector<int>(std::begin(statusWeightTable), std::end(statusWeightTable));
}

std::vector<std::string> PostgresDataModel::getDetailHeaders()
{
    return std::vector<std::string>(std::begin(detailHeaderTexts), std::end(detailHeaderTexts));
}

std::vector<int> PostgresDataModel::getDetailColumnWeights()
{
    return std::vector<int>(std::begin(detailWeightTable), std::end(detailWeightTable));
}

bool PostgresDataModel::statusQuery(SQLBuilder& builder, const std::vector<std::string>& statuses)
{
    return prepareListing(builder, statuses, false);
}

bool PostgresDataModel::statusListing(SQLBuilder& builder, const std::vector<std::string>& statuses)
{
    return prepareListing(builder, statuses, true);
}

bool PostgresDataModel::prepareListing(SQLBuilder& builder, const std::vector<std::string>& statuses, bool inPathOrder)
{
    auto old = listings.find(&builder);
    if (old != listings.end()) {
        PQclear(old->second.rows);
        listings.erase(old);
    }
    std::string text = "SELECT f.FilePath, h.hash, f.Status, f.LastUpdateTime, f.PreviousHash, f.InternalName"
                       " FROM files f JOIN hashes h ON f.FileHash = h.id WHERE f.host_id = $1";
    Params params = {{hostParam(), false}};
    if (!statuses.empty()) {
        text += " AND f.Status IN (";
        for (const std::string& status : statuses) {
            params.emplace_back(textValue(status), false);
            text += (params.size() > 2 ? ", $" : "$") + std::to_string(params.size());
        }
        text += ")";
    }
    if (inPathOrder)
        text += " ORDER BY f.FilePath";
    if (connection)
        settle();
    PGresult* rows = query(text, params);
    if (!rows) {
        if (std::FILE* out = diagnosticStream())
            std::fprintf(out, "Status query [%s] failed!\n", text.c_str());
        return false;
    }
    listings[&builder] = Listing{rows, 0};
    return true;
}

std::vector<std::string> PostgresDataModel::nextStatusRow(SQLBuilder& builder)
{
    const auto listing = listings.find(&builder);
    if (listing == listings.end())
        return {};
    PGresult* rows = listing->second.rows;
    const int row = listing->second.next++;
    if (row >= PQntuples(rows)) {
        PQclear(rows);
        listings.erase(listing);
        return {};
    }
    std::vector<std::string> texts;
    texts.reserve(6);
    for (int column = 0; column < 6; ++column)
        texts.push_back(cell(rows, row, column));
    return texts;
}

DataModel::StatusCounts PostgresDataModel::statusCounts()
{
    StatusCounts counts;
    Result result(
        query("SELECT coalesce(Status, ''), count(*)::text FROM files WHERE host_id = $1 GROUP BY 1 ORDER BY 1",
              {{hostParam(), false}}));
    if (!result)
        return counts;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        counts.counts.emplace_back(cell(result.get(), row, 0),
                                   std::strtoll(cell(result.get(), row, 1).c_str(), nullptr, 10));
    counts.ok = true;
    return counts;
}

std::int64_t PostgresDataModel::beginScan(const std::string& roots, const std::string& options)
{
    if (!connection || readOnly || !lockHostForScan())
        return 0;
    queue("UPDATE hosts SET lastupdate = now() WHERE id = $1", {{hostParam(), false}});
    Result result(query(std::string("INSERT INTO scans (host_id, started, roots, options, state) VALUES ($1, ") +
                            utcNow + ", $2, $3, 'running') RETURNING id::text",
                        {{hostParam(), false}, {textValue(roots), false}, {textValue(options), false}}, true));
    if (!result || PQntuples(result.get()) != 1)
        return 0;
    return std::strtoll(cell(result.get(), 0, 0).c_str(), nullptr, 10);
}

void PostgresDataModel::recordChange(std::int64_t scan, const JournalEntry& entry)
{
    if (!writable())
        return;
    batch.entryColumns.resize(7);
    // An action the table does not hold is journaled without one, as a lookup
    // by its name would.
    const auto action = actionIds.find(entry.action);
    if (action == actionIds.end())
        appendNull(batch.entryColumns[0]);
    else
        appendArrayElement(batch.entryColumns[0], action->second);
    appendArrayElement(batch.entryColumns[1], hexText(entry.path));
    appendArrayElement(batch.entryColumns[2], std::to_string(scan));
    appendArrayElement(batch.entryColumns[3], hexText(entry.oldPath));
    appendArrayElement(batch.entryColumns[4], textValue(entry.hash));
    appendArrayElement(batch.entryColumns[5], textValue(entry.oldHash));
    appendArrayElement(batch.entryColumns[6], textValue(entry.detail));
    if (++batch.entries >= maxBatch)
        flushBatch();
}

void PostgresDataModel::endScan(std::int64_t scan, const ScanTotals& totals)
{
    scanEnded = true;
    Params params = {{hostParam(), false}, {std::to_string(scan), false}, {scanStateWord(totals.state), false}};
    for (const std::size_t count : {totals.found, totals.processed, totals.newFiles, totals.matched, totals.changed,
                                    totals.renamed, totals.deleted, totals.unreadable})
        params.emplace_back(std::to_string(count), false);
    queue(std::string("UPDATE scans SET ended = ") + utcNow +
              ", state = $3, found = $4, processed = $5, new = $6, match = $7, changed = $8, renamed = $9,"
              " deleted = $10, unreadable = $11 WHERE id = $2 AND host_id = $1",
          params);
}

std::vector<JournalEntry> PostgresDataModel::history(const std::string& since, const std::string* path)
{
    std::vector<JournalEntry> entries;
    std::string text = std::string("SELECT h.datetime, a.action, h.path, h.old_path, h.hash, h.old_hash,"
                                   " h.scan_id::text, ") +
                       (journalDetail ? "coalesce(h.detail, '')" : "''") +
                       " FROM historys h LEFT JOIN actions a ON a.id = h.action_id"
                       " WHERE h.host_id = $1 AND h.datetime >= $2";
    Params params = {{hostParam(), false}, {textValue(since), false}};
    if (path) {
        text += " AND (h.path = $3 OR h.old_path = $3)";
        params.emplace_back(*path, true);
    }
    text += " ORDER BY h.datetime DESC, h.id DESC";
    Result result(query(text, params));
    if (!result)
        return entries;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        JournalEntry entry;
        entry.time = cell(result.get(), row, 0);
        entry.action = cell(result.get(), row, 1);
        entry.path = cell(result.get(), row, 2);
        entry.oldPath = cell(result.get(), row, 3);
        entry.hash = cell(result.get(), row, 4);
        entry.oldHash = cell(result.get(), row, 5);
        entry.scan = std::strtoll(cell(result.get(), row, 6).c_str(), nullptr, 10);
        entry.detail = cell(result.get(), row, 7);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool PostgresDataModel::lockHostForScan()
{
    if (scanLockHeld)
        return true;
    if (!connection || readOnly)
        return false;
    const std::string key = std::to_string(static_cast<std::int32_t>(hostRow));
    Result tried(
        query(std::string("SELECT pg_try_advisory_lock(") + scanLockClass + ", $1::int4)::text", {{key, false}}, true));
    if (!tried)
        return false;
    if (cell(tried.get(), 0, 0) != "true") {
        // Whose scan it is, as far as the server lets this user see.
        Result holder(query(std::string("SELECT coalesce(a.application_name, ''), a.pid::text,"
                                        " coalesce(host(a.client_addr), 'this server''s machine'),"
                                        " coalesce(a.usename::text, ''),"
                                        " coalesce(to_char(a.backend_start AT TIME ZONE 'UTC',"
                                        " 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), '')"
                                        " FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
                                        " WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2"
                                        " AND l.classid = ") +
                                scanLockClass + " AND l.objid = $1::int4::oid LIMIT 1",
                            {{key, false}}));
        std::string whose = "another scan";
        if (holder && PQntuples(holder.get()) == 1) {
            whose = "the scan of " + displayPath(cell(holder.get(), 0, 0)) + " (server process " +
                    cell(holder.get(), 0, 1) + ", user " + displayPath(cell(holder.get(), 0, 3)) + ", from " +
                    displayPath(cell(holder.get(), 0, 2)) + ", connected " + cell(holder.get(), 0, 4) + ")";
        }
        notice("host " + displayPath(host) + " is being scanned: waiting for " + whose + " to end");
        Result locked(query(std::string("SELECT pg_advisory_lock(") + scanLockClass + ", $1::int4)", {{key, false}},
                            true, Wait::Lock));
        if (!locked)
            return false;
    }
    scanLockHeld = true;
    return true;
}

UnreportedChanges PostgresDataModel::unreportedChanges()
{
    UnreportedChanges changes;
    // Two scans of a host take turns: the changes another scan is still making
    // are neither read here nor counted as left by an interrupted one.
    if (!readOnly && !lockHostForScan())
        return changes;
    const std::string unreported =
        " FROM historys h JOIN actions a ON a.id = h.action_id JOIN scans s ON s.id = h.scan_id"
        " WHERE s.host_id = $1 AND s.state <> 'completed'"
        " AND s.id > coalesce((SELECT max(id) FROM scans WHERE host_id = $1 AND state = 'completed'), 0)";
    // A Deleted entry that a later move of the same scan superseded (the
    // record moved from that path) was no deletion.
    const std::string superseded = " AND NOT (a.action = 'Deleted' AND EXISTS (SELECT 1 FROM historys m"
                                   " JOIN actions ma ON ma.id = m.action_id WHERE m.host_id = $1"
                                   " AND m.old_path = h.path AND m.scan_id = h.scan_id AND m.id > h.id"
                                   " AND ma.action = 'Renamed'))";
    Result result(query("SELECT a.action, count(*)::text" + unreported + superseded +
                            " GROUP BY a.action UNION ALL SELECT '', count(DISTINCT h.scan_id)::text" + unreported,
                        {{hostParam(), false}}));
    if (!result)
        return changes;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        changes.add(cell(result.get(), row, 0),
                    static_cast<std::size_t>(std::strtoull(cell(result.get(), row, 1).c_str(), nullptr, 10)));
    }
    return changes;
}

std::vector<PostgresDataModel::HostSummary> PostgresDataModel::hosts(bool& ok)
{
    std::vector<HostSummary> list;
    Result result(query("SELECT o.name, coalesce(o.guid, ''), coalesce(o.osname, ''),"
                        " coalesce(to_char(o.lastupdate AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), ''),"
                        " (SELECT count(*) FROM files f WHERE f.host_id = o.id)::text,"
                        " coalesce(s.started, ''), coalesce(s.state, '')"
                        " FROM hosts o LEFT JOIN LATERAL (SELECT started, state FROM scans"
                        " WHERE host_id = o.id ORDER BY id DESC LIMIT 1) s ON true ORDER BY o.name",
                        {}));
    ok = result != nullptr;
    if (!result)
        return list;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        HostSummary summary;
        summary.name = cell(result.get(), row, 0);
        summary.guid = cell(result.get(), row, 1);
        summary.osName = cell(result.get(), row, 2);
        summary.lastUpdate = cell(result.get(), row, 3);
        summary.files = std::strtoll(cell(result.get(), row, 4).c_str(), nullptr, 10);
        summary.lastScan = cell(result.get(), row, 5);
        summary.lastScanState = cell(result.get(), row, 6);
        list.push_back(std::move(summary));
    }
    return list;
}
