#pragma once

#include <QCommandLineParser>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>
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

// Names in text output. A file name is bytes: anything but '/' and NUL, valid
// UTF-8 or not. Text output shows it in one reversible escape form, in the
// habit of sha1sum: "\\" for a backslash; "\t", "\n", "\r"; "\xHH" (two
// lower-case hex digits) for every other control byte (0x00-0x1F, 0x7F), for
// each byte of a C1 control (U+0080-U+009F, encoded C2 80-C2 9F) and for every
// byte that is not part of valid UTF-8. Printable UTF-8 passes unchanged. So no
// name can break a line, add a column or drive the terminal, and a line that
// holds an escaped name starts with a backslash (lineMark).
//
// Sets *escaped when the name needed escaping; never clears it, so that one
// flag can gather the names of a line.
std::string displayPath(const std::string& path, bool* escaped = nullptr);
// The bytes of a name shown by displayPath; nullopt for text that is not of
// that form (a lone backslash at the end, an unknown escape, \x without two
// hex digits).
std::optional<std::string> unescapePath(const std::string& text);
// What a line starts with: a backslash when it holds an escaped name.
inline const char* lineMark(bool escaped)
{
    return escaped ? "\\" : "";
}
bool isValidUtf8(const std::string& text);

// Command-line arguments without loss. An argument is decoded as UTF-8, and
// each byte of an invalid sequence becomes the lone surrogate U+DC00 + byte
// (Python's "surrogateescape"); toNativeBytes gives back the very bytes, so a
// name that is not valid UTF-8 still reaches the file system and the store.
QString fromNativeBytes(const std::string& bytes);
std::string toNativeBytes(const QString& text);

// The absolute form of a path as scans store it: the working directory before a
// relative one, then "." and ".." resolved and repeated slashes dropped, all on
// the bytes (no link is followed).
std::string absolutePath(const std::string& path);
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);

// text (valid UTF-8) as a JSON string, quotes included; control characters,
// DEL and the C1 controls escaped as JSON \u escapes.
void writeJsonString(std::FILE* out, const std::string& text);
// One member of a JSON object, preceded by ", " unless first. A value that is
// not valid UTF-8 is written in the escape form of displayPath and followed by
// the member "<key>Escaped": true, so the output stays valid UTF-8.
void writeJsonMember(std::FILE* out, const char* key, const std::string& value, bool first = false);
