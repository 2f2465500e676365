#pragma once

// Running part of a test in a forked child that an alarm ends. A walk or a
// read that blocks for ever (a FIFO, a device, a link loop) then fails the
// test with a message, instead of holding the whole run until its time-out.
// The child answers with bytes (serialize with QDataStream); it must not use
// QtTest's checks, only compute. POSIX only.

#include <QByteArray>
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

// Runs body in a child process killed by SIGALRM after seconds.
inline ChildRun runInChild(unsigned seconds, const std::function<QByteArray()>& body)
{
    ChildRun run;
    // A forked child has only the forking thread; the pool must not believe
    // it has idle threads waiting for work.
    QThreadPool::globalInstance()->waitForDone();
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
