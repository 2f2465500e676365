#pragma once

// Running part of a test behind a pseudo-terminal, as a person at a terminal
// would: the child's controlling terminal is the pty's slave, so /dev/tty is it,
// and the test answers each prompt it shows. POSIX only.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

struct PtyRun
{
    QString failure;          // empty when the dialogue went as scripted and the child ended
    QByteArray screen;        // all the child wrote to the terminal
    int exitCode = -1;        // when it exited
    int signal = 0;           // when a signal ended it
    QList<bool> echoAtPrompt; // for each prompt answered: whether the terminal echoed then
    bool echoAtEnd = false;   // whether the terminal echoes once the child is gone
};

// One step of the dialogue: wait for prompt to show, then type answer.
using PtyStep = QPair<QByteArray, QByteArray>;

// Runs child (which answers the exit code) in a forked process on a new
// pseudo-terminal, playing the steps in order; a child that does not end
// within seconds is killed and the run fails.
inline PtyRun runOnTerminal(const std::function<int()>& child, const QList<PtyStep>& steps, int seconds = 60)
{
    PtyRun run;
    // A forked child has only the forking thread.
    QThreadPool::globalInstance()->waitForDone();
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        run.failure = QStringLiteral("forkpty failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return run;
    }
    if (pid == 0) {
        const int code = child();
        // No exit handlers: the child must not flush what the parent buffered.
        ::_exit(code);
    }

    timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const auto msLeft = [&]() {
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        return static_cast<int>(seconds * 1000LL - spent);
    };
    qsizetype searchFrom = 0;
    int step = 0;
    bool ended = false;
    while (!ended) {
        // Answer every prompt already shown.
        while (step < steps.size()) {
            const qsizetype found = run.screen.indexOf(steps[step].first, searchFrom);
            if (found < 0)
                break;
            searchFrom = found + steps[step].first.size();
            termios mode;
            run.echoAtPrompt.append(::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) != 0);
            const QByteArray& answer = steps[step].second;
            if (::write(master, answer.constData(), std::size_t(answer.size())) != answer.size())
                run.failure = QStringLiteral("could not type answer %1").arg(step + 1);
            ++step;
        }
        const int left = msLeft();
        if (left <= 0) {
            run.failure = QStringLiteral("the child did not end within %1 s (answered %2 of %3 prompts); screen: %4")
                              .arg(seconds)
                              .arg(step)
                              .arg(steps.size())
                              .arg(QString::fromUtf8(run.screen));
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd watch{master, POLLIN, 0};
        const int ready = ::poll(&watch, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(master, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) // EIO: the slave's last holder closed it
            ended = true;
        else
            run.screen.append(chunk, got);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    termios mode;
    run.echoAtEnd = ::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    ::close(master);
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    if (run.failure.isEmpty() && step < steps.size())
        run.failure = QStringLiteral("the child ended after %1 of %2 prompts; screen: %3")
                          .arg(step)
                          .arg(steps.size())
                          .arg(QString::fromUtf8(run.screen));
    return run;
}
