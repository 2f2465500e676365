#include "scan/digestprefetcher.h"
#include "digests.h"
#include "scan/filehash.h"
#include "scan/scansession.h"
#include "scanrun.h"
#include "childrun.h"
#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <unistd.h>

// Whole scans of trees built to hurt a scanner: entries that block or never
// end when read, links that lead into the system's pseudo file systems or
// round in circles, names that are bytes and not text, paths longer than the
// system accepts, and a file too large to read before the user gives up.
// Every scan runs in a child that an alarm ends, so that a hang fails the test.
class TestHostileTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void specialEntriesSkipped_data();
    void specialEntriesSkipped();
    void pseudoFileSystemsNotEntered_data();
    void pseudoFileSystemsNotEntered();
    void namesAreBytes_data();
    void namesAreBytes();
    void treeDeeperThanThePathLimit();
    void treeDeeperThanTheWalkStack();
    void hiddenEntries_data();
    void hiddenEntries();
    void promptStopInsideAHugeFile_data();
    void promptStopInsideAHugeFile();

private:
    struct Stored
    {
        bool present = false;
        std::string status;
        std::string hash;
    };
    Stored stored(const std::string& path) const;

    std::unique_ptr<TempTree> tree;
    std::string root; // the scanned directory
    std::string db;   // the store, beside it
};

namespace {

// Generous: every scan here ends in well under a second when nothing blocks.
constexpr unsigned scanAlarmSeconds = 120;

const std::string zeroDigest(40, '0');

QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string text(const QByteArray& data)
{
    return std::string(data.constData(), std::size_t(data.size()));
}

// What each file of a tree holds: different for every name.
QByteArray contentFor(const QByteArray& relative)
{
    return "content of " + relative + '\n';
}

bool writeBytes(const std::string& path, const QByteArray& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), std::size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

// Writes root/relative with its content, making the directories on the way;
// relative is bytes, separated by '/'.
bool writeTreeFile(const std::string& root, const QByteArray& relative)
{
    std::string path = root;
    const QList<QByteArray> parts = relative.split('/');
    for (int i = 0; i + 1 < parts.size(); ++i) {
        path += '/' + text(parts[i]);
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return writeBytes(path + '/' + text(parts.last()), contentFor(relative));
}

// Empties the directory open at fd by handles, so that names that are not
// UTF-8 and trees deeper than the path limit go too (the temporary directory
// removes itself by QString names and paths). Iterative, holding two handles
// at most, for a tree deeper than the stack or the descriptor limit allows.
// Closes fd.
void emptyDirectory(int fd)
{
    std::vector<std::string> below; // the names from fd's directory down to the current one
    int current = fd;
    while (current >= 0) {
        std::string subdirectory;
        const int listing = ::dup(current);
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir && listing >= 0)
            ::close(listing);
        if (dir) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                struct stat info;
                if (::fstatat(current, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
                    subdirectory = name;
                    break;
                }
                ::unlinkat(current, name.c_str(), 0);
            }
            ::closedir(dir);
        }
        int next = -1;
        if (!subdirectory.empty()) {
            next = ::openat(current, subdirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0)
                below.push_back(subdirectory);
        } else if (!below.empty()) {
            // Empty now: back up one level and remove it.
            next = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // One that cannot go would be met again and again: give up instead.
            if (next >= 0 && ::unlinkat(next, below.back().c_str(), AT_REMOVEDIR) != 0) {
                ::close(next);
                next = -1;
            }
            below.pop_back();
        }
        ::close(current);
        current = next;
    }
}

// What a scan run in a child reports back.
struct Outcome
{
    struct Problem
    {
        int kind = 0;
        QByteArray path;
        int error = 0;
        QByteArray reason;
    };
    QList<QByteArray> files; // the walk's list, as the session processes it
    QList<Problem> problems;
    QMap<QByteArray, quint64> counts; // "New" ... "Renamed", "Deleted" (newly), "Unreadable", "Skipped"
    quint64 done = 0;
    bool completed = false;
    QByteArray storeError;

    // The problems met at path.
    QList<Problem> at(const std::string& path) const
    {
        QList<Problem> found;
        for (const Problem& p : problems) {
            if (p.path == bytes(path))
                found.append(p);
        }
        return found;
    }
    // Every problem as a line, for failure messages.
    QByteArray listing() const
    {
        QByteArray all;
        for (const Problem& p : problems)
            all += QByteArray::number(p.kind) + ' ' + p.reason + ' ' + p.path.toPercentEncoding("/") + '\n';
        return all;
    }
};

QDataStream& operator<<(QDataStream& out, const Outcome::Problem& p)
{
    return out << p.kind << p.path << p.error << p.reason;
}

QDataStream& operator>>(QDataStream& in, Outcome::Problem& p)
{
    return in >> p.kind >> p.path >> p.error >> p.reason;
}

QByteArray encode(const Outcome& o)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << o.files << o.problems << o.counts << o.done << o.completed << o.storeError;
    return data;
}

bool decode(const QByteArray& data, Outcome& o)
{
    QDataStream in(data);
    in >> o.files >> o.problems >> o.counts >> o.done >> o.completed >> o.storeError;
    return in.status() == QDataStream::Ok && in.atEnd();
}

struct Scan
{
    explicit Scan(std::vector<std::string> roots) : roots(std::move(roots)) {}

    std::vector<std::string> roots;
    ScanOptions options;
    std::function<void()> afterWalk; // runs between the walk and the hashing of the later files
    // When set, one hashing thread with this many digests in flight: the files
    // past them are read only once the scan takes digests, after afterWalk.
    std::size_t hashWindow = 0;
    std::function<void()> prepare; // runs in the child before the scan
};

// One whole scan into the store at db, as the window and veska-cli run it, in a
// child that the alarm ends. failure is empty when the scan ended and reported.
Outcome scanInChild(const std::string& db, const Scan& scan, QString& failure)
{
    const ChildRun run = runInChild(scanAlarmSeconds, [&] {
        setDiagnosticStream(nullptr);
        if (scan.prepare)
            scan.prepare();
        std::unique_ptr<DataModel> store(createDataModel(db));
        Outcome o;
        if (!store || !store->canWrite()) {
            o.storeError = "cannot open the store";
            return encode(o);
        }
        {
            ScanOptions options = scan.options;
            options.listFiles = true;
            ScanSession session(store.get(), scan.roots, options);
            if (scan.hashWindow)
                session.setHashing(1, scan.hashWindow);
            TestScanObserver observer;
            observer.afterWalk = scan.afterWalk;
            session.drive(observer);
            for (const std::string& f : session.files())
                o.files.append(bytes(f));
            for (const ScanProblem& p : session.problems())
                o.problems.append({int(p.kind), bytes(p.path), p.error, bytes(p.reason)});
            const ScanCounts& c = session.counts();
            o.counts["New"] = c.count(FileStatus::New);
            o.counts["Match"] = c.count(FileStatus::Match);
            o.counts["Changed"] = c.count(FileStatus::Changed);
            o.counts["Renamed"] = c.count(FileStatus::Renamed);
            o.counts["Deleted"] = c.newlyDeleted;
            o.counts["Unreadable"] = c.unreadable;
            o.counts["Skipped"] = c.skipped;
            o.done = session.progress().done;
            o.completed = session.completed();
            if (session.storeFailed())
                o.storeError = bytes(session.errorMessage());
        }
        return encode(o);
    });
    Outcome o;
    if (!run.ended)
        failure = run.failure;
    else if (!decode(run.answer, o))
        failure = QStringLiteral("the child's report could not be read");
    else if (!o.storeError.isEmpty())
        failure = QStringLiteral("store: ") + QString::fromUtf8(o.storeError);
    return o;
}

// Runs a scan in a child and fails the test when it did not end or report.
#define SCAN(outcome, scan)                                                                                            \
    Outcome outcome;                                                                                                   \
    do {                                                                                                               \
        QString failure_;                                                                                              \
        outcome = scanInChild(db, scan, failure_);                                                                     \
        QVERIFY2(failure_.isEmpty(), qPrintable(failure_));                                                            \
    } while (false)

QSet<QByteArray> asSet(const QList<QByteArray>& list)
{
    return QSet<QByteArray>(list.begin(), list.end());
}

bool makeFifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0644) == 0;
}

bool makeSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The socket file stays once the socket is closed.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

bool makeLink(const std::string& target, const std::string& path)
{
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

// The type of the file system at path, 0 when it cannot be asked.
unsigned long fileSystemType(const char* path)
{
    struct statfs info;
    return ::statfs(path, &info) == 0 ? static_cast<unsigned long>(info.f_type) : 0;
}

constexpr unsigned long procMagic = 0x9fa0;
constexpr unsigned long sysfsMagic = 0x62656572;

// How far into the file at path this process has read, by any descriptor open
// on it: 0 while none is open or nothing was read yet.
std::uint64_t readPosition(const std::string& path)
{
    std::uint64_t furthest = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return 0;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n <= 0 || std::string(target, std::size_t(n)) != path)
            continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        std::string key;
        std::uint64_t value = 0;
        if (info >> key >> value && key == "pos:")
            furthest = std::max(furthest, value);
    }
    ::closedir(fds);
    return furthest;
}

// Bytes this process has read through read(2) and its kin, all threads
// together, ended ones included; -1 when the system does not count them.
std::int64_t bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

} // namespace

void TestHostileTree::initTestCase()
{
    // Problems and unopened files are reported in the outcome; the lines would only clutter the log.
    setDiagnosticStream(nullptr);
}

void TestHostileTree::init()
{
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    root = tree->path(QStringLiteral("root")).toStdString();
    db = tree->path(QStringLiteral("scan.db")).toStdString();
    QVERIFY(::mkdir(root.c_str(), 0755) == 0);
}

void TestHostileTree::cleanup()
{
    const int fd = ::open(tree->path().toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        emptyDirectory(fd);
    tree.reset();
}

TestHostileTree::Stored TestHostileTree::stored(const std::string& path) const
{
    Stored found;
    std::unique_ptr<DataModel> store(createDataModel(db, StoreMode::ReadOnly));
    if (!store)
        return found;
    std::unique_ptr<FileInfo> record(store->findFileByPath(path));
    if (record) {
        found.present = true;
        found.status = record->getStatus();
        found.hash = record->getFileHash();
    }
    return found;
}

enum class Maker {
    Fifo,
    LinkToFifo,
    LinkToDevZero,
    Socket,
    DanglingLink,
    LinkLoop,
    LinkToItself,
    FifoAfterWalk,
    DevZeroLinkAfterWalk
};

void TestHostileTree::specialEntriesSkipped_data()
{
    QTest::addColumn<int>("maker");
    QTest::addColumn<QByteArrayList>("skipped"); // the names reported as skipped
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("FIFO") << int(Maker::Fifo) << QByteArrayList{"pipe"} << QByteArray("FIFO");
    QTest::newRow("link to a FIFO outside the root")
        << int(Maker::LinkToFifo) << QByteArrayList{"to-pipe"} << QByteArray("FIFO");
    QTest::newRow("link to /dev/zero, which never ends")
        << int(Maker::LinkToDevZero) << QByteArrayList{"zero"} << QByteArray("character device");
    QTest::newRow("socket") << int(Maker::Socket) << QByteArrayList{"sock"} << QByteArray("socket");
    QTest::newRow("dangling link") << int(Maker::DanglingLink) << QByteArrayList{"dangling"}
                                   << QByteArray("dangling link");
    QTest::newRow("link loop a -> b -> a")
        << int(Maker::LinkLoop) << QByteArrayList{"loop-a", "loop-b"} << QByteArray("link loop");
    QTest::newRow("link to itself") << int(Maker::LinkToItself) << QByteArrayList{"self"} << QByteArray("link loop");
    // The walk saw a regular file; by the time it is read it is something else.
    QTest::newRow("file turned into a FIFO after the walk")
        << int(Maker::FifoAfterWalk) << QByteArrayList{"swapped"} << QByteArray("no longer a regular file");
    QTest::newRow("file turned into a link to /dev/zero after the walk")
        << int(Maker::DevZeroLinkAfterWalk) << QByteArrayList{"swapped"} << QByteArray("no longer a regular file");
}

void TestHostileTree::specialEntriesSkipped()
{
    QFETCH(int, maker);
    QFETCH(QByteArrayList, skipped);
    QFETCH(QByteArray, reason);
    QVERIFY(writeTreeFile(root, "plain.txt"));
    const std::string outside = tree->path(QStringLiteral("outside")).toStdString();
    QVERIFY(::mkdir(outside.c_str(), 0755) == 0);

    Scan scan({root});
    // Hashing runs while the walk does; a file swapped after the walk must lie
    // past what is read ahead: in a second root, with one digest in flight.
    const bool afterWalk = Maker(maker) == Maker::FifoAfterWalk || Maker(maker) == Maker::DevZeroLinkAfterWalk;
    const std::string later = tree->path(QStringLiteral("later")).toStdString();
    const std::string swapped = later + "/swapped";
    if (afterWalk) {
        QVERIFY(::mkdir(later.c_str(), 0755) == 0);
        scan.roots.push_back(later);
        scan.hashWindow = 1;
    }
    switch (Maker(maker)) {
    case Maker::Fifo:
        QVERIFY(makeFifo(root + "/pipe"));
        break;
    case Maker::LinkToFifo:
        QVERIFY(makeFifo(outside + "/pipe"));
        QVERIFY(makeLink(outside + "/pipe", root + "/to-pipe"));
        break;
    case Maker::LinkToDevZero:
        QVERIFY(makeLink("/dev/zero", root + "/zero"));
        break;
    case Maker::Socket:
        QVERIFY(makeSocket(root + "/sock"));
        break;
    case Maker::DanglingLink:
        QVERIFY(makeLink(outside + "/nothing-here", root + "/dangling"));
        break;
    case Maker::LinkLoop:
        QVERIFY(makeLink("loop-b", root + "/loop-a"));
        QVERIFY(makeLink("loop-a", root + "/loop-b"));
        break;
    case Maker::LinkToItself:
        QVERIFY(makeLink("self", root + "/self"));
        break;
    case Maker::FifoAfterWalk:
        QVERIFY(writeTreeFile(later, "swapped"));
        scan.afterWalk = [swapped] {
            if (::unlink(swapped.c_str()) != 0 || !makeFifo(swapped))
                ::_exit(6);
        };
        break;
    case Maker::DevZeroLinkAfterWalk:
        QVERIFY(writeTreeFile(later, "swapped"));
        scan.afterWalk = [swapped] {
            if (::unlink(swapped.c_str()) != 0 || !makeLink("/dev/zero", swapped))
                ::_exit(6);
        };
        break;
    }

    SCAN(first, scan);
    QVERIFY(first.completed);
    const std::string plain = root + "/plain.txt";
    // The scan went on past them and read what it should.
    QCOMPARE(first.counts["New"], quint64(1));
    QCOMPARE(stored(plain).hash, sha1Of(contentFor("plain.txt")));
    for (const QByteArray& name : skipped) {
        const std::string path = (afterWalk ? later : root) + '/' + text(name);
        const QList<Outcome::Problem> met = first.at(path);
        QVERIFY2(met.size() == 1, first.listing().constData());
        QCOMPARE(met[0].kind, int(ScanProblem::Skipped));
        QCOMPARE(met[0].reason, reason);
        // Never read, so never recorded.
        QVERIFY2(!stored(path).present, name.constData());
        QCOMPARE(first.files.contains(bytes(path)), afterWalk);
    }
    QCOMPARE(first.counts["Skipped"], quint64(skipped.size()));
    QCOMPARE(first.problems.size(), skipped.size());
    QCOMPARE(first.counts["Unreadable"], quint64(0));
}

void TestHostileTree::pseudoFileSystemsNotEntered_data()
{
    QTest::addColumn<QByteArray>("linkTarget"); // a link "into" in the root leads there; empty: scan root itself
    QTest::addColumn<QByteArray>("scanRoot");   // the root scanned instead of the tree, when given
    QTest::addColumn<QByteArray>("reason");
    // Links to directories are never followed, wherever they lead.
    QTest::newRow("link to /sys") << QByteArray("/sys") << QByteArray() << QByteArray("link to a directory");
    QTest::newRow("link to /sys/bus") << QByteArray("/sys/bus") << QByteArray() << QByteArray("link to a directory");
    QTest::newRow("link to /proc") << QByteArray("/proc") << QByteArray() << QByteArray("link to a directory");
    QTest::newRow("root /sys/bus") << QByteArray() << QByteArray("/sys/bus") << QByteArray("pseudo file system sysfs");
    QTest::newRow("root /proc/self") << QByteArray() << QByteArray("/proc/self")
                                     << QByteArray("pseudo file system proc");
}

void TestHostileTree::pseudoFileSystemsNotEntered()
{
    QFETCH(QByteArray, linkTarget);
    QFETCH(QByteArray, scanRoot);
    QFETCH(QByteArray, reason);
    const QByteArray mount = (linkTarget.isEmpty() ? scanRoot : linkTarget).startsWith("/sys") ? "/sys" : "/proc";
    const unsigned long magic = mount == "/sys" ? sysfsMagic : procMagic;
    if (fileSystemType(mount.constData()) != magic)
        QSKIP(qPrintable(QStringLiteral("%1 is not mounted here").arg(QString::fromLatin1(mount))));

    QVERIFY(writeTreeFile(root, "plain.txt"));
    Scan scan({root});
    std::string entered;
    if (!linkTarget.isEmpty()) {
        entered = root + "/into";
        QVERIFY(makeLink(text(linkTarget), entered));
    } else {
        scan.roots = {text(scanRoot)};
        entered = text(scanRoot);
    }

    SCAN(first, scan);
    QVERIFY(first.completed);
    const QList<Outcome::Problem> met = first.at(entered);
    QVERIFY2(met.size() == 1, first.listing().constData());
    QCOMPARE(met[0].kind, int(ScanProblem::Skipped));
    QCOMPARE(met[0].reason, reason);
    QCOMPARE(first.problems.size(), 1);
    QCOMPARE(first.counts["Skipped"], quint64(1));
    // Nothing below it was listed.
    for (const QByteArray& file : first.files)
        QVERIFY2(!file.startsWith(bytes(entered + '/')), file.constData());
    const QList<QByteArray> expected =
        linkTarget.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{bytes(root + "/plain.txt")};
    QCOMPARE(first.files, expected);
}

void TestHostileTree::namesAreBytes_data()
{
    QTest::addColumn<QByteArrayList>("names"); // relative to the root, '/' between directories
    QTest::newRow("Latin-1 file name") << QByteArrayList{"latin1-\xff\xfe.txt"};
    QTest::newRow("Latin-1 directory with files")
        << QByteArrayList{"dir\xe9/a.txt", "dir\xe9/b\xe9.bin", "dir\xe9/sub\xff/c"};
    QTest::newRow("broken UTF-8 sequences")
        << QByteArrayList{"continuation-\x80", "overlong-slash-\xc0\xaf", "surrogate-\xed\xa0\x80", "cut-\xe2\x82",
                          "beyond-unicode-\xf4\x90\x80\x80"};
    // A conversion to text would fold these together.
    QTest::newRow("composed and decomposed twins") << QByteArrayList{"caf\xc3\xa9", "cafe\xcc\x81"};
    QTest::newRow("names that differ only in case") << QByteArrayList{"Readme", "README", "readme"};
    QTest::newRow("names ending in blanks and dots") << QByteArrayList{"trailing ", "trailing.", "..dots"};
    QByteArrayList everyByte;
    for (int b = 1; b <= 0xff; ++b) {
        if (b != '/')
            everyByte.append(QByteArray("n") + char(b) + 'x');
    }
    QTest::newRow("every byte but the slash, one file each") << everyByte;
}

void TestHostileTree::namesAreBytes()
{
    QFETCH(QByteArrayList, names);
    QList<QByteArray> expected;
    for (const QByteArray& name : names) {
        QVERIFY2(writeTreeFile(root, name), name.toPercentEncoding().constData());
        expected.append(bytes(root) + '/' + name);
    }
    // Hidden entries are not what this is about: "..dots" must be walked.
    Scan scan({root});
    scan.options.includeHidden = true;

    SCAN(first, scan);
    QVERIFY2(first.problems.isEmpty(), first.listing().constData());
    QVERIFY(first.completed);
    QCOMPARE(first.files.size(), expected.size());
    QCOMPARE(asSet(first.files), asSet(expected));
    QCOMPARE(first.counts["New"], quint64(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        const Stored s = stored(text(expected[i]));
        QVERIFY2(s.present, expected[i].toPercentEncoding("/").constData());
        QCOMPARE(s.hash, sha1Of(contentFor(names[i])));
        QCOMPARE(s.status, std::string("New"));
    }

    SCAN(second, scan);
    QVERIFY2(second.problems.isEmpty(), second.listing().constData());
    QCOMPARE(second.counts["Match"], quint64(names.size()));
    QCOMPARE(second.counts["New"] + second.counts["Changed"] + second.counts["Renamed"] + second.counts["Deleted"],
             quint64(0));
    for (const QByteArray& path : expected)
        QCOMPARE(stored(text(path)).status, std::string("Match"));
}

void TestHostileTree::treeDeeperThanThePathLimit()
{
    // 60 directories of 100 bytes each: the deepest paths are half again as
    // long as the system's limit, and can be reached only a piece at a time.
    constexpr int levels = 60;
    const std::vector<int> fileDepths = {1, 20, 41, levels};
    std::vector<int> chain; // open directory handles, from the root down
    chain.push_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(chain.back() >= 0);
    std::string path = root;
    std::vector<std::string> files;
    std::vector<QByteArray> contents;
    for (int depth = 1; depth <= levels; ++depth) {
        const std::string name = QByteArray::number(depth).rightJustified(3, '0').toStdString() + std::string(97, 'd');
        QVERIFY(::mkdirat(chain.back(), name.c_str(), 0755) == 0);
        chain.push_back(::openat(chain.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(chain.back() >= 0);
        path += '/' + name;
        if (std::find(fileDepths.begin(), fileDepths.end(), depth) == fileDepths.end())
            continue;
        const std::string fileName = "file-at-" + std::to_string(depth);
        const QByteArray content = contentFor(bytes(fileName)).repeated(depth * 1000);
        const int fd = ::openat(chain.back(), fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), std::size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
        files.push_back(path + '/' + fileName);
        contents.push_back(content);
    }
    const int deepest = chain.back();
    chain.pop_back();
    for (const int fd : chain)
        ::close(fd);
    QVERIFY(files.back().size() > 4096 + 1024);

    const Scan scan({root});
    SCAN(first, scan);
    QVERIFY2(first.problems.isEmpty(), first.listing().constData());
    QVERIFY(first.completed);
    QList<QByteArray> expected;
    for (const std::string& file : files)
        expected.append(bytes(file));
    QCOMPARE(asSet(first.files), asSet(expected));
    QCOMPARE(first.counts["New"], quint64(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Stored s = stored(files[i]);
        QVERIFY2(s.present, qPrintable(QStringLiteral("depth %1").arg(fileDepths[i])));
        QVERIFY(s.hash != zeroDigest);
        QCOMPARE(s.hash, sha1Of(contents[i]));
    }

    SCAN(second, scan);
    QVERIFY2(second.problems.isEmpty(), second.listing().constData());
    QCOMPARE(second.counts["Match"], quint64(files.size()));
    for (const std::string& file : files) {
        QCOMPARE(stored(file).status, std::string("Match"));
        QVERIFY2(!pathVanished(file), qPrintable(QStringLiteral("%1 bytes").arg(file.size())));
    }

    // The deepest file goes: the system says so, and the next scan marks it.
    const std::string gone = files.back();
    QVERIFY(::unlinkat(deepest, ("file-at-" + std::to_string(levels)).c_str(), 0) == 0);
    ::close(deepest);
    QVERIFY2(pathVanished(gone), "a removed file deeper than the path limit is not taken for gone");
    SCAN(third, scan);
    QCOMPARE(third.counts["Deleted"], quint64(1));
    QCOMPARE(third.counts["Match"], quint64(files.size() - 1));
    QCOMPARE(stored(gone).status, std::string("Deleted"));
}

void TestHostileTree::treeDeeperThanTheWalkStack()
{
    // Any user can nest directories like this in /tmp within seconds. The walk
    // must end by itself whatever the depth: no crash that ends the scan of
    // the whole host, and nothing below passed over in silence.
    constexpr int levels = 18000;
    int current = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(current >= 0);
    QVERIFY(writeBytes(root + "/top", contentFor("top")));
    std::string bottom = root;
    for (int depth = 1; depth <= levels && current >= 0; ++depth) {
        const int next =
            ::mkdirat(current, "d", 0755) == 0 ? ::openat(current, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(current);
        current = next;
        bottom += "/d";
    }
    QVERIFY(current >= 0);
    const int fd = ::openat(current, "bottom", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(current);
    QVERIFY(fd >= 0);
    const QByteArray content = contentFor("bottom");
    QCOMPARE(::write(fd, content.constData(), std::size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
    bottom += "/bottom";

    Scan scan({root});
    // As a scan of the whole host run by root with a raised limit would: the
    // walk may hold a handle for every level.
    scan.prepare = [] {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    };
    SCAN(first, scan);
    QVERIFY(first.completed);
    QCOMPARE(stored(root + "/top").hash, sha1Of(contentFor("top")));
    if (first.files.contains(bytes(bottom))) {
        QCOMPARE(stored(bottom).hash, sha1Of(content));
    } else {
        // Out of handles: the directory that could not be opened is said to be unreadable.
        bool told = false;
        for (const Outcome::Problem& p : first.problems)
            told = told || (p.kind == int(ScanProblem::UnreadableDirectory) && bytes(bottom).startsWith(p.path + '/'));
        QVERIFY2(told, "the bottom file was neither found nor its directory reported");
    }
}

void TestHostileTree::hiddenEntries_data()
{
    QTest::addColumn<bool>("includeHidden");
    QTest::addColumn<QByteArrayList>("found");
    QTest::newRow("left out by default") << false << QByteArrayList{"visible.txt", "sub/seen.txt"};
    QTest::newRow("included on request") << true
                                         << QByteArrayList{"visible.txt",        "sub/seen.txt",   ".dot.txt",
                                                           ".dotdir/inside.txt", ".dotdir/.inner", "sub/.hidden"};
}

void TestHostileTree::hiddenEntries()
{
    QFETCH(bool, includeHidden);
    QFETCH(QByteArrayList, found);
    for (const char* name :
         {"visible.txt", "sub/seen.txt", ".dot.txt", ".dotdir/inside.txt", ".dotdir/.inner", "sub/.hidden"})
        QVERIFY(writeTreeFile(root, name));
    Scan scan({root});
    scan.options.includeHidden = includeHidden;

    SCAN(first, scan);
    QVERIFY2(first.problems.isEmpty(), first.listing().constData());
    QList<QByteArray> expected;
    for (const QByteArray& name : found)
        expected.append(bytes(root) + '/' + name);
    QCOMPARE(asSet(first.files), asSet(expected));
    QCOMPARE(first.files.size(), expected.size());
    for (const QByteArray& name : found)
        QCOMPARE(stored(root + '/' + text(name)).hash, sha1Of(contentFor(name)));
}

enum class Stopper { CancelFlag, StopFlag, PrefetcherDestroyed, SessionCancelFlag, SessionRequestStop };

void TestHostileTree::promptStopInsideAHugeFile_data()
{
    QTest::addColumn<int>("stopper");
    QTest::newRow("digestFile: the user's cancel flag") << int(Stopper::CancelFlag);
    QTest::newRow("digestFile: the reader's own stop flag") << int(Stopper::StopFlag);
    QTest::newRow("prefetcher destroyed while reading") << int(Stopper::PrefetcherDestroyed);
    QTest::newRow("session: cancel flag raised while reading") << int(Stopper::SessionCancelFlag);
    QTest::newRow("session: stop requested while waiting for the digest") << int(Stopper::SessionRequestStop);
}

void TestHostileTree::promptStopInsideAHugeFile()
{
    QFETCH(int, stopper);
    if (::access("/proc/self/fdinfo", R_OK) != 0)
        QSKIP("/proc is not mounted: the test cannot see when the read has begun");
    // Holes cost no disk and read as zeros: reading it whole would take far
    // longer than the user waits, and longer than the child's alarm.
    const std::uint64_t size = std::uint64_t(16) << 30;
    const std::string huge = root + "/huge.bin";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const bool grown = ::ftruncate(fd, off_t(size)) == 0;
        ::close(fd);
        if (!grown)
            QSKIP("This file system cannot hold a sparse file of 16 GiB");
    }

    const ChildRun run = runInChild(scanAlarmSeconds, [&] {
        setDiagnosticStream(nullptr);
        std::atomic<bool> flag{false};
        std::atomic<bool> over{false};
        // Raises the flag once the read has begun, whenever that is.
        const auto raiseOnceReading = [&] {
            while (!over.load() && readPosition(huge) == 0)
                std::this_thread::yield();
            flag.store(true);
        };
        const auto waitUntilReading = [&] {
            while (readPosition(huge) == 0)
                std::this_thread::yield();
        };
        const std::int64_t before = bytesReadByProcess();
        int result = -1;
        std::uint64_t hashed = 0;
        quint64 done = 0;
        quint64 total = 0;
        bool completed = false;
        switch (Stopper(stopper)) {
        case Stopper::CancelFlag:
        case Stopper::StopFlag: {
            std::thread raiser(raiseOnceReading);
            ReadControl control;
            (Stopper(stopper) == Stopper::CancelFlag ? control.cancel : control.stop) = &flag;
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[FileReadChunk]);
            unsigned char digest[20];
            int error = 0;
            result = int(digestFile(huge, digest, nullptr, hashed, error, buffer.get(), control));
            over.store(true);
            raiser.join();
            break;
        }
        case Stopper::PrefetcherDestroyed: {
            const std::vector<std::string> paths{huge};
            auto prefetcher = std::make_unique<DigestPrefetcher>(paths, 4);
            waitUntilReading();
            prefetcher.reset();
            break;
        }
        case Stopper::SessionCancelFlag:
        case Stopper::SessionRequestStop: {
            std::unique_ptr<DataModel> store(createDataModel(db));
            ScanSession session(store.get(), {root}, {});
            if (Stopper(stopper) == Stopper::SessionCancelFlag)
                session.setCancelFlag(&flag);
            TestScanObserver observer;
            if (Stopper(stopper) == Stopper::SessionCancelFlag) {
                std::thread raiser(raiseOnceReading);
                session.drive(observer);
                over.store(true);
                raiser.join();
            } else {
                // As the window does: the event loop keeps turning while the
                // digest is not ready, and Cancel is seen there.
                observer.onWait = [&](const ScanProgress&) {
                    if (readPosition(huge) > 0)
                        return false;
                    std::this_thread::yield();
                    return true;
                };
                session.drive(observer);
            }
            done = session.progress().done;
            total = session.progress().total;
            completed = session.completed();
            break;
        }
        }
        const std::int64_t after = bytesReadByProcess();
        QByteArray answer;
        QDataStream out(&answer, QIODevice::WriteOnly);
        out << result << quint64(hashed) << qint64(before < 0 || after < 0 ? -1 : after - before) << done << total
            << completed;
        return answer;
    });
    QVERIFY2(run.ended, qPrintable(run.failure));
    int result = -1;
    quint64 hashed = 0;
    qint64 processRead = 0;
    quint64 done = 0;
    quint64 total = 0;
    bool completed = true;
    QDataStream in(run.answer);
    in >> result >> hashed >> processRead >> done >> total >> completed;
    QCOMPARE(in.status(), QDataStream::Ok);

    // Whatever stopped it, the reading ended far short of the file's end.
    if (processRead >= 0)
        QVERIFY2(quint64(processRead) < size / 2, qPrintable(QString::number(processRead)));
    switch (Stopper(stopper)) {
    case Stopper::CancelFlag:
    case Stopper::StopFlag:
        QCOMPARE(result, int(FileReadResult::Stopped));
        QVERIFY2(hashed < size / 2, qPrintable(QString::number(hashed)));
        break;
    case Stopper::PrefetcherDestroyed:
        // Its end is the check: the destructor returned.
        break;
    case Stopper::SessionCancelFlag:
    case Stopper::SessionRequestStop:
        QCOMPARE(total, quint64(1));
        QCOMPARE(done, quint64(0)); // stopped inside the file: not processed
        QVERIFY(!completed);
        QVERIFY(!stored(huge).present);
        break;
    }
}

QTEST_GUILESS_MAIN(TestHostileTree)
#include "tst_hostiletree.moc"
