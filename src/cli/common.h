#pragma once

#include <QCommandLineParser>
#include <QString>

#include <memory>
#include <string>

class DataModel;

// The --db option every store command shares; "veska.db" in the working directory by default.
void addDatabaseOption(QCommandLineParser& parser);

// Parses arguments for one command (with --help). Answers -1 to go on, or the
// exit code to leave with (help shown, or bad usage reported on stderr).
int parseArguments(QCommandLineParser& parser, const QString& command, const QStringList& arguments);

enum class StoreAccess { ReadExisting, Write };

// Opens the store named by --db. On failure prints a clear error naming the file
// and answers null: a missing file is refused when only reading, a file that is
// not a database or cannot be written (for Write) is refused.
std::unique_ptr<DataModel> openStore(const QCommandLineParser& parser, StoreAccess access);

std::string toUtf8(const QString& text);
QString fromUtf8(const std::string& text);
int usageError(const QString& message);
