// veska-cli against a PostgreSQL server that misbehaves or is misnamed, as a
// root scan must survive it: a backend that stops answering (SIGSTOP), a
// listener that accepts and never answers, a stall without progress, URIs
// whose passwords libpq would echo, a scheme libpq does not read, a host name
// that is not text, and two scans of one host at once. The cases that need a
// server use the throwaway cluster of VESKA_TEST_PG_URI.

#include "pgserver.h"
#include "processrun.h"
#include "rawnames.h"
#include "temptree.h"

#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A backend stopped by a test is let go again whatever the test's outcome:
// the cluster is shared by the tests that follow.
struct ResumeOnExit
{
    pid_t pid = 0;
    ~ResumeOnExit()
    {
        if (pid > 0)
            ::kill(pid, SIGCONT);
    }
};

// A TCP socket on the loopback address that the kernel accepts connections on
// (the listen backlog) and that never says a word.
struct SilentListener
{
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        for (const int accepted : connections)
            ::close(accepted);
        if (fd >= 0)
            ::close(fd);
    }
    // Waits (at most timeoutMs) for a client, takes its connection and keeps it open, silent.
    bool acceptOne(int timeoutMs)
    {
        pollfd descriptor = {fd, POLLIN, 0};
        if (::poll(&descriptor, 1, timeoutMs) != 1)
            return false;
        const int accepted = ::accept(fd, nullptr, nullptr);
        if (accepted < 0)
            return false;
        connections.append(accepted);
        return true;
    }
    int fd = -1;
    int port = 0;
    QList<int> connections;
};

QString withParameter(const QByteArray& uri, const QString& parameter)
{
    return QString::fromUtf8(uri) + (uri.contains('?') ? QLatin1Char('&') : QLatin1Char('?')) + parameter;
}

// Waits until the process wrote text on its standard error, gathering what it wrote.
bool waitForError(QProcess& process, const QByteArray& text, QByteArray& gathered, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!gathered.contains(text) && waited.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        gathered += process.readAllStandardError();
    }
    gathered += process.readAllStandardError();
    return gathered.contains(text);
}

} // namespace

class TestRootPostgres : public QObject
{
    Q_OBJECT

private slots:
    void stoppedBackend_data();
    void stoppedBackend();
    void silentListener_data();
    void silentListener();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void hostNotText();
    void twoScansOfOneHost();
};

void TestRootPostgres::stoppedBackend_data()
{
    QTest::addColumn<int>("signal"); // sent to veska-cli once the backend is stopped; 0: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("reason"); // on standard error
    QTest::addColumn<int>("withinMs");      // from the signal (or the stop) to the end

    QTest::newRow("SIGTERM ends the wait") << int(SIGTERM) << 128 + SIGTERM << QByteArray() << 2500;
    QTest::newRow("SIGINT ends the wait") << int(SIGINT) << 128 + SIGINT << QByteArray() << 2500;
    // VESKA_PG_STALL_SECONDS=2 for the row: the default is two minutes.
    QTest::newRow("a stall ends the scan") << 0 << 17 << QByteArray("the server did not answer for 2 s") << 30000;
}

void TestRootPostgres::stoppedBackend()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, reason);
    QFETCH(int, withinMs);
    const QByteArray uri = qgetenv("VESKA_TEST_PG_URI");
    if (uri.isEmpty())
        QSKIP("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString root = tree.makeDir(QStringLiteral("many"));
    const int fileCount = 20000;
    for (int i = 0; i < fileCount; ++i)
        tree.writeFile(QStringLiteral("many/d%1/f%2").arg(i / 500).arg(i), QByteArray::number(i));
    Connection watcher(uri);
    QVERIFY(watcher.ok());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VESKA_PG_STALL_SECONDS"), QStringLiteral("2"));
    QProcess scan;
    scan.setProcessEnvironment(environment);
    ResumeOnExit stopped;
    // The backend is stopped once the scan has committed its first files; the
    // case holds only while files are still to be written, the scan then being
    // bound to wait inside its loop. A scan that got through all of them first
    // (a fast build, a starved test) is let go and started again on a new host.
    for (int attempt = 0; attempt < 3 && !stopped.pid; ++attempt) {
        const QString host = uniqueName("stopped-");
        const QString application = uniqueName("veska-stop-");
        const auto committedFiles = [&] {
            return watcher
                .value("SELECT count(*) FROM files f JOIN hosts h ON h.id = f.host_id WHERE h.name = $1",
                       {host.toUtf8()})
                .toInt();
        };
        scan.start(QStringLiteral(VESKA_CLI_PATH),
                   {QStringLiteral("scan"), QStringLiteral("--db"),
                    withParameter(uri, QStringLiteral("application_name=") + application), QStringLiteral("--host"),
                    host, root});
        QElapsedTimer waited;
        waited.start();
        pid_t backend = 0;
        while (!backend && scan.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
            const int pid =
                watcher.value("SELECT pid FROM pg_stat_activity WHERE application_name = $1", {application.toUtf8()})
                    .toInt();
            if (committedFiles() > 0 && pid > 0 && ::kill(pid, SIGSTOP) == 0)
                backend = pid;
            else
                QThread::msleep(5);
        }
        // Nothing more commits while the backend is stopped: the count is final.
        if (backend && committedFiles() < fileCount) {
            stopped.pid = backend;
            break;
        }
        if (backend)
            ::kill(backend, SIGCONT);
        QVERIFY(scan.waitForFinished(120000));
    }
    if (!stopped.pid)
        QSKIP("three scans each ended before their backend could be stopped while writing");
    QElapsedTimer sinceStop;
    sinceStop.start();
    if (signal)
        QCOMPARE(::kill(static_cast<pid_t>(scan.processId()), signal), 0);
    const bool ended = scan.waitForFinished(withinMs + 30000);
    const qint64 took = sinceStop.elapsed();
    QVERIFY2(ended, "veska-cli still waits for a stopped server");
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    const QByteArray err = scan.readAllStandardError();
    QVERIFY2(scan.exitCode() == exitCode, err.constData());
    QVERIFY2(took < withinMs, qPrintable(QStringLiteral("ended %1 ms after the stop").arg(took)));
    if (!reason.isEmpty())
        QVERIFY2(err.contains(reason), err.constData());
}

void TestRootPostgres::silentListener_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal"); // sent once the listener has the connection; 0: none
    QTest::addColumn<int>("exitCode");

    QTest::newRow("status") << QStringLiteral("status") << 0 << 17;
    QTest::newRow("history") << QStringLiteral("history") << 0 << 17;
    QTest::newRow("scan") << QStringLiteral("scan") << 0 << 17;
    QTest::newRow("scan stopped while connecting") << QStringLiteral("scan") << int(SIGTERM) << 128 + SIGTERM;
}

void TestRootPostgres::silentListener()
{
    QFETCH(QString, command);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    SilentListener listener;
    QVERIFY(listener.port > 0);
    TempTree tree;
    QVERIFY(tree.isValid());
    QStringList arguments{command, QStringLiteral("--db"),
                          QStringLiteral("postgresql://veska@127.0.0.1:%1/veska?connect_timeout=2").arg(listener.port)};
    if (command == QLatin1String("scan"))
        arguments << tree.path();
    QProcess run;
    QElapsedTimer clock;
    clock.start();
    run.start(QStringLiteral(VESKA_CLI_PATH), arguments);
    QVERIFY(listener.acceptOne(10000));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    if (signal)
        QCOMPARE(::kill(static_cast<pid_t>(run.processId()), signal), 0);
    QVERIFY2(run.waitForFinished(30000), "veska-cli still waits for a server that never answers");
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    const QByteArray err = run.readAllStandardError();
    QVERIFY2(run.exitCode() == exitCode, err.constData());
    if (!signal) {
        QVERIFY2(err.contains("the server did not answer within 2 s"), err.constData());
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    } else {
        // Before the connect timeout would have ended it: the signal did.
        QVERIFY2(sinceSignal.elapsed() < 1500, qPrintable(QString::number(sinceSignal.elapsed())));
    }
}

void TestRootPostgres::passwordNeverShown_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("secret"); // never on stdout or stderr
    QTest::addColumn<QByteArray>("said");   // on stderr

    // Nothing listens on port 1 of the loopback address: a URI that parses is refused at once.
    QTest::newRow("junk after an IPv6 host") << QStringLiteral("postgresql://veska:TopSecret1@[::1]x/veska") << 16
                                             << QByteArray("TopSecret1") << QByteArray("cannot be parsed");
    QTest::newRow("unclosed bracket") << QStringLiteral("postgresql://veska:TopSecret1@[127.0.0.1:1/veska") << 16
                                      << QByteArray("TopSecret1") << QByteArray("cannot be parsed");
    QTest::newRow("raw percent sign") << QStringLiteral("postgresql://veska:My%Secret@127.0.0.1:1/veska") << 16
                                      << QByteArray("Secret") << QByteArray("cannot be parsed");
    QTest::newRow("raw @ in the password") << QStringLiteral("postgresql://veska:Top@Secret1@127.0.0.1:1/veska") << 16
                                           << QByteArray("Secret1") << QByteArray("more than one '@'");
    QTest::newRow("scheme in capitals") << QStringLiteral("POSTGRESQL://veska:TopSecret1@127.0.0.1:1/veska") << 16
                                        << QByteArray("TopSecret1") << QByteArray("in lower case");
    QTest::newRow("scheme in mixed case") << QStringLiteral("Postgres://veska:TopSecret1@127.0.0.1:1/veska") << 16
                                          << QByteArray("TopSecret1") << QByteArray("in lower case");
    QTest::newRow("percent-encoded key")
        << QStringLiteral("postgresql://veska@127.0.0.1:1/veska?pass%77ord=TopSecret1&connect_timeout=2") << 17
        << QByteArray("TopSecret1") << QByteArray("the password in --db can be read by every user");
    QTest::newRow("password in the user part")
        << QStringLiteral("postgresql://veska:TopSecret1@127.0.0.1:1/veska?connect_timeout=2") << 17
        << QByteArray("TopSecret1") << QByteArray("~/.pgpass");
    QTest::newRow("SSL key password") << QStringLiteral("postgresql://127.0.0.1:1/veska?sslpassword=TopSecret1") << 17
                                      << QByteArray("TopSecret1") << QByteArray("PGPASSFILE");
}

void TestRootPostgres::passwordNeverShown()
{
    QFETCH(QString, uri);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, secret);
    QFETCH(QByteArray, said);
    TempTree tree;
    QVERIFY(tree.isValid());
    for (const char* command : {"scan", "status", "hosts"}) {
        QStringList arguments{QString::fromLatin1(command), QStringLiteral("--db"), uri};
        if (qstrcmp(command, "scan") == 0)
            arguments << tree.path();
        const ProcessRun run = runCli(arguments);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        QVERIFY2(run.err.contains(said), run.err.constData());
        QVERIFY2(!run.err.contains(secret), run.err.constData());
        QVERIFY2(!run.out.contains(secret), run.out.constData());
    }
    // No file of that name was made either.
    QVERIFY(QDir(tree.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestRootPostgres::hostNotText()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    for (const char* command : {"scan", "status"}) {
        QList<QByteArray> arguments{command, "--db", "postgresql://127.0.0.1:1/veska", "--host",
                                    "web\xff"
                                    "01"};
        if (qstrcmp(command, "scan") == 0)
            arguments << tree.path().toUtf8();
        const ProcessRun run = runCliWithBytes(arguments);
        QVERIFY2(run.exitCode == 16, run.err.constData());
        QVERIFY2(run.err.contains("--host must be UTF-8 text"), run.err.constData());
        // Not sent on to the server: nothing was tried there.
        QVERIFY2(!run.err.contains("cannot open"), run.err.constData());
    }
}

void TestRootPostgres::twoScansOfOneHost()
{
    const QByteArray uri = qgetenv("VESKA_TEST_PG_URI");
    if (uri.isEmpty())
        QSKIP("no PostgreSQL server: set VESKA_TEST_PG_URI (scripts/test.sh starts one)");
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString first = tree.makeDir(QStringLiteral("first"));
    const QString second = tree.makeDir(QStringLiteral("second"));
    for (int i = 0; i < 2000; ++i)
        tree.writeFile(QStringLiteral("first/f%1").arg(i), QByteArray::number(i));
    for (int i = 0; i < 40; ++i)
        tree.writeFile(QStringLiteral("second/s%1").arg(i), "s" + QByteArray::number(i));
    const QString host = uniqueName("shared-");
    const QString application = uniqueName("veska-first-");

    Connection watcher(uri);
    QVERIFY(watcher.ok());
    QProcess scans[2];
    scans[0].start(QStringLiteral(VESKA_CLI_PATH),
                   {QStringLiteral("scan"), QStringLiteral("--db"),
                    withParameter(uri, QStringLiteral("application_name=") + application), QStringLiteral("--host"),
                    host, first});
    // The first scan is held still (the process, not its server) once it has
    // begun: the second then finds the host taken, whatever the machine's speed.
    ResumeOnExit held;
    QElapsedTimer waited;
    waited.start();
    while (!held.pid && scans[0].state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        const int running = watcher
                                .value("SELECT count(*) FROM scans s JOIN hosts h ON h.id = s.host_id"
                                       " WHERE h.name = $1 AND s.state = 'running'",
                                       {host.toUtf8()})
                                .toInt();
        if (running > 0 && ::kill(static_cast<pid_t>(scans[0].processId()), SIGSTOP) == 0)
            held.pid = static_cast<pid_t>(scans[0].processId());
        else
            QThread::msleep(2);
    }
    if (!held.pid) {
        QVERIFY(scans[0].waitForFinished(120000));
        QSKIP("the first scan ended before it could be held");
    }
    scans[1].start(QStringLiteral(VESKA_CLI_PATH), {QStringLiteral("scan"), QStringLiteral("--db"),
                                                    QString::fromUtf8(uri), QStringLiteral("--host"), host, second});
    QByteArray secondErr;
    QVERIFY2(waitForError(scans[1], "to end", secondErr, 30000), secondErr.constData());
    QVERIFY2(secondErr.contains("is being scanned: waiting for the scan of " + application.toUtf8()),
             secondErr.constData());
    ::kill(held.pid, SIGCONT);
    held.pid = 0;

    QByteArray out[2];
    for (int s = 0; s < 2; ++s) {
        QVERIFY(scans[s].waitForFinished(120000));
        out[s] = scans[s].readAllStandardOutput();
        secondErr += s == 1 ? scans[s].readAllStandardError() : QByteArray();
        QVERIFY2(scans[s].exitCode() == 1, (out[s] + scans[s].readAllStandardError()).constData());
    }
    QVERIFY2(out[0].contains("New: 2000, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0"),
             out[0].constData());
    QVERIFY2(out[1].contains("New: 40, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0"), out[1].constData());
    // The first scan's changes were its own to report, and it did.
    for (const QByteArray& text : out)
        QVERIFY2(!text.contains("Also reported"), text.constData());
    QCOMPARE(watcher
                 .value("SELECT count(*) FROM scans s JOIN hosts h ON h.id = s.host_id"
                        " WHERE h.name = $1 AND s.state = 'completed'",
                        {host.toUtf8()})
                 .toInt(),
             2);
    // A third scan of both finds everything as the two left it.
    const ProcessRun third = runCli({QStringLiteral("scan"), QStringLiteral("--db"), QString::fromUtf8(uri),
                                     QStringLiteral("--host"), host, first, second});
    QVERIFY2(third.exitCode == 0, (third.out + third.err).constData());
    QVERIFY2(third.out.contains("New: 0, Match: 2040,"), third.out.constData());
}

QTEST_GUILESS_MAIN(TestRootPostgres)
#include "tst_rootpostgres.moc"
