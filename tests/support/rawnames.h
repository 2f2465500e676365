#pragma once

// File names that are bytes, not text, for tests. POSIX only.
//
// Running a program with arguments that are bytes. QProcess encodes
// each QString argument as UTF-8 and turns what it cannot encode (a lone
// surrogate) into U+FFFD, so a file name that is not valid UTF-8 cannot be
// passed through it. Here the shell builds each argument from octal escapes
// with printf, byte for byte, and then runs the program. An argument cannot
// hold a NUL byte, as in any argv.

#include "processrun.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <ftw.h>

// Runs program with arguments as the exact bytes given.
inline ProcessRun runProgramWithBytes(const QString& program, const QList<QByteArray>& arguments,
                                      const QString& workingDirectory = QString())
{
    QByteArray script = "program=$0\nset --\n";
    for (const QByteArray& argument : arguments) {
        QByteArray octal;
        for (const char c : argument)
            octal += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        // The trailing "x" keeps command substitution from dropping final line feeds.
        script += "a=$(printf '" + octal + "'; printf x); set -- \"$@\" \"${a%x}\"\n";
    }
    script += "exec \"$program\" \"$@\"\n";
    return runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(script), program},
                      workingDirectory);
}

#ifdef VESKA_CLI_PATH
// Runs the built veska-cli with arguments as the exact bytes given.
inline ProcessRun runCliWithBytes(const QList<QByteArray>& arguments, const QString& workingDirectory = QString())
{
    return runProgramWithBytes(QStringLiteral(VESKA_CLI_PATH), arguments, workingDirectory);
}
#endif

// Empties directory by the bytes of its names (links are removed, not
// followed). QTemporaryDir removes a tree through QString names, which cannot
// name a file that is not UTF-8: call this before such a tree goes.
inline void removeContents(const QByteArray& directory)
{
    const auto remove = [](const char* path, const struct stat*, int, FTW* position) {
        return position->level == 0 ? 0 : std::remove(path);
    };
    ::nftw(directory.constData(), remove, 16, FTW_DEPTH | FTW_PHYS);
}
