// veska-cli scan run by root over a directory that an unprivileged user owns:
// what that user does to stored files between two scans is reported, never
// left as it was. A stored file replaced by anything that is not a regular
// file is "Deleted" (the journal names what stands there now); a move counts
// once, as Renamed; a moved hard link takes the record that vanished in this
// scan; a changed file's record takes the file's new times. POSIX and root only.

#include "childrun.h"
#include "digests.h"
#include "processrun.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {

enum class Replacement {
    Removed,
    Directory,
    Fifo,
    Socket,
    LinkToDevNull,
    LinkToEmptyDirectory,
    LinkToItself,
    LinkLoop,
    DanglingLink,
    LinkToProcFile
};

// A history line's fields: time, action, digest, previous digest, path,
// previous path, detail.
QList<QList<QByteArray>> historyOf(const QString& db, const QString& path)
{
    const ProcessRun run = runCli({QStringLiteral("history"), QStringLiteral("--db"), db, path});
    QList<QList<QByteArray>> entries;
    if (run.exitCode != 0)
        return entries;
    for (const QByteArray& line : run.out.split('\n')) {
        if (!line.isEmpty())
            entries.append(line.split('\t'));
    }
    return entries;
}

// The value of one property as `veska-cli details` prints it ("Key: value").
QByteArray detailOf(const QString& db, const QString& path, const QByteArray& key)
{
    const ProcessRun run = runCli({QStringLiteral("details"), QStringLiteral("--db"), db, path});
    for (const QByteArray& line : run.out.split('\n')) {
        if (line.startsWith(key + ": "))
            return line.mid(key.size() + 2);
    }
    return QByteArray("(no " + key + ")");
}

qint64 lastScanNumber(const QString& db, const char* column)
{
    const QByteArray sql = QByteArray("SELECT ") + column + " FROM scans ORDER BY id DESC LIMIT 1;";
    return queryNumber(db, sql.constData());
}

} // namespace

class TestRootDeleted : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replacedEntryIsDeleted_data();
    void replacedEntryIsDeleted();
    void moveCountsOnce_data();
    void moveCountsOnce();
    void movedHardLinkTakesTheRecordThatJustVanished();
    void changedFileRecordIsRefreshed();

private:
    // The tree: a directory r that nobody owns (0755, no sticky bit), the
    // database in a directory only root may enter.
    bool prepare(const QMap<QString, QByteArray>& files);
    // Runs plant as nobody with r as the working directory; empty when it
    // succeeded, else what failed.
    QString asNobody(const std::function<const char*()>& plant);
    ProcessRun scan() const { return runCli({QStringLiteral("scan"), QStringLiteral("--db"), db, root}); }

    std::unique_ptr<TempTree> tree;
    QString root;
    QString db;
};

void TestRootDeleted::init()
{
    if (::geteuid() != 0)
        QSKIP("runs the scan as root against what an unprivileged user plants: needs root");
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    root = tree->path(QStringLiteral("r"));
    db = tree->path(QStringLiteral("db/veska.db"));
}

void TestRootDeleted::cleanup()
{
    tree.reset();
}

bool TestRootDeleted::prepare(const QMap<QString, QByteArray>& files)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (tree->writeFile(QStringLiteral("r/") + it.key(), it.value()).isEmpty())
            return false;
    }
    if (tree->makeDir(QStringLiteral("db")).isEmpty() || tree->makeDir(QStringLiteral("r")).isEmpty())
        return false;
    // nobody passes through the tree's root but may neither list nor write it;
    // the database's directory is root's alone.
    return ::chmod(QFile::encodeName(tree->path()).constData(), 0711) == 0 &&
           ::chmod(QFile::encodeName(tree->path(QStringLiteral("db"))).constData(), 0700) == 0 &&
           ::chmod(QFile::encodeName(root).constData(), 0755) == 0 && giveToUnprivilegedUser(root);
}

QString TestRootDeleted::asNobody(const std::function<const char*()>& plant)
{
    const QByteArray directory = QFile::encodeName(root);
    const ChildRun run = runInChild(20, [&]() -> QByteArray {
        becomeUnprivileged();
        if (::getuid() != unprivilegedId)
            return "still privileged";
        if (::chdir(directory.constData()) != 0)
            return QByteArray("chdir: ") + std::strerror(errno);
        if (const char* failed = plant())
            return QByteArray(failed) + ": " + std::strerror(errno);
        return "ok";
    });
    if (!run.ended)
        return run.failure.isEmpty() ? QStringLiteral("the planter did not end") : run.failure;
    return run.answer == "ok" ? QString() : QString::fromUtf8(run.answer);
}

void TestRootDeleted::replacedEntryIsDeleted_data()
{
    QTest::addColumn<int>("replacement");
    QTest::addColumn<QByteArray>("detail"); // what the journal says stands there now
    QTest::newRow("removed") << int(Replacement::Removed) << QByteArray();
    QTest::newRow("a directory") << int(Replacement::Directory) << QByteArray("directory");
    QTest::newRow("a FIFO") << int(Replacement::Fifo) << QByteArray("FIFO");
    QTest::newRow("a socket") << int(Replacement::Socket) << QByteArray("socket");
    QTest::newRow("a link to /dev/null") << int(Replacement::LinkToDevNull) << QByteArray("link to character device");
    QTest::newRow("a link to an empty directory")
        << int(Replacement::LinkToEmptyDirectory) << QByteArray("link to directory");
    QTest::newRow("a link to itself") << int(Replacement::LinkToItself) << QByteArray("link loop");
    QTest::newRow("a link loop of two") << int(Replacement::LinkLoop) << QByteArray("link loop");
    QTest::newRow("a dangling link") << int(Replacement::DanglingLink) << QByteArray("dangling link");
    QTest::newRow("a link to a file of /proc")
        << int(Replacement::LinkToProcFile) << QByteArray("link to a file on pseudo file system proc");
}

void TestRootDeleted::replacedEntryIsDeleted()
{
    QFETCH(int, replacement);
    QFETCH(QByteArray, detail);
    QVERIFY(prepare({{QStringLiteral("victim"), "what root stored"}, {QStringLiteral("other"), "left alone"}}));
    const QString victim = root + QStringLiteral("/victim");
    ProcessRun run = scan();
    QCOMPARE(run.exitCode, 1);

    const QString planted = asNobody([replacement]() -> const char* {
        if (::unlink("victim") != 0)
            return "unlink";
        switch (Replacement(replacement)) {
        case Replacement::Removed:
            return nullptr;
        case Replacement::Directory:
            return ::mkdir("victim", 0755) == 0 ? nullptr : "mkdir";
        case Replacement::Fifo:
            return ::mkfifo("victim", 0644) == 0 ? nullptr : "mkfifo";
        case Replacement::Socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, "victim");
            return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? nullptr : "bind";
        }
        case Replacement::LinkToDevNull:
            return ::symlink("/dev/null", "victim") == 0 ? nullptr : "symlink";
        case Replacement::LinkToEmptyDirectory:
            return ::mkdir("empty", 0755) == 0 && ::symlink("empty", "victim") == 0 ? nullptr : "symlink";
        case Replacement::LinkToItself:
            return ::symlink("victim", "victim") == 0 ? nullptr : "symlink";
        case Replacement::LinkLoop:
            return ::symlink("loop", "victim") == 0 && ::symlink("victim", "loop") == 0 ? nullptr : "symlink";
        case Replacement::DanglingLink:
            return ::symlink("nowhere", "victim") == 0 ? nullptr : "symlink";
        case Replacement::LinkToProcFile:
            return ::symlink("/proc/self/status", "victim") == 0 ? nullptr : "symlink";
        }
        return "no such replacement";
    });
    QVERIFY2(planted.isEmpty(), qPrintable(planted));

    run = scan();
    QCOMPARE(run.exitCode, 2); // newly Deleted, nothing else
    const QMap<QString, int> counts = summaryCounts(run.out);
    QCOMPARE(counts.value(QStringLiteral("Deleted"), -1), 1);
    QCOMPARE(counts.value(QStringLiteral("Match"), -1), 1);
    QCOMPARE(counts.value(QStringLiteral("New"), -1), 0);
    QCOMPARE(lastScanNumber(db, "deleted"), 1);

    bool ok = false;
    const QList<StatusRow> deleted = statusRows(db, &ok, QStringLiteral("Deleted"));
    QVERIFY(ok);
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted.front().path, victim);
    QCOMPARE(deleted.front().digest, sha1Hex("what root stored"));

    const QList<QList<QByteArray>> history = historyOf(db, victim);
    QVERIFY(!history.isEmpty());
    QCOMPARE(history.front().size(), 7);
    QCOMPARE(history.front().at(1), QByteArray("Deleted"));
    QCOMPARE(history.front().at(6), detail);

    // Reported once: the next scan finds nothing new to say of it.
    run = scan();
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("Deleted"), -1), 0);
}

void TestRootDeleted::moveCountsOnce_data()
{
    QTest::addColumn<int>("files"); // in the directory moved; 0: one file renamed
    QTest::newRow("a file renamed") << 0;
    QTest::newRow("a directory of 300 files renamed") << 300;
}

void TestRootDeleted::moveCountsOnce()
{
    QFETCH(int, files);
    QMap<QString, QByteArray> contents{{QStringLiteral("stays"), "stays"}};
    if (files == 0) {
        contents.insert(QStringLiteral("a"), "the file that moves");
    } else {
        for (int i = 0; i < files; ++i)
            contents.insert(QStringLiteral("dir/f%1").arg(i), "file " + QByteArray::number(i));
    }
    QVERIFY(prepare(contents));
    ProcessRun run = scan();
    QCOMPARE(run.exitCode, 1);

    const QString planted = asNobody([files]() -> const char* {
        return ::rename(files == 0 ? "a" : "dir", files == 0 ? "a-moved" : "dir-moved") == 0 ? nullptr : "rename";
    });
    QVERIFY2(planted.isEmpty(), qPrintable(planted));

    run = scan();
    const int moved = files == 0 ? 1 : files;
    QCOMPARE(run.exitCode, 8); // Renamed only
    QVERIFY2(run.out.contains(QStringLiteral("Renamed: %1, Deleted: 0").arg(moved).toUtf8()), run.out.constData());
    const QMap<QString, int> counts = summaryCounts(run.out);
    QCOMPARE(counts.value(QStringLiteral("New"), -1), 0);
    QCOMPARE(counts.value(QStringLiteral("Match"), -1), 1);
    QCOMPARE(lastScanNumber(db, "deleted"), 0);
    QCOMPARE(lastScanNumber(db, "renamed"), moved);
    bool ok = false;
    QCOMPARE(statusRows(db, &ok, QStringLiteral("Deleted")).size(), 0);
    QVERIFY(ok);

    // The journal is only appended to: the deletion pass's entry stays, and
    // the move's entry says that it supersedes it.
    const QString from = root + (files == 0 ? QStringLiteral("/a") : QStringLiteral("/dir/f0"));
    const QString to = root + (files == 0 ? QStringLiteral("/a-moved") : QStringLiteral("/dir-moved/f0"));
    const QList<QList<QByteArray>> history = historyOf(db, to);
    QVERIFY(!history.isEmpty());
    QCOMPARE(history.front().at(1), QByteArray("Renamed"));
    QCOMPARE(history.front().at(5), QFile::encodeName(from));
    QCOMPARE(history.front().at(6), QByteArray("supersedes the Deleted entry of this scan"));
    QByteArrayList actionsAtFrom;
    for (const QList<QByteArray>& entry : historyOf(db, from))
        actionsAtFrom.append(entry.at(1));
    QCOMPARE(actionsAtFrom, (QByteArrayList{"Renamed", "Deleted", "New"}));
}

void TestRootDeleted::movedHardLinkTakesTheRecordThatJustVanished()
{
    // Two names of one file: old/x and live/y. x goes first; later y moves to
    // new/x. Its record is y's, which vanished in that very scan, not the
    // record of x that an earlier scan marked, though x shares its file name.
    QVERIFY(prepare({{QStringLiteral("old/x"), "one file, two names"}, {QStringLiteral("stays"), "stays"}}));
    QVERIFY(tree->makeDir(QStringLiteral("r/live")).size() > 0);
    QVERIFY(::link(QFile::encodeName(root + QStringLiteral("/old/x")).constData(),
                   QFile::encodeName(root + QStringLiteral("/live/y")).constData()) == 0);
    QVERIFY(giveToUnprivilegedUser(root));
    ProcessRun run = scan();
    QCOMPARE(run.exitCode, 1);

    QString planted = asNobody([]() -> const char* { return ::unlink("old/x") == 0 ? nullptr : "unlink"; });
    QVERIFY2(planted.isEmpty(), qPrintable(planted));
    run = scan();
    QCOMPARE(run.exitCode, 2);

    planted = asNobody([]() -> const char* {
        return ::mkdir("new", 0755) == 0 && ::rename("live/y", "new/x") == 0 ? nullptr : "rename";
    });
    QVERIFY2(planted.isEmpty(), qPrintable(planted));
    run = scan();
    QCOMPARE(run.exitCode, 8);
    QVERIFY2(run.out.contains("Renamed: 1, Deleted: 0"), run.out.constData());

    const QList<QList<QByteArray>> history = historyOf(db, root + QStringLiteral("/new/x"));
    QVERIFY(!history.isEmpty());
    QCOMPARE(history.front().at(1), QByteArray("Renamed"));
    QCOMPARE(history.front().at(5), QFile::encodeName(root + QStringLiteral("/live/y")));
    bool ok = false;
    const QList<StatusRow> deleted = statusRows(db, &ok, QStringLiteral("Deleted"));
    QVERIFY(ok);
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted.front().path, root + QStringLiteral("/old/x"));
}

void TestRootDeleted::changedFileRecordIsRefreshed()
{
    QVERIFY(prepare({{QStringLiteral("f"), "first content"}}));
    const QByteArray file = QFile::encodeName(root + QStringLiteral("/f"));
    const QString path = root + QStringLiteral("/f");
    const time_t first = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC).toSecsSinceEpoch();
    const time_t second = QDateTime(QDate(2020, 6, 15), QTime(12, 0, 0), Qt::UTC).toSecsSinceEpoch();
    const struct timespec firstTimes[2] = {{first, 0}, {first, 0}};
    QVERIFY(::utimensat(AT_FDCWD, file.constData(), firstTimes, 0) == 0);
    ProcessRun run = scan();
    QCOMPARE(run.exitCode, 1);
    const auto shown = [](time_t seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("d MMMM yyyy hh:mm:ss")).toUtf8();
    };
    QCOMPARE(detailOf(db, path, "LastUpdateTime"), shown(first));

    const QString planted = asNobody([second]() -> const char* {
        const int fd = ::open("f", O_WRONLY | O_TRUNC);
        const char content[] = "second content, longer";
        if (fd < 0 || ::write(fd, content, sizeof content - 1) != ssize_t(sizeof content - 1) || ::close(fd) != 0)
            return "write";
        const struct timespec times[2] = {{second, 0}, {second, 0}};
        return ::utimensat(AT_FDCWD, "f", times, 0) == 0 ? nullptr : "utimensat";
    });
    QVERIFY2(planted.isEmpty(), qPrintable(planted));

    run = scan();
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(detailOf(db, path, "Status"), QByteArray("Changed"));
    QCOMPARE(detailOf(db, path, "FileHash"), sha1Hex("second content, longer"));
    QCOMPARE(detailOf(db, path, "PreviousHash"), sha1Hex("first content"));
    QCOMPARE(detailOf(db, path, "LastUpdateTime"), shown(second));
}

QTEST_GUILESS_MAIN(TestRootDeleted)
#include "tst_rootdeleted.moc"
