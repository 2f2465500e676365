#include "fileinfo/filename.h"
#include "digests.h"
#include "fileinfo/fileinfo.h"
#include "rawnames.h"
#include "scan/classifier.h"
#include "scan/filehash.h"
#include "scan/scansession.h"
#include "scanrun.h"
#include "scan/sha1.h"
#include "store/datamodel.h"
#include "store/storefactory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Whole scans by the session, compared after every round of changes with a
// plain serial scan of the same tree into a second store: a walk of the test's
// own, the deletion pass, then each file hashed and classified in path order.
// Every property of every stored row must agree, and the permissions and times
// of each record made in the round must be what stat and access() say.
class TestStreamedScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundsAgreeWithSerialScan_data();
    void roundsAgreeWithSerialScan();
};

namespace {

using Paths = std::vector<std::string>;

const char* const deletedWord = "Deleted";
const char* const newWord = "New";

QString shown(const std::string& path)
{
    return QString::fromStdString(displayPath(path));
}

bool vanished(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool readBytes(const std::string& path, QByteArray& content)
{
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<qsizetype>(n));
    ::close(fd);
    return n == 0;
}

// The bytes of a file through a digest of the test's own, not the scanner's reader.
std::string contentDigest(const std::string& path)
{
    QByteArray content;
    return readBytes(path, content) ? sha1Of(content) : std::string();
}

// Writes content over path, also where the file's mode forbids writing to its
// owner (a test that does not run as root): the mode is lifted for the write
// and put back.
bool writeBytes(const std::string& path, const QByteArray& content, mode_t mode)
{
    struct stat before;
    const bool existed = ::stat(path.c_str(), &before) == 0;
    if (existed && !(before.st_mode & S_IWUSR))
        ::chmod(path.c_str(), before.st_mode | S_IWUSR);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (qsizetype at = 0; written && at < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + at, static_cast<std::size_t>(content.size() - at));
        written = n > 0;
        at += n > 0 ? n : 0;
    }
    if (fd >= 0)
        written = ::close(fd) == 0 && written;
    ::chmod(path.c_str(), existed ? (before.st_mode & 07777) : mode);
    return written;
}

std::string parentOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

std::string nameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Every regular file and every directory under root, dot-named ones too, by
// the test's own recursive listing. No links are made in these trees.
void listTree(const std::string& directory, Paths* files, Paths* directories)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = directory + '/' + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (directories)
                directories->push_back(path);
            listTree(path, files, directories);
        } else if (S_ISREG(info.st_mode) && files) {
            files->push_back(path);
        }
    }
    ::closedir(dir);
}

// The reference walk: what the scanner takes, by its rules as this tree needs
// them. Links are followed (none are made here), dot-named entries below a root
// are passed over unless hidden ones are asked for, only regular files are
// taken, and with executables only just those access() lets us execute.
void serialWalk(const std::string& directory, const ScanOptions& options, Paths& files)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (name[0] == '.' && !options.includeHidden)
            continue;
        const std::string path = directory + '/' + name;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            serialWalk(path, options, files);
        else if (S_ISREG(info.st_mode) && (!options.executablesOnly || ::access(path.c_str(), X_OK) == 0))
            files.push_back(path);
    }
    ::closedir(dir);
}

// Every file under the roots once, in path order.
Paths serialFileList(const Paths& roots, const ScanOptions& options)
{
    Paths files;
    for (const std::string& root : roots)
        serialWalk(root, options, files);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

struct Outcome
{
    std::size_t newFiles = 0, matched = 0, changed = 0, altered = 0, renamed = 0, newlyDeleted = 0;
};

QString countsText(const Outcome& counts)
{
    return QStringLiteral("New %1, Match %2, Changed %3, Altered %4, Renamed %5, newly Deleted %6")
        .arg(counts.newFiles)
        .arg(counts.matched)
        .arg(counts.changed)
        .arg(counts.altered)
        .arg(counts.renamed)
        .arg(counts.newlyDeleted);
}

// The reference scan, one step after the other on this thread: every stored
// path the system says is gone becomes "Deleted", then every file is hashed and
// classified in path order. New records are made by the classifier itself, the
// old way, by asking the system for each file's permissions and times.
QString serialScan(DataModel& store, const Paths& files, Outcome& outcome)
{
    if (!store.beginTransaction())
        return QStringLiteral("the reference store could not begin a transaction");
    VanishedPaths vanishedNow;
    for (const std::string& path : store.getFilePaths()) {
        if (!vanished(path))
            continue;
        std::unique_ptr<FileInfo> record(store.findFileByPath(path));
        if (!record || record->getStatus() == deletedWord)
            continue;
        store.setFileStatus(path, deletedWord);
        vanishedNow.add(record->getFileHash(), path, record->sha256());
        ++outcome.newlyDeleted;
    }
    ClassifyHints hints;
    hints.vanishedNow = &vanishedNow;
    std::vector<unsigned char> buffer(FileReadChunk);
    for (const std::string& path : files) {
        unsigned char digest[20];
        Sha256Digest strong;
        std::uint64_t bytesRead = 0;
        int error = 0;
        // The facts of the open file, as the scan takes them: its attributes decide Altered.
        FileFacts facts;
        ReadControl control;
        control.facts = &facts;
        hints.facts = &facts;
        if (digestFile(path, digest, &strong, bytesRead, error, buffer.data(), control) != FileReadResult::Ok)
            return QStringLiteral("the reference could not read %1: %2").arg(shown(path), qt_error_string(error));
        const std::string hash = toHex(digest, sizeof digest);
        const Classification outcomeOfFile = classifyFile(store, path, hash, sha256Text(strong), hints);
        // A move of a record this scan marked Deleted counts once.
        if (outcomeOfFile.status == FileStatus::Renamed && vanishedNow.take(hash, outcomeOfFile.previousPath))
            --outcome.newlyDeleted;
        switch (outcomeOfFile.status) {
        case FileStatus::New:
            ++outcome.newFiles;
            break;
        case FileStatus::Match:
            ++outcome.matched;
            break;
        case FileStatus::Changed:
            ++outcome.changed;
            break;
        case FileStatus::Altered:
            ++outcome.altered;
            break;
        case FileStatus::Renamed:
            ++outcome.renamed;
            break;
        case FileStatus::Deleted:
            return QStringLiteral("%1 was classified as Deleted").arg(shown(path));
        }
    }
    if (!store.commitTransaction() || store.writeFailed())
        return QStringLiteral("the reference store failed: ") + QString::fromStdString(store.errorMessage());
    return QString();
}

// What the system says of a file, in the form its record keeps: access() for
// the permissions (as root: read and write always, execute when any x bit is
// set), and the statx times.
struct SystemView
{
    std::string permissions;
    std::string lastUpdate;
    std::string create;
    std::string lastAccess;
    long long accessSeconds = 0;
};

bool lookAt(const std::string& path, SystemView& view)
{
    const char* native = path.c_str();
    view.permissions.clear();
    view.permissions += ::access(native, R_OK) == 0 ? 'r' : '-';
    view.permissions += ::access(native, W_OK) == 0 ? 'w' : '-';
    view.permissions += ::access(native, X_OK) == 0 ? 'x' : '-';
    struct statx info;
    if (::statx(AT_FDCWD, native, 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return false;
    // Where the file system keeps no birth time, the inode change time stands in.
    const bool hasBirth = (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0;
    view.create = formatFileTime(hasBirth ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec);
    view.lastUpdate = formatFileTime(info.stx_mtime.tv_sec);
    view.lastAccess = formatFileTime(info.stx_atime.tv_sec);
    view.accessSeconds = info.stx_atime.tv_sec;
    return true;
}

// A tree of a few hundred files that a seeded generator builds and then changes
// round after round, so that a failure reproduces from its seed.
class ChangingTree
{
public:
    ChangingTree(std::string root, quint32 seed) : root(std::move(root)), seed(seed), random(seed) {}

    // Directories that are also given as roots: neither they nor a directory
    // above them is renamed away.
    std::set<std::string> keptDirectories;

    // The first tree; answers the failures.
    QStringList build();
    // A round of random changes; answers what was done, failures marked "FAILED".
    QStringList change();
    // Rewrites path with content no other file has.
    bool makeUnique(const std::string& path) { return writeBytes(path, uniqueContent(), 0644); }
    // Gives every file an access time of its own, later than now: see accessTimeOf.
    QStringList setAccessTimes();
    // The access time setAccessTimes gave path. It lies ahead of the clock, so
    // that a file system that updates access times relatively (the Linux
    // default) leaves it as it is when the file is read: the atime is newer than
    // the mtime and the ctime and less than a day old. One that updates it on
    // every read (strictatime) shows here as a changed atime.
    long long accessTimeOf(const std::string& path) const
    {
        return baseAccessTime + static_cast<long long>(qHash(QByteArray::fromStdString(path)) % 3600);
    }

    Paths files() const
    {
        Paths found;
        listTree(root, &found, nullptr);
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    enum class Kind { Empty, Small, Shared, Spanning, Large };

    QByteArray randomBytes(int size);
    QByteArray content(Kind kind);
    QByteArray uniqueContent();
    Kind someKind();
    mode_t someMode();
    std::string newName();
    // Lists the tree again into knownFiles and knownDirectories, which the
    // changes of a round then keep up to date.
    void refresh();
    std::string someDirectory();
    std::string someFile();
    QString create(const std::string& directory, Kind kind, mode_t mode);

    std::string root;
    quint32 seed;
    QRandomGenerator random;
    int serial = 0;
    Paths knownFiles;
    Paths knownDirectories;
    const long long baseAccessTime = static_cast<long long>(std::time(nullptr)) + 2 * 3600;
};

QByteArray ChangingTree::randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    const int words = size / 4;
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), static_cast<qsizetype>(words));
    for (int i = words * 4; i < size; ++i)
        bytes[i] = static_cast<char>(random.bounded(256));
    return bytes;
}

QByteArray ChangingTree::uniqueContent()
{
    return "unique " + QByteArray::number(seed) + ' ' + QByteArray::number(++serial);
}

QByteArray ChangingTree::content(Kind kind)
{
    switch (kind) {
    case Kind::Empty:
        return QByteArray();
    case Kind::Small:
        return randomBytes(1 + static_cast<int>(random.bounded(8000)));
    case Kind::Shared: {
        // A few contents that many files share: copies, and contents a moved
        // or deleted file leaves behind for another to take over. One spans
        // several reads.
        const int which = static_cast<int>(random.bounded(6));
        if (which == 5) {
            QByteArray spanning(3 * static_cast<int>(FileReadChunk) + 17, 's');
            spanning.prepend("shared spanning ");
            return spanning;
        }
        return "shared content " + QByteArray::number(which) + '\n';
    }
    case Kind::Spanning:
        return randomBytes(static_cast<int>(FileReadChunk) + 1 + static_cast<int>(random.bounded(600000)));
    case Kind::Large:
        return randomBytes(1500000 + static_cast<int>(random.bounded(1000000)));
    }
    return QByteArray();
}

ChangingTree::Kind ChangingTree::someKind()
{
    const quint32 dice = random.bounded(100);
    if (dice < 10)
        return Kind::Empty;
    if (dice < 70)
        return Kind::Small;
    if (dice < 95)
        return Kind::Shared;
    return Kind::Spanning;
}

mode_t ChangingTree::someMode()
{
    const quint32 dice = random.bounded(20);
    if (dice < 13)
        return 0644;
    if (dice < 17)
        return 0755;
    return dice < 19 ? 0444 : 0600;
}

std::string ChangingTree::newName()
{
    const std::string n = std::to_string(++serial);
    switch (random.bounded(10)) {
    case 0:
        return "data " + n + ".bin";
    case 1:
        return "tool" + n + ".exe";
    case 2:
        return "lib" + n + ".dll";
    case 3:
        // Latin-1, not UTF-8.
        return "caf\xe9 " + n;
    case 4:
        return "\x80\xfe" + n + ".raw";
    case 5:
        return ".dot" + n;
    default:
        return "file" + n + ".txt";
    }
}

void ChangingTree::refresh()
{
    knownFiles.clear();
    knownDirectories = {root};
    listTree(root, &knownFiles, &knownDirectories);
    // Sorted, so that a seed picks the same entries whatever order the
    // directories list in.
    std::sort(knownFiles.begin(), knownFiles.end());
    std::sort(knownDirectories.begin(), knownDirectories.end());
}

std::string ChangingTree::someDirectory()
{
    return knownDirectories[random.bounded(static_cast<quint32>(knownDirectories.size()))];
}

std::string ChangingTree::someFile()
{
    return knownFiles.empty() ? std::string() : knownFiles[random.bounded(static_cast<quint32>(knownFiles.size()))];
}

QString ChangingTree::create(const std::string& directory, Kind kind, mode_t mode)
{
    std::string path = directory + '/' + newName();
    if (!writeBytes(path, content(kind), mode))
        return QStringLiteral("FAILED create ") + shown(path);
    knownFiles.push_back(path);
    return QStringLiteral("create %1 (mode %2)").arg(shown(path)).arg(mode, 0, 8);
}

QStringList ChangingTree::build()
{
    QStringList failures;
    const char* const directories[] = {
        "docs",      "docs/old",    "docs/.cache",       "bin", "lib/deep/deeper", "with space",
        "\xe9t\xe9", ".hidden dir", ".hidden dir/inner", "many"};
    for (const char* directory : directories) {
        // By bytes: QDir would take the Latin-1 name for text.
        std::string path = root;
        for (const QByteArray& part : QByteArray(directory).split('/')) {
            path += '/' + part.toStdString();
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
                failures << QStringLiteral("FAILED mkdir ") + shown(path);
        }
    }
    refresh();
    // Mostly small files, some empty, some of shared content, several that span
    // a few reads and two of a couple of megabytes.
    for (int i = 0; i < 300; ++i) {
        Kind kind = someKind();
        if (i < 2)
            kind = Kind::Large;
        else if (i < 10)
            kind = Kind::Spanning;
        const std::string directory = i % 3 == 0 ? root + "/many" : someDirectory();
        const QString done = create(directory, kind, someMode());
        if (done.startsWith(QLatin1String("FAILED")))
            failures << done;
    }
    return failures;
}

QStringList ChangingTree::change()
{
    QStringList done;
    const int operations = 20 + static_cast<int>(random.bounded(21));
    // Modes that leave the file readable to its owner; root reads anything, so
    // as root also modes without any read bit, and with only one x bit.
    std::vector<mode_t> modes{0444, 0555, 0755, 0644, 0600, 0700, 0500, 0400};
    if (::geteuid() == 0)
        modes.insert(modes.end(), {0000, 0010, 0001, 0100});
    refresh();
    for (int i = 0; i < operations; ++i) {
        const quint32 dice = random.bounded(100);
        if (dice < 25) {
            done << create(someDirectory(), someKind(), someMode());
            continue;
        }
        if (dice < 31) {
            const std::string path = someDirectory() + "/sub " + std::to_string(++serial);
            const bool made = ::mkdir(path.c_str(), 0755) == 0;
            done << (made ? QStringLiteral("mkdir ") : QStringLiteral("FAILED mkdir ")) + shown(path);
            if (made)
                knownDirectories.push_back(path);
            continue;
        }
        if (dice < 34) {
            // A whole directory renamed: every file below it moves at once.
            const std::string from = someDirectory();
            const bool holdsARoot =
                std::any_of(keptDirectories.begin(), keptDirectories.end(), [&](const std::string& kept) {
                    return kept == from || kept.compare(0, from.size() + 1, from + '/') == 0;
                });
            if (from == root || holdsARoot)
                continue;
            const std::string to = parentOf(from) + "/moved " + std::to_string(++serial);
            done << (::rename(from.c_str(), to.c_str()) == 0 ? QStringLiteral("rename directory %1 to %2")
                                                             : QStringLiteral("FAILED rename directory %1 to %2"))
                        .arg(shown(from), shown(to));
            refresh();
            continue;
        }
        const std::string path = someFile();
        if (path.empty())
            continue;
        if (dice < 52) {
            done << (writeBytes(path, content(someKind()), 0644) ? QStringLiteral("modify ")
                                                                 : QStringLiteral("FAILED modify ")) +
                        shown(path);
        } else if (dice < 66) {
            // Moved to another directory, mostly keeping its name.
            const std::string to = someDirectory() + '/' + (random.bounded(3) ? nameOf(path) : newName());
            if (to == path || !vanished(to))
                continue;
            done << (::rename(path.c_str(), to.c_str()) == 0 ? QStringLiteral("move %1 to %2")
                                                             : QStringLiteral("FAILED move %1 to %2"))
                        .arg(shown(path), shown(to));
            std::replace(knownFiles.begin(), knownFiles.end(), path, to);
        } else if (dice < 78) {
            done << (::unlink(path.c_str()) == 0 ? QStringLiteral("delete ") : QStringLiteral("FAILED delete ")) +
                        shown(path);
            knownFiles.erase(std::find(knownFiles.begin(), knownFiles.end(), path));
        } else if (dice < 90) {
            const mode_t mode = modes[random.bounded(static_cast<quint32>(modes.size()))];
            done << (::chmod(path.c_str(), mode) == 0 ? QStringLiteral("chmod %1 %2")
                                                      : QStringLiteral("FAILED chmod %1 %2"))
                        .arg(mode, 4, 8, QLatin1Char('0'))
                        .arg(shown(path));
        } else {
            // Another modification time, in the past, content untouched.
            const long long mtime = 1500000000LL + random.bounded(200000000);
            const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
            done << (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? QStringLiteral("touch %1 at %2")
                                                                        : QStringLiteral("FAILED touch %1 at %2"))
                        .arg(shown(path))
                        .arg(mtime);
        }
    }
    return done;
}

QStringList ChangingTree::setAccessTimes()
{
    QStringList failures;
    for (const std::string& path : files()) {
        const struct timespec times[2] = {{static_cast<time_t>(accessTimeOf(path)), 0}, {0, UTIME_OMIT}};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            failures << QStringLiteral("FAILED access time of ") + shown(path);
    }
    return failures;
}

// The classifier moves a "Deleted" record to a new path with its content. When
// two new paths share that content, or the record's own path comes back in the
// same scan, which path gets the record depends on the order the files are
// classified in, and no order is promised. Such new files get content of their
// own, one of them keeping the shared one where that is still unambiguous.
QStringList settleOrderDependence(DataModel& store, const Paths& files, ChangingTree& tree)
{
    QStringList done;
    const std::set<std::string> walked(files.begin(), files.end());
    std::set<std::string> stored;
    std::map<std::string, Paths> movable; // digest -> stored paths whose record may move
    for (const std::string& path : store.getFilePaths()) {
        stored.insert(path);
        std::unique_ptr<FileInfo> record(store.findFileByPath(path));
        if (record && (record->getStatus() == deletedWord || vanished(path)))
            movable[record->getFileHash()].push_back(path);
    }
    std::map<std::string, Paths> newcomers; // digest -> files not stored yet, in path order
    for (const std::string& path : files) {
        if (!movable.empty() && !stored.count(path))
            newcomers[contentDigest(path)].push_back(path);
    }
    for (const auto& [digest, paths] : newcomers) {
        const auto records = movable.find(digest);
        if (records == movable.end())
            continue;
        const bool comesBack = std::any_of(records->second.begin(), records->second.end(),
                                           [&](const std::string& path) { return walked.count(path) != 0; });
        for (std::size_t i = comesBack ? 0 : 1; i < paths.size(); ++i) {
            done << (tree.makeUnique(paths[i]) ? QStringLiteral("made unique ")
                                               : QStringLiteral("FAILED make unique ")) +
                        shown(paths[i]);
        }
    }
    return done;
}

// Rows that only one store holds, and every property that differs between
// the two, as lines for a failure message. exactAccessTimes false leaves out
// LastAccessTime, for a file system that changed it while the scans read.
QString compareStores(DataModel& streamed, DataModel& reference, bool exactAccessTimes)
{
    QStringList lines;
    Paths streamedPaths = streamed.getFilePaths();
    Paths referencePaths = reference.getFilePaths();
    std::sort(streamedPaths.begin(), streamedPaths.end());
    std::sort(referencePaths.begin(), referencePaths.end());
    if (std::adjacent_find(streamedPaths.begin(), streamedPaths.end()) != streamedPaths.end())
        lines << QStringLiteral("the streamed store holds a path twice");
    Paths onlyStreamed, onlyReference, both;
    std::set_difference(streamedPaths.begin(), streamedPaths.end(), referencePaths.begin(), referencePaths.end(),
                        std::back_inserter(onlyStreamed));
    std::set_difference(referencePaths.begin(), referencePaths.end(), streamedPaths.begin(), streamedPaths.end(),
                        std::back_inserter(onlyReference));
    std::set_intersection(streamedPaths.begin(), streamedPaths.end(), referencePaths.begin(), referencePaths.end(),
                          std::back_inserter(both));
    for (const std::string& path : onlyStreamed)
        lines << QStringLiteral("only in the streamed store: ") + shown(path);
    for (const std::string& path : onlyReference)
        lines << QStringLiteral("only in the reference store: ") + shown(path);
    const std::vector<std::string>& keys = propertyKeys();
    for (const std::string& path : both) {
        std::unique_ptr<FileInfo> mine(streamed.findFileByPath(path));
        std::unique_ptr<FileInfo> theirs(reference.findFileByPath(path));
        if (!mine || !theirs) {
            lines << QStringLiteral("listed but not found: ") + shown(path);
            continue;
        }
        const std::vector<std::string> a = mine->getValues();
        const std::vector<std::string> b = theirs->getValues();
        if (a.size() != keys.size() || b.size() != keys.size()) {
            lines << QStringLiteral("%1: %2 and %3 values, not %4")
                         .arg(shown(path))
                         .arg(a.size())
                         .arg(b.size())
                         .arg(keys.size());
            continue;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (a[i] == b[i] || (!exactAccessTimes && keys[i] == "LastAccessTime"))
                continue;
            lines << QStringLiteral("%1: %2 streamed \"%3\", reference \"%4\"")
                         .arg(shown(path), QString::fromStdString(keys[i]), QString::fromStdString(a[i]),
                              QString::fromStdString(b[i]));
        }
    }
    if (lines.size() > 40)
        lines = lines.mid(0, 40) << QStringLiteral("...");
    return lines.join(QLatin1Char('\n'));
}

// The records this round made (status "New" at a path not stored before it)
// against what the system said of their files just before the scans. The
// access time is the one the tree gave the file, or, where the file system
// moved it while the scans read, a time within the scans.
QString compareWithSystem(DataModel& store, const char* which, const std::set<std::string>& storedBefore,
                          const std::map<std::string, SystemView>& system, bool accessTimesMoved, long long scansBegan,
                          long long scansEnded)
{
    QStringList lines;
    std::size_t made = 0;
    for (const std::string& path : store.getFilePaths()) {
        if (storedBefore.count(path))
            continue;
        std::unique_ptr<FileInfo> record(store.findFileByPath(path));
        if (!record || record->getStatus() != newWord)
            continue;
        ++made;
        const auto seen = system.find(path);
        if (seen == system.end()) {
            lines << QStringLiteral("%1 store: a new record for a file not scanned: %2").arg(which, shown(path));
            continue;
        }
        const std::vector<std::pair<const char*, std::string>> expected = {
            {"Permissions", seen->second.permissions},
            {"LastUpdateTime", seen->second.lastUpdate},
            {"CreateTime", seen->second.create},
        };
        for (const auto& [key, value] : expected) {
            const std::string stored = record->getValue(key) == "Not Defined" ? std::string() : record->getValue(key);
            if (stored != value)
                lines << QStringLiteral("%1 store: %2: %3 \"%4\", the system says \"%5\"")
                             .arg(which, shown(path), key, QString::fromStdString(stored),
                                  QString::fromStdString(value));
        }
        const std::string accessed = record->getValue("LastAccessTime");
        bool accessOk = accessed == seen->second.lastAccess;
        for (long long t = scansBegan; !accessOk && accessTimesMoved && t <= scansEnded; ++t)
            accessOk = accessed == formatFileTime(t);
        if (!accessOk)
            lines << QStringLiteral("%1 store: %2: LastAccessTime \"%3\", the system says \"%4\"")
                         .arg(which, shown(path), QString::fromStdString(accessed),
                              QString::fromStdString(seen->second.lastAccess));
    }
    if (lines.size() > 40)
        lines = lines.mid(0, 40) << QStringLiteral("...");
    return lines.join(QLatin1Char('\n'));
}

std::set<std::string> storedPaths(DataModel& store)
{
    const Paths paths = store.getFilePaths();
    return std::set<std::string>(paths.begin(), paths.end());
}

// A check's own message is cut short: long details go to the log, and the
// message keeps their first line.
QString logged(const QString& details)
{
    if (details.isEmpty())
        return details;
    qInfo().noquote() << details;
    return details.section(QLatin1Char('\n'), 0, 0) + QStringLiteral(" (all listed above)");
}

// What led to a round's scans, logged only when one of its checks failed.
struct ShownOnFailure
{
    QString text;
    ~ShownOnFailure()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << text;
    }
};

// Removes the tree by the bytes of its names before QTemporaryDir tries it by
// text, which cannot name a file that is not UTF-8.
struct TreeRemover
{
    QByteArray directory;
    ~TreeRemover() { removeContents(directory); }
};

} // namespace

void TestStreamedScan::initTestCase()
{
    setDiagnosticStream(nullptr);
}

void TestStreamedScan::roundsAgreeWithSerialScan_data()
{
    // Per round (the first scans the new tree, each later one follows a round
    // of changes): '1' where the option is on.
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QString>("hidden");
    QTest::addColumn<QString>("executablesOnly");
    QTest::addColumn<bool>("overlappingRoots");
    QTest::addColumn<bool>("withProgress");

    const auto row = [](const char* name, quint32 seed, const char* hidden, const char* executablesOnly,
                        bool overlappingRoots, bool withProgress) {
        QTest::newRow(name) << seed << QString::fromLatin1(hidden) << QString::fromLatin1(executablesOnly)
                            << overlappingRoots << withProgress;
    };
    row("hidden files left out", 1001, "00000", "00000", false, false);
    row("hidden files included", 2002, "11111", "00000", false, true);
    row("hidden files toggled between rounds", 3003, "01010", "00000", false, false);
    row("executables only", 4004, "00000", "11111", false, true);
    row("executables only, then all files", 5005, "11000", "11100", false, false);
    // A root, directories inside it, a repeated root and a dot-named directory
    // given as a root: every file is classified once.
    row("overlapping and repeated roots", 6006, "00110", "00000", true, true);
}

void TestStreamedScan::roundsAgreeWithSerialScan()
{
    QFETCH(quint32, seed);
    QFETCH(QString, hidden);
    QFETCH(QString, executablesOnly);
    QFETCH(bool, overlappingRoots);
    QFETCH(bool, withProgress);
    QCOMPARE(hidden.size(), executablesOnly.size());

    QTemporaryDir base(QDir::tempPath() + QStringLiteral("/veska-streamed-XXXXXX"));
    QVERIFY(base.isValid());
    const std::string baseDir = QFile::encodeName(QFileInfo(base.path()).canonicalFilePath()).toStdString();
    const TreeRemover remover{QByteArray::fromStdString(baseDir)};
    const std::string root = baseDir + "/tree";
    QVERIFY(::mkdir(root.c_str(), 0755) == 0);
    // The databases lie outside the scanned tree.
    std::unique_ptr<DataModel> streamed(createDataModel(baseDir + "/streamed.db"));
    std::unique_ptr<DataModel> reference(createDataModel(baseDir + "/reference.db"));
    QVERIFY(streamed && streamed->isOpen() && streamed->canWrite());
    QVERIFY(reference && reference->isOpen() && reference->canWrite());

    ChangingTree tree(root, seed);
    Paths roots{root};
    if (overlappingRoots) {
        roots = {root, root + "/docs", root, root + "/docs/old", root + "/.hidden dir"};
        tree.keptDirectories = {root + "/docs", root + "/docs/old", root + "/.hidden dir"};
    }
    bool exactAccessTimes = true;

    for (int round = 0; round < hidden.size(); ++round) {
        ScanOptions options;
        options.includeHidden = hidden.at(round) == QLatin1Char('1');
        options.executablesOnly = executablesOnly.at(round) == QLatin1Char('1');
        QStringList operations = round == 0 ? tree.build() : tree.change();
        const Paths files = serialFileList(roots, options);
        operations << settleOrderDependence(*reference, files, tree);
        operations << tree.setAccessTimes();
        const QString where =
            QStringLiteral("seed %1, round %2 (%3, %4): ")
                .arg(seed)
                .arg(round)
                .arg(options.includeHidden ? QStringLiteral("hidden included") : QStringLiteral("hidden left out"))
                .arg(options.executablesOnly ? QStringLiteral("executables only") : QStringLiteral("all files"));
        const ShownOnFailure history{round == 0 ? QStringLiteral("The first tree of seed %1").arg(seed)
                                                : QStringLiteral("The changes of round %1 of seed %2:\n  %3")
                                                      .arg(round)
                                                      .arg(seed)
                                                      .arg(operations.join(QStringLiteral("\n  ")))};
        for (const QString& operation : operations)
            QVERIFY2(!operation.startsWith(QLatin1String("FAILED")), qPrintable(where + operation));
        QVERIFY2(!files.empty(), qPrintable(where + QStringLiteral("nothing to scan")));

        std::map<std::string, SystemView> system;
        for (const std::string& path : files)
            QVERIFY2(lookAt(path, system[path]), qPrintable(where + QStringLiteral("no stat of ") + shown(path)));
        const std::set<std::string> streamedBefore = storedPaths(*streamed);
        const std::set<std::string> referenceBefore = storedPaths(*reference);
        const long long scansBegan = static_cast<long long>(std::time(nullptr));

        Outcome expected;
        const QString referenceFailure = serialScan(*reference, files, expected);
        QVERIFY2(referenceFailure.isEmpty(), qPrintable(where + referenceFailure));

        std::size_t progressCalls = 0;
        ScanSession session(streamed.get(), roots, options);
        // As veska-cli runs it: files are classified while the walk still runs.
        TestScanObserver observer;
        observer.wholeWalkFirst = false;
        if (withProgress)
            observer.onFile = [&progressCalls](const ScanProgress&) {
                ++progressCalls;
                return true;
            };
        session.drive(observer);
        const long long scansEnded = static_cast<long long>(std::time(nullptr));

        QVERIFY2(!session.storeFailed(), qPrintable(where + QString::fromStdString(session.errorMessage())));
        QVERIFY2(session.completed(), qPrintable(where + QStringLiteral("the scan did not complete")));
        if (session.problemCount() != 0) {
            const ScanProblem& first = session.problems().front();
            QFAIL(qPrintable(where + QStringLiteral("%1 problems, the first with %2 (kind %3, %4)")
                                         .arg(session.problemCount())
                                         .arg(shown(first.path))
                                         .arg(static_cast<int>(first.kind))
                                         .arg(qt_error_string(first.error))));
        }
        QVERIFY2(session.progress().total == files.size(),
                 qPrintable(where + QStringLiteral("the session found %1 files, the reference walk %2")
                                        .arg(session.progress().total)
                                        .arg(files.size())));
        QCOMPARE(session.progress().done, files.size());
        if (withProgress)
            QCOMPARE(progressCalls, files.size());

        const ScanCounts& counts = session.counts();
        Outcome got;
        got.newFiles = counts.count(FileStatus::New);
        got.matched = counts.count(FileStatus::Match);
        got.changed = counts.count(FileStatus::Changed);
        got.altered = counts.count(FileStatus::Altered);
        got.renamed = counts.count(FileStatus::Renamed);
        got.newlyDeleted = counts.newlyDeleted;
        QVERIFY2(countsText(got) == countsText(expected),
                 qPrintable(where + QStringLiteral("counts: ") + countsText(got) + QStringLiteral("\nreference: ") +
                            countsText(expected)));
        QCOMPARE(counts.unreadable, std::size_t(0));
        QCOMPARE(counts.skipped, std::size_t(0));

        // Did reading move the access times? Then the two scans read each file
        // at different moments, and their records may differ in that property
        // from now on.
        bool accessTimesMoved = false;
        for (const std::string& path : files) {
            SystemView now;
            if (lookAt(path, now) && now.accessSeconds != tree.accessTimeOf(path))
                accessTimesMoved = true;
        }
        if (accessTimesMoved && exactAccessTimes) {
            qInfo("The file system updates access times on read; records are compared without them.");
            exactAccessTimes = false;
        }

        const QString differences = compareStores(*streamed, *reference, exactAccessTimes);
        QVERIFY2(differences.isEmpty(), qPrintable(where + logged(differences)));
        for (const auto& [store, name, before] : {std::make_tuple(streamed.get(), "streamed", &streamedBefore),
                                                  std::make_tuple(reference.get(), "reference", &referenceBefore)}) {
            const QString wrong =
                compareWithSystem(*store, name, *before, system, accessTimesMoved, scansBegan, scansEnded);
            QVERIFY2(wrong.isEmpty(), qPrintable(where + logged(wrong)));
        }

        // Every scanned file's row holds the digest of its content as read now,
        // by a hash of the test's own.
        for (const std::string& path : files) {
            std::unique_ptr<FileInfo> record(streamed->findFileByPath(path));
            QVERIFY2(record, qPrintable(where + QStringLiteral("no row for ") + shown(path)));
            QVERIFY2(record->getFileHash() == contentDigest(path),
                     qPrintable(where + QStringLiteral("wrong digest for ") + shown(path)));
            QVERIFY2(record->getStatus() != deletedWord,
                     qPrintable(where + QStringLiteral("a scanned file is Deleted: ") + shown(path)));
        }
    }
}

QTEST_GUILESS_MAIN(TestStreamedScan)
#include "tst_streamedscan.moc"
