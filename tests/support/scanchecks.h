#pragma once

// What tests of veska-cli scan read back and how they run it under limits: the
// counts line, the stored rows as `veska-cli status` lists them, the
// database's own integrity check, and runs as an unprivileged user or with a
// cap on the size of the files the program may write. POSIX only.

#include "processrun.h"

#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

// One line of `veska-cli status`.
struct StatusRow
{
    QString status;
    QByteArray digest;
    QByteArray previous;
    QString path;
};

// The counts line of a scan ("New: 1, Match: 2, ..."), by word; empty when the
// output has none.
inline QMap<QString, int> summaryCounts(const QByteArray& out)
{
    static const QRegularExpression line(
        QStringLiteral("^New: \\d+, Match: \\d+, Changed: \\d+, Altered: \\d+, Renamed: \\d+, "
                       "Deleted: \\d+, Unreadable: \\d+, Skipped: \\d+, Excluded: \\d+$"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression pair(QStringLiteral("(\\w+): (\\d+)"));
    QMap<QString, int> counts;
    const QRegularExpressionMatch found = line.match(QString::fromUtf8(out));
    if (!found.hasMatch())
        return counts;
    for (auto it = pair.globalMatch(found.captured(0)); it.hasNext();) {
        const QRegularExpressionMatch one = it.next();
        counts.insert(one.captured(1), one.captured(2).toInt());
    }
    return counts;
}

#ifdef VESKA_CLI_PATH
// The stored rows as `veska-cli status` lists them (all statuses, or those in
// words). ok is false when the command failed or printed a line of another shape.
inline QList<StatusRow> statusRows(const QString& db, bool* ok, const QString& words = QString())
{
    QStringList arguments{QStringLiteral("status"), QStringLiteral("--db"), db};
    if (!words.isEmpty())
        arguments << QStringLiteral("--status") << words;
    const ProcessRun run = runCli(arguments);
    QList<StatusRow> rows;
    *ok = run.exitCode == 0;
    for (const QByteArray& line : run.out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 4) {
            *ok = false;
            continue;
        }
        rows.append({QString::fromUtf8(fields[0]), fields[1], fields[2], QString::fromUtf8(fields[3])});
    }
    return rows;
}
#endif

// PRAGMA integrity_check's first line ("ok" when sound). Opened for writing, as
// the next program to use the database would: a journal left by a killed
// writer is rolled back first.
inline QString integrityCheck(const QString& dbPath)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    sqlite3_busy_timeout(db, 10000);
    QString verdict = QStringLiteral("no answer");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    else
        verdict = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return verdict;
}

// One number the database answers (a count), read-only; -1 when it cannot:
// no file yet, no such table, or a lock held past the timeout.
inline qint64 queryNumber(const QString& dbPath, const char* sql)
{
    sqlite3* db = nullptr;
    qint64 value = -1;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

// The user and group an unprivileged run takes when the test runs as root:
// nobody, who owns nothing here.
constexpr uid_t unprivilegedId = 65534;

// Called in the child between fork and exec: as root, become nobody, so that
// file modes stop the program as they stop any user. A child that cannot drop
// its privileges ends with 126 rather than run with them.
inline void becomeUnprivileged()
{
    if (::geteuid() != 0)
        return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedId) != 0 || ::setuid(unprivilegedId) != 0)
        ::_exit(126);
}

// Makes this whole process (every thread: the C library passes the change on)
// act as nobody while it exists, when it runs as root, for a test that drives
// a scan in-process and needs file modes to stop it as they stop any user.
// The real and saved ids stay root's, so that the destructor can take them back.
class UnprivilegedScope
{
public:
    UnprivilegedScope()
    {
        if (::geteuid() != 0)
            return;
        dropped = ::setegid(unprivilegedId) == 0 && ::seteuid(unprivilegedId) == 0;
        if (!dropped)
            regain();
    }
    ~UnprivilegedScope()
    {
        if (dropped)
            regain();
    }
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;
    // False only when the test ran as root and could not give it up.
    bool holds() const { return dropped || ::geteuid() != 0; }

private:
    // A test that cannot take root's ids back would go on as someone else.
    static void regain()
    {
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            std::abort();
    }

    bool dropped = false;
};

// A child setup that caps the size of any file the program writes. SIGXFSZ is
// ignored, so that a write past the cap fails with EFBIG instead of killing.
inline std::function<void()> fileSizeLimit(rlim_t bytes)
{
    return [bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
    };
}

// Gives the tree under root to the unprivileged user, so that it can create a
// database there and read what a test leaves readable. Nothing to do unless root.
inline bool giveToUnprivilegedUser(const QString& root)
{
    if (::geteuid() != 0)
        return true;
    bool ok = ::lchown(QFile::encodeName(root).constData(), unprivilegedId, unprivilegedId) == 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), unprivilegedId, unprivilegedId) == 0 && ok;
    return ok;
}

#ifdef VESKA_CLI_PATH
// Runs the built veska-cli with childSetup run in the child before exec.
inline ProcessRun runCliWith(const QStringList& arguments, const std::function<void()>& childSetup,
                             const QString& workingDirectory = QString())
{
    QProcess process;
    process.setChildProcessModifier(childSetup);
    return runProcess(process, QStringLiteral(VESKA_CLI_PATH), arguments, workingDirectory);
}

// Why unprivileged runs cannot show anything here (empty when they can): the
// child must run, read a readable file and be refused an unreadable one.
inline QString unprivilegedRunsUnavailable(const QString& probe)
{
    QFile::setPermissions(probe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                     QFileDevice::ReadOther);
    const ProcessRun readable = runCliWith({QStringLiteral("hash"), probe}, becomeUnprivileged);
    if (readable.exitCode != 0)
        return QStringLiteral("veska-cli cannot run as an unprivileged user (exit %1)").arg(readable.exitCode);
    QFile::setPermissions(probe, QFileDevice::Permissions());
    const ProcessRun refused = runCliWith({QStringLiteral("hash"), probe}, becomeUnprivileged);
    QFile::setPermissions(probe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                     QFileDevice::ReadOther);
    if (refused.exitCode == 0)
        return QStringLiteral("file modes do not stop this user from reading");
    return QString();
}
#endif
