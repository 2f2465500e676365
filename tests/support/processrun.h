#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a program run by a test left behind. exitCode stays -1 when the program
// did not finish in time or crashed.
struct ProcessRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts an already configured process and waits for its end.
inline ProcessRun runProcess(QProcess& process, const QString& program, const QStringList& arguments,
                             const QString& workingDirectory = QString())
{
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    ProcessRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs program to its end. An empty environment means the test's own.
inline ProcessRun runProgram(const QString& program, const QStringList& arguments,
                             const QString& workingDirectory = QString(),
                             const QProcessEnvironment& environment = QProcessEnvironment())
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    return runProcess(process, program, arguments, workingDirectory);
}

#ifdef VESKA_CLI_PATH
// Runs the built veska-cli.
inline ProcessRun runCli(const QStringList& arguments, const QString& workingDirectory = QString(),
                         const QProcessEnvironment& environment = QProcessEnvironment())
{
    return runProgram(QStringLiteral(VESKA_CLI_PATH), arguments, workingDirectory, environment);
}
#endif
