#pragma once

// Running part of a test in a forked child that an alarm ends. A walk or a
// read that blocks for ever (a FIFO, a device, a link loop) then fails the
// test with a message, instead of holding the whole run until its time-out.
// The child answers with bytes (serialize with QDataStream); it must not use
// QtTest's checks, only compute. POSIX only.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QThreadPool>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

struct ChildRun
{
    bool ended = false; // body ran to its end and its answer came back whole
    QString failure;    // otherwise, what happened
    QByteArray answer;  // what body answered
};

// The threads of this process, as the kernel counts them; 0 where it cannot tell.
inline int threadCount()
{
#ifdef __linux__
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
#else
    return 0;
#endif
}

// Until no thread of this process is still ending. The pool's threads leave
// waitForDone() behind them while they run their thread-local destructors and
// the C library's (or a sanitizer's) teardown, holding its locks: a child
// forked then inherits a lock that nobody will release. The count settling for
// a while is what can be seen of their end.
inline void waitForEndingThreads()
{
    constexpr int settledMs = 50;
    constexpr int mostMs = 5000;
    int last = threadCount();
    int settled = 0;
    for (int waited = 0; settled < settledMs && waited < mostMs; ++waited) {
        ::usleep(1000);
        const int now = threadCount();
        settled = now == last ? settled + 1 : 0;
        last = now;
    }
}

// Runs body in a child process killed by SIGALRM after seconds.
inline ChildRun runInChild(unsigned seconds, const std::function<QByteArray()>& body)
{
    ChildRun run;
    // A forked child has only the forking thread; the pool must not believe
    // it has idle threads waiting for work.
    QThreadPool::globalInstance()->waitForDone();
    waitForEndingThreads();
    int channel[2];
    if (::pipe(channel) != 0) {
        run.failure = QStringLiteral("pipe failed");
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        run.failure = QStringLiteral("fork failed");
        return run;
    }
    if (child == 0) {
        ::close(channel[0]);
        // A thread of the parent that was exiting at the fork may have held
        // GLib's allocator lock, which the child then holds for ever. Threads
        // the child starts (the walk's) must not touch GLib: Qt gives them its
        // own event dispatcher instead.
        ::setenv("QT_NO_GLIB", "1", 1);
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(seconds);
        const QByteArray answer = body();
        const char* at = answer.constData();
        qsizetype left = answer.size();
        while (left > 0) {
            const ssize_t put = ::write(channel[1], at, std::size_t(left));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                ::_exit(5);
            at += put;
            left -= put;
        }
        // No exit handlers: the child must not flush what the parent buffered.
        ::_exit(0);
    }
    ::close(channel[1]);
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(channel[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.answer.append(chunk, got);
    }
    ::close(channel[0]);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child)
        run.failure = QStringLiteral("the child could not be waited for");
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        run.failure = QStringLiteral("did not end within %1 s: it hangs").arg(seconds);
    else if (WIFSIGNALED(status))
        run.failure = QStringLiteral("the child was killed by signal %1").arg(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        run.failure = QStringLiteral("the child exited with %1").arg(WEXITSTATUS(status));
    else
        run.ended = true;
    return run;
}
