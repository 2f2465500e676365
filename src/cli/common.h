#pragma once

#include <QCommandLineParser>
#include <QString>

#include <cstdio>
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
// not a database or cannot be written (for Write) is refused. ReadExisting opens
// read-only and never writes to the file.
std::unique_ptr<DataModel> openStore(const QCommandLineParser& parser, StoreAccess access);

std::string toUtf8(const QString& text);
QString fromUtf8(const std::string& text);
int usageError(const QString& message);
// Reports a failed read of the store (a corrupt page, a lock held too long) and
// answers the exit code: a listing cut short must never pass for a whole one.
int readError(const DataModel& store);

// A stored or scanned path as one line of output may show it: control bytes and
// the backslash as \xHH, so that no name can break a line or drive the terminal.
std::string displayPath(const std::string& path);

// text as a JSON string, quotes included; control characters escaped.
void writeJsonString(std::FILE* out, const std::string& text);
