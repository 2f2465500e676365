// veska-cli scan run by root over a tree that an unprivileged user (nobody)
// controls: what the user plants there must not make root's scan write through
// a link, wander out of the tree, read a pseudo file, scan the tool's own
// files, or resolve a root by its text. Needs root; skipped otherwise.

#include "processrun.h"
#include "scanchecks.h"
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray secretContent = "root's own secret, never to be overwritten\n";

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

// Runs a shell script as nobody, to its end; true when it succeeded.
bool asUser(const QString& script, const QString& workingDirectory)
{
    QProcess process;
    process.setChildProcessModifier(becomeUnprivileged);
    const ProcessRun run =
        runProcess(process, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, workingDirectory);
    if (run.exitCode != 0)
        qWarning("planting failed (%d): %s", run.exitCode, run.err.constData());
    return run.exitCode == 0;
}

// A process of nobody's that plants links to the victim at manifest draft
// names as fast as it can while the scan runs: at names it guesses, and in
// place of every draft it sees in the directory. Killed by the destructor.
class Planter
{
public:
    Planter(const QByteArray& directory, const QByteArray& victim)
    {
        // Everything the child needs is made before the fork: it only calls the system.
        const QByteArray prefix = directory + "/.voscan.txt.";
        child = ::fork();
        if (child != 0)
            return;
        becomeUnprivileged();
        char path[4096];
        unsigned long long guess = 0;
        for (;;) {
            if (DIR* dir = ::opendir(directory.constData())) {
                while (const dirent* entry = ::readdir(dir)) {
                    if (std::strncmp(entry->d_name, ".voscan.txt.", 12) != 0 || entry->d_type == DT_LNK)
                        continue;
                    std::snprintf(path, sizeof path, "%s/%s", directory.constData(), entry->d_name);
                    ::unlink(path);
                    // The race may be lost: a failure is only a missed attempt.
                    [[maybe_unused]] const int planted = ::symlink(victim.constData(), path);
                }
                ::closedir(dir);
            }
            // Guesses, removed again so that the directory does not fill with them.
            std::snprintf(path, sizeof path, "%s%016llx", prefix.constData(), ++guess);
            [[maybe_unused]] const int planted = ::symlink(victim.constData(), path);
            std::snprintf(path, sizeof path, "%s%016llx", prefix.constData(), guess - 1);
            ::unlink(path);
        }
    }
    ~Planter()
    {
        if (child > 0) {
            ::kill(child, SIGKILL);
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Planter(const Planter&) = delete;
    Planter& operator=(const Planter&) = delete;
    bool started() const { return child > 0; }

private:
    pid_t child = -1;
};

// The tree of the test: a user's directory (nobody's, 0755) and, beside it,
// root's own files: the database in a directory only root may enter, and a
// secret file only root may read.
struct Fixture
{
    TempTree tree;
    QString user;   // nobody's tree, scanned
    QString db;     // the database
    QString secret; // the victim: root's, 0600

    bool make()
    {
        if (!tree.isValid() || ::chmod(bytes(tree.path()).constData(), 0755) != 0)
            return false;
        user = tree.makeDir(QStringLiteral("user"));
        const QString dbDir = tree.makeDir(QStringLiteral("db"));
        db = dbDir + QStringLiteral("/veska.db");
        secret = tree.writeFile(QStringLiteral("secret"), secretContent);
        return !user.isEmpty() && !dbDir.isEmpty() && !secret.isEmpty() &&
               ::chmod(bytes(dbDir).constData(), 0700) == 0 && ::chmod(bytes(secret).constData(), 0600) == 0 &&
               ::chown(bytes(user).constData(), unprivilegedId, unprivilegedId) == 0 &&
               ::chmod(bytes(user).constData(), 0755) == 0;
    }

    ProcessRun scan(const QStringList& options, const QStringList& roots, const QString& workingDirectory = QString())
    {
        QStringList arguments{QStringLiteral("scan"), QStringLiteral("--db"), db, QStringLiteral("--verbose")};
        return runCli(arguments + options + roots, workingDirectory);
    }

    QStringList storedPaths()
    {
        bool ok = false;
        QStringList paths;
        for (const StatusRow& row : statusRows(db, &ok))
            paths.append(row.path);
        if (!ok)
            paths.append(QStringLiteral("<status failed>"));
        paths.sort();
        return paths;
    }
};

#define MAKE_FIXTURE(f)                                                                                                \
    if (::geteuid() != 0)                                                                                              \
        QSKIP("the cases are what root's scan does over a user's tree: run as root");                                  \
    Fixture f;                                                                                                         \
    QVERIFY(f.make())

bool skippedLine(const QByteArray& err, const QString& path, const char* reason)
{
    return err.contains("veska-cli: skipped " + bytes(path) + ": " + reason + "\n");
}

} // namespace

class TestRootWalk : public QObject
{
    Q_OBJECT

private slots:
    void manifestNeverWrittenThroughALink_data();
    void manifestNeverWrittenThroughALink();
    void walkStaysInTheTree_data();
    void walkStaysInTheTree();
    void pseudoFilesAreNotRead_data();
    void pseudoFilesAreNotRead();
    void ownFilesAreNotScanned_data();
    void ownFilesAreNotScanned();
    void rootsResolvedOnDisk_data();
    void rootsResolvedOnDisk();
    void oneFileSystem_data();
    void oneFileSystem();
    void manifestNotWrittenKeepsChangeBits_data();
    void manifestNotWrittenKeepsChangeBits();
};

void TestRootWalk::manifestNeverWrittenThroughALink_data()
{
    QTest::addColumn<QString>("plant"); // a script nobody runs in the tree before the scan; %1 is the victim
    QTest::addColumn<bool>("racing");   // a planter runs beside the scan
    QTest::addColumn<bool>("manifestKept");

    // The draft names of earlier versions were the pid: every one the scan may get.
    QTest::newRow("links at every pid-numbered draft name")
        << QStringLiteral("p=$$; i=0; while [ $i -lt 2000 ]; do ln -s %1 .voscan.txt.$((p + i)); i=$((i + 1)); done")
        << false << true;
    QTest::newRow("the manifest's own name a link to the victim")
        << QStringLiteral("ln -s %1 voscan.txt") << false << true;
    QTest::newRow("the manifest's own name a hard link to the victim")
        << QStringLiteral("ln %1 voscan.txt || true") << false << true;
    // Whether the planter wins a race for the name or not, the victim stays:
    // the draft is written through the descriptor that created it.
    QTest::newRow("a planter replacing drafts and guessing names while the scan runs") << QString() << true << false;
}

void TestRootWalk::manifestNeverWrittenThroughALink()
{
    QFETCH(QString, plant);
    QFETCH(bool, racing);
    QFETCH(bool, manifestKept);
    MAKE_FIXTURE(f);
    // Enough files that the draft lives for a while.
    QVERIFY(asUser(QStringLiteral("i=0; while [ $i -lt 3000 ]; do echo $i > f$i; i=$((i + 1)); done"), f.user));
    if (!plant.isEmpty())
        QVERIFY(asUser(plant.arg(f.secret), f.user));
    struct stat before;
    QVERIFY(::stat(bytes(f.secret).constData(), &before) == 0);

    std::unique_ptr<Planter> planter;
    if (racing) {
        planter = std::make_unique<Planter>(bytes(f.user), bytes(f.secret));
        QVERIFY(planter->started());
    }
    const ProcessRun run = f.scan({QStringLiteral("--write-hash-files")}, {f.user});
    planter.reset();
    QVERIFY2(run.exitCode == 1 || run.exitCode == 33, run.err.constData());

    // The victim: its content, mode and owner as they were.
    QCOMPARE(fileContent(f.secret), secretContent);
    struct stat after;
    QVERIFY(::stat(bytes(f.secret).constData(), &after) == 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    if (manifestKept) {
        QCOMPARE(run.exitCode, 1);
        const QString manifest = f.user + QStringLiteral("/voscan.txt");
        struct stat state;
        QVERIFY(::lstat(bytes(manifest).constData(), &state) == 0);
        QVERIFY(S_ISREG(state.st_mode));
        QCOMPARE(state.st_mode & 07777, mode_t(0600));
        QCOMPARE(state.st_uid, uid_t(0));
        QCOMPARE(state.st_nlink, nlink_t(1));
        QVERIFY(fileContent(manifest).startsWith("#vOSScan master for: " + bytes(f.user) + "\n"));
        // Every file of the tree has its line (a link planted as voscan.txt is
        // one more file, read as what it names, in a manifest only root can read).
        int fileLines = 0;
        for (const QByteArray& line : fileContent(manifest).split('\n'))
            fileLines += line.size() > 44 && line.mid(40, 4) == " 0 f" ? 1 : 0;
        QCOMPARE(fileLines, 3000);
    }
    // No draft of root's is left behind.
    QDir dir(f.user);
    for (const QFileInfo& entry :
         dir.entryInfoList({QStringLiteral(".voscan.txt.*")}, QDir::Files | QDir::Hidden | QDir::System))
        QVERIFY2(entry.isSymLink() || entry.ownerId() == unprivilegedId, qPrintable(entry.filePath()));
}

void TestRootWalk::walkStaysInTheTree_data()
{
    QTest::addColumn<QStringList>("links"); // "name target", made by nobody in the user's tree
    QTest::newRow("a link to /") << QStringList{QStringLiteral("slash /")};
    QTest::newRow("a link to the parent") << QStringList{QStringLiteral("up ..")};
    QTest::newRow("both, one level down") << QStringList{QStringLiteral("sub/slash /"), QStringLiteral("sub/up ..")};
    QTest::newRow("a link to a directory beside the tree") << QStringList{QStringLiteral("side ../db")};
}

void TestRootWalk::walkStaysInTheTree()
{
    QFETCH(QStringList, links);
    MAKE_FIXTURE(f);
    QString script = QStringLiteral("mkdir sub && echo a > a && echo b > sub/b");
    for (const QString& link : links) {
        const QStringList parts = link.split(QLatin1Char(' '));
        script += QStringLiteral(" && ln -s %1 %2").arg(parts[1], parts[0]);
    }
    QVERIFY(asUser(script, f.user));

    const ProcessRun run = f.scan({}, {f.user});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(f.storedPaths(), (QStringList{f.user + QStringLiteral("/a"), f.user + QStringLiteral("/sub/b")}));
    const QMap<QString, int> counts = summaryCounts(run.out);
    QCOMPARE(counts.value(QStringLiteral("Skipped"), -1), links.size());
    for (const QString& link : links)
        QVERIFY2(skippedLine(run.err, f.user + QLatin1Char('/') + link.section(QLatin1Char(' '), 0, 0),
                             "link to a directory"),
                 run.err.constData());
    // Settled: nothing new the second time.
    QCOMPARE(f.scan({}, {f.user}).exitCode, 0);
}

void TestRootWalk::pseudoFilesAreNotRead_data()
{
    QTest::addColumn<QString>("target");
    // 256 GiB of page table per link, were it read.
    QTest::newRow("/proc/self/pagemap") << QStringLiteral("/proc/self/pagemap");
    QTest::newRow("/proc/self/status, which changes as it is read") << QStringLiteral("/proc/self/status");
    QTest::newRow("/proc/self/mem") << QStringLiteral("/proc/self/mem");
}

void TestRootWalk::pseudoFilesAreNotRead()
{
    QFETCH(QString, target);
    if (!QFileInfo(target).isFile())
        QSKIP("/proc is not mounted here");
    MAKE_FIXTURE(f);
    QVERIFY(asUser(QStringLiteral("echo a > a && ln -s %1 pseudo").arg(target), f.user));

    const ProcessRun run = f.scan({}, {f.user});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(f.storedPaths(), QStringList{f.user + QStringLiteral("/a")});
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("Skipped"), -1), 1);
    QVERIFY2(skippedLine(run.err, f.user + QStringLiteral("/pseudo"), "pseudo file system proc"), run.err.constData());
}

void TestRootWalk::ownFilesAreNotScanned_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("the database's directory") << QStringList{};
    QTest::newRow("the database's directory, with manifests") << QStringList{QStringLiteral("--write-hash-files")};
    QTest::newRow("the database's directory and its parent, with manifests")
        << QStringList{QStringLiteral("--write-hash-files"), QStringLiteral("PARENT")};
}

void TestRootWalk::ownFilesAreNotScanned()
{
    QFETCH(QStringList, options);
    MAKE_FIXTURE(f);
    const QString dbDir = QFileInfo(f.db).absolutePath();
    QVERIFY(!f.tree.writeFile(QStringLiteral("db/kept"), "kept").isEmpty());
    QStringList roots{dbDir};
    if (options.removeAll(QStringLiteral("PARENT")) > 0)
        roots.append(f.tree.path());

    const ProcessRun first = f.scan(options, roots);
    QVERIFY2(first.exitCode == 1, first.err.constData());
    const ProcessRun second = f.scan(options, roots);
    QVERIFY2(second.exitCode == 0, (second.out + second.err).constData());
    const QMap<QString, int> counts = summaryCounts(second.out);
    QCOMPARE(counts.value(QStringLiteral("Changed"), -1), 0);
    QCOMPARE(counts.value(QStringLiteral("New"), -1), 0);
    QCOMPARE(counts.value(QStringLiteral("Skipped"), -1), 0);
    for (const QString& path : f.storedPaths()) {
        const QString name = QFileInfo(path).fileName();
        QVERIFY2(!name.startsWith(QStringLiteral("veska.db")) && !name.contains(QStringLiteral("voscan.txt")),
                 qPrintable(path));
    }
    if (options.contains(QStringLiteral("--write-hash-files"))) {
        struct stat state;
        QVERIFY(::lstat(bytes(dbDir + QStringLiteral("/voscan.txt")).constData(), &state) == 0);
        QCOMPARE(state.st_mode & 07777, mode_t(0600));
    }
}

void TestRootWalk::rootsResolvedOnDisk_data()
{
    QTest::addColumn<QString>("root");         // as given, from the tree's top
    QTest::addColumn<QStringList>("expected"); // stored paths, from the tree's top
    QTest::addColumn<QString>("asked");        // a stored file as `details` is asked for it, spelled the same way
    // lnk leads to user/deep/inner: its ".." is user/deep, not the tree's top.
    QTest::newRow("a link's parent") << QStringLiteral("lnk/..")
                                     << QStringList{QStringLiteral("user/deep/d"), QStringLiteral("user/deep/inner/i")}
                                     << QStringLiteral("lnk/../d");
    QTest::newRow("a link's parent, then down again")
        << QStringLiteral("lnk/../inner") << QStringList{QStringLiteral("user/deep/inner/i")}
        << QStringLiteral("lnk/../inner/i");
    // The name given is kept: existing baselines of /bin stay where they were.
    QTest::newRow("a root that is a link")
        << QStringLiteral("lnk") << QStringList{QStringLiteral("lnk/i")} << QStringLiteral("lnk/i");
    QTest::newRow("a plain '..' in a root")
        << QStringLiteral("user/deep/inner/..")
        << QStringList{QStringLiteral("user/deep/d"), QStringLiteral("user/deep/inner/i")}
        << QStringLiteral("user/deep/inner/../d");
}

void TestRootWalk::rootsResolvedOnDisk()
{
    QFETCH(QString, root);
    QFETCH(QStringList, expected);
    QFETCH(QString, asked);
    MAKE_FIXTURE(f);
    QVERIFY(!f.tree.writeFile(QStringLiteral("top"), "top").isEmpty());
    QVERIFY(asUser(QStringLiteral("mkdir -p deep/inner && echo d > deep/d && echo i > deep/inner/i"), f.user));
    QVERIFY(::symlink("user/deep/inner", bytes(f.tree.path(QStringLiteral("lnk"))).constData()) == 0);

    const ProcessRun run = f.scan({}, {root}, f.tree.path());
    QCOMPARE(run.exitCode, 1);
    QStringList full;
    for (const QString& path : expected)
        full.append(f.tree.path(path));
    QCOMPARE(f.storedPaths(), full);
    // details finds what the scan stored, asked with the same spelling.
    const ProcessRun details = runCli({QStringLiteral("details"), QStringLiteral("--db"), f.db, asked}, f.tree.path());
    QVERIFY2(details.exitCode == 0, (asked.toUtf8() + ": " + details.err).constData());
}

void TestRootWalk::oneFileSystem_data()
{
    QTest::addColumn<bool>("oneFileSystem");
    QTest::newRow("mount points crossed by default") << false;
    QTest::newRow("--one-file-system: skipped and named") << true;
}

void TestRootWalk::oneFileSystem()
{
    QFETCH(bool, oneFileSystem);
    MAKE_FIXTURE(f);
    QVERIFY(!f.tree.writeFile(QStringLiteral("r/a"), "a").isEmpty());
    const QString mountPoint = f.tree.makeDir(QStringLiteral("r/mnt"));
    QVERIFY(!mountPoint.isEmpty());
    if (::mount("veska-test", bytes(mountPoint).constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP(qPrintable(
            QStringLiteral("a tmpfs cannot be mounted here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{bytes(mountPoint)};
    QVERIFY(!f.tree.writeFile(QStringLiteral("r/mnt/m"), "m").isEmpty());

    const QStringList options = oneFileSystem ? QStringList{QStringLiteral("--one-file-system")} : QStringList{};
    const ProcessRun run = f.scan(options, {f.tree.path(QStringLiteral("r"))});
    QCOMPARE(run.exitCode, 1);
    QStringList expected{f.tree.path(QStringLiteral("r/a"))};
    if (!oneFileSystem)
        expected.append(f.tree.path(QStringLiteral("r/mnt/m")));
    QCOMPARE(f.storedPaths(), expected);
    QCOMPARE(summaryCounts(run.out).value(QStringLiteral("Skipped"), -1), oneFileSystem ? 1 : 0);
    QCOMPARE(skippedLine(run.err, mountPoint, "mount point"), oneFileSystem);
    // The journal keeps the option with the scan.
    const QByteArray optionsText =
        QByteArray::number(queryNumber(f.db, "SELECT count(*) FROM scans WHERE options LIKE '%one-file-system%'"));
    QCOMPARE(optionsText, QByteArray(oneFileSystem ? "1" : "0"));
}

void TestRootWalk::manifestNotWrittenKeepsChangeBits_data()
{
    QTest::addColumn<bool>("readOnlyRoot"); // else a directory stands where the manifest goes
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("a directory named voscan.txt") << false << QByteArray(std::strerror(EISDIR));
    QTest::newRow("a root on a read-only file system") << true << QByteArray(std::strerror(EROFS));
}

void TestRootWalk::manifestNotWrittenKeepsChangeBits()
{
    QFETCH(bool, readOnlyRoot);
    QFETCH(QByteArray, reason);
    MAKE_FIXTURE(f);
    const QString root = f.tree.makeDir(QStringLiteral("r"));
    QVERIFY(!f.tree.writeFile(QStringLiteral("r/a"), "a").isEmpty());
    struct Unmount
    {
        QByteArray path;
        ~Unmount()
        {
            if (!path.isEmpty())
                ::umount2(path.constData(), MNT_DETACH);
        }
    } unmount;
    if (readOnlyRoot) {
        // A read-only bind of the root over itself: even root cannot create the draft.
        if (::mount(bytes(root).constData(), bytes(root).constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(
                QStringLiteral("cannot bind-mount here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
        unmount.path = bytes(root);
        QVERIFY(::mount(nullptr, bytes(root).constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    } else {
        QVERIFY(!f.tree.makeDir(QStringLiteral("r/voscan.txt")).isEmpty());
    }
    const QStringList options{QStringLiteral("--write-hash-files")};
    const ProcessRun first = f.scan(options, {root});
    // New (1) and the manifest not written (32).
    QCOMPARE(first.exitCode, 33);
    const QByteArray line = "veska-cli: cannot write the manifest " + bytes(root) + "/voscan.txt: " + reason;
    QVERIFY2(first.err.contains(line), first.err.constData());
    QVERIFY2(first.out.contains("\nManifests not written: 1\n"), first.out.constData());
    QCOMPARE(summaryCounts(first.out).value(QStringLiteral("New"), -1), 1);
    if (readOnlyRoot) {
        QVERIFY(::umount2(bytes(root).constData(), 0) == 0);
        unmount.path.clear();
        QVERIFY(!f.tree.writeFile(QStringLiteral("r/a"), "changed").isEmpty());
        QVERIFY(::mount(bytes(root).constData(), bytes(root).constData(), nullptr, MS_BIND, nullptr) == 0);
        unmount.path = bytes(root);
        QVERIFY(::mount(nullptr, bytes(root).constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    } else {
        QVERIFY(!f.tree.writeFile(QStringLiteral("r/a"), "changed").isEmpty());
    }
    // Changed (4) still told beside it.
    QCOMPARE(f.scan(options, {root}).exitCode, 36);
    // No draft left behind.
    QCOMPARE(QDir(root).entryList({QStringLiteral(".voscan.txt.*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList());
}

QTEST_GUILESS_MAIN(TestRootWalk)
#include "tst_rootwalk.moc"
