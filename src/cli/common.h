#pragma once

#include "fileinfo/filename.h"

#include <QCommandLineParser>
#include <QString>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class DataModel;

// The --db option every store command shares ("veska.db" in the working directory
// by default, or a server's URI), and --host, which picks a host on a server.
void addDatabaseOption(QCommandLineParser& parser);
// A store name as messages show it: a server URI without its password, escaped as a path.
std::string shownStoreName(const std::string& name, bool* escaped = nullptr);

// Parses arguments for one command (with --help). Answers -1 to go on, or the
// exit code to leave with (help shown, or bad usage reported on stderr).
int parseArguments(QCommandLineParser& parser, const QString& command, const QStringList& arguments);

enum class StoreAccess { ReadExisting, Write };

// Opens the store named by --db. On failure prints a clear error naming the file
// and answers null: a missing file is refused when only reading, a file that is
// not a database or cannot be written (for Write) is refused. ReadExisting opens
// read-only and never writes to the file.
// stop: set from a signal handler to end the wait for a server (none by default).
std::unique_ptr<DataModel> openStore(const QCommandLineParser& parser, StoreAccess access,
                                     const std::atomic<bool>* stop = nullptr);

std::string toUtf8(const QString& text);
QString fromUtf8(const std::string& text);
int usageError(const QString& message);
// Reports a failed read of the store (a corrupt page, a lock held too long) and
// answers the exit code: a listing cut short must never pass for a whole one.
int readError(const DataModel& store);
// Flushes standard output and error and answers whether anything written to
// them was lost (a full disk, a closed descriptor); says so on standard error
// once, when it still can. A listing cut short must never end as if it were whole.
bool standardOutputFailed();

// A listing written as it is read, so that a million rows need the memory of
// one. It goes to a spool file first: a read error part-way must leave nothing
// on standard output that a script could take for the whole listing. Without a
// spool file it goes straight out.
class SpooledOutput
{
public:
    SpooledOutput();
    ~SpooledOutput();
    SpooledOutput(const SpooledOutput&) = delete;
    SpooledOutput& operator=(const SpooledOutput&) = delete;

    std::FILE* out() const { return stream; }
    // Hands what was written to standard output; false when the spool could not
    // be written or read back.
    bool finish();

private:
    std::FILE* spool;
    std::FILE* stream;
};

// Names in text output: displayPath, unescapePath, lineMark (fileinfo/filename.h).

// Command-line arguments without loss. An argument is decoded as UTF-8, and
// each byte of an invalid sequence becomes the lone surrogate U+DC00 + byte
// (Python's "surrogateescape"); toNativeBytes gives back the very bytes, so a
// name that is not valid UTF-8 still reaches the file system and the store.
QString fromNativeBytes(const std::string& bytes);
std::string toNativeBytes(const QString& text);

// The absolute form of a path as scans store it: the working directory before a
// relative one, "." and repeated slashes dropped, and each ".." taken on disk
// as the kernel takes it (by the text only where the path up to it does not
// exist); the name after the last ".." is kept, a link or not.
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
