// The server store's connection: opening it, every wait on its socket (each
// one bounded and ended by the stop flag), and the pipeline that carries the
// writes of a scan, with the reading of their results.

#include "store/hostidentity.h"
#include "store/postgresdatamodel.h"
#include "store/postgresstatements.h"
#include "store/postgrestext.h"
#include "store/servername.h"

#include <libpq-fe.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using postgres::scanLockClass;

// Results read back after this many pipelined statements, so that neither side
// fills its socket buffer while the other waits.
constexpr std::size_t maxPending = 256;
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

using postgres::messageLines;
using postgres::Result;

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

// Whether a statement's last result is its answer rather than a failure.
bool answered(const PGresult* result)
{
    return result && (PQresultStatus(result) == PGRES_TUPLES_OK || PQresultStatus(result) == PGRES_COMMAND_OK);
}

} // namespace

int PostgresDataModel::stallSeconds(int fallback)
{
    const char* text = std::getenv("VESKA_PG_STALL_SECONDS");
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    return *end == '\0' && seconds > 0 && seconds <= 86400 ? static_cast<int>(seconds) : fallback;
}

PostgresDataModel::PostgresDataModel(const std::string& uri, StoreMode mode, const std::string& hostName,
                                     const std::atomic<bool>* stop)
    : stopFlag(stop), host(hostName.empty() ? thisHostName() : hostName), hostNamed(!hostName.empty())
{
    open(uri, mode);
}

PostgresDataModel::~PostgresDataModel()
{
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
            lastError = messageLines(PQerrorMessage(handle));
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
        lastError = messageLines(PQerrorMessage(handle));
        PQfinish(handle);
        return false;
    }
    connection = handle;
    return true;
}

std::string PostgresDataModel::errorMessage() const
{
    return lastError.empty() ? std::string() : postgres::withoutSecrets(postgres::oneLine(lastError), secrets);
}

std::string PostgresDataModel::errorDetails() const
{
    const std::string oneLine = errorMessage();
    const std::string lines = postgres::withoutSecrets(lastError, secrets);
    // Only ever the one-line reason with its line breaks back: a password
    // that a line break had split would escape withoutSecrets here.
    return lastError.empty() || postgres::oneLine(lines) != oneLine ? oneLine : lines;
}

std::string PostgresDataModel::connectionError() const
{
    return abandonReason.empty() ? messageLines(PQerrorMessage(connection)) : abandonReason;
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
    if (wait == Wait::Answer && now - lastProgress >= std::chrono::seconds(stallLimit)) {
        abandon("the server did not answer for " + std::to_string(stallLimit) + " s");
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

Result PostgresDataModel::nextResult(Wait wait)
{
    if (!connection || !flushOutput(wait))
        return nullptr;
    Clock::time_point lastProgress = Clock::now();
    while (PQisBusy(connection)) {
        if (!waitSocket(false, wait, lastProgress))
            return nullptr;
    }
    return Result(PQgetResult(connection));
}

Result PostgresDataModel::exec(const std::string& sql, const std::vector<std::string>& values)
{
    if (!connection)
        return nullptr;
    std::vector<const char*> texts;
    for (const std::string& value : values)
        texts.push_back(value.c_str());
    if (PQsendQueryParams(connection, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr,
                          nullptr, 0) != 1)
        return nullptr;
    Result last;
    while (Result result = nextResult())
        last = std::move(result);
    return last;
}

bool PostgresDataModel::execSimple(const char* sql)
{
    const Result result = exec(sql);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return true;
    fail((result ? messageLines(PQresultErrorMessage(result.get())) : connectionError()) + " [" + sql + "]", true);
    return false;
}

void PostgresDataModel::fail(const std::string& reason, bool isWrite)
{
    // The transaction the prefetched states were read in may be rolled back.
    prefetched.clear();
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
    return result ? messageLines(PQresultErrorMessage(result)) : connectionError();
}

void PostgresDataModel::clearWriteFailure()
{
    writeFailure = false;
    readFailure = false;
}

void PostgresDataModel::consumeResult(bool isWrite)
{
    // One statement's results end with a null; a sync point has a result of its own.
    while (const Result result = nextResult()) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_PIPELINE_SYNC)
            return;
        if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR)
            fail(messageLines(PQresultErrorMessage(result.get())), isWrite);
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

Result PostgresDataModel::query(const std::string& sql, const Params& params, bool isWrite, Wait wait)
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
        Result result = PQstatus(connection) == CONNECTION_OK ? nextResult(wait) : nullptr;
        if (result) {
            // The null that ends this statement's results.
            while (nextResult(wait)) {
            }
        }
        if (!answered(result.get())) {
            fail(reasonOf(result.get()), isWrite || writeFailure);
            return nullptr;
        }
        return result;
    }
    Result result;
    if (PQsendQueryParams(connection, sql.c_str(), static_cast<int>(params.size()), nullptr, bound.values.data(),
                          bound.lengths.data(), bound.formats.data(), 1) == 1) {
        while (Result more = nextResult(wait))
            result = std::move(more);
    }
    if (!answered(result.get())) {
        fail(reasonOf(result.get()), isWrite || PQstatus(connection) != CONNECTION_OK);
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
    // Read again by the next entry: after a failed transaction the entries
    // this store chained are gone, and after the scan lock is let go another
    // program may append.
    chainHead.reset();
    queue("COMMIT", {});
    settle();
    // After a failure the server keeps the aborted transaction open (COMMIT
    // was skipped with the rest); close it so the connection stays usable.
    if (PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) != PQTRANS_IDLE)
        exec("ROLLBACK");
    // The next scan of the host may start once this one's end is committed
    // (a session lock outlives the transaction it was taken in).
    if (scanEnded && scanLockHeld && PQstatus(connection) == CONNECTION_OK) {
        const Result released = exec(std::string("SELECT pg_advisory_unlock(") + scanLockClass + ", " +
                                     std::to_string(static_cast<std::int32_t>(hostRow)) + ")");
        scanLockHeld = false;
        scanEnded = false;
    }
    return !writeFailure;
}
