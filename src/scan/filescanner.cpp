#include "scan/filescanner.h"

#include "fileinfo/linktarget.h"

#include "fileinfo/filename.h"
#include "scan/excluderules.h"
#include "scan/filehash.h"
#include "scan/sha1.h"
#include "store/datamodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#else
#include "scan/pathio.h"

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif
#endif

namespace {

const char ManifestName[] = "voscan.txt";
const char ManifestTag[] = "#vOSScan master for: ";

// A root's key among the manifests: its absolute path followed by "/". A root
// of "/" already ends with the separator; doubling it would make the key match
// no path at all.
std::string manifestKey(const std::string& root)
{
    return (!root.empty() && root.back() == '/') ? root : root + "/";
}

#ifdef _WIN32
QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
#endif

} // namespace

FileScanner::FileScanner() = default;

FileScanner::FileScanner(Options options)
    : roots(std::move(options.roots)), executablesOnly(options.executablesOnly), writeHashFiles(options.writeHashFiles),
      includeHidden(options.includeHidden), oneFileSystem(options.oneFileSystem), ownFiles(std::move(options.ownFiles)),
      excludes(options.excludes && !options.excludes->empty() ? options.excludes : nullptr),
      fileSink(std::move(options.fileSink)), issueSink(std::move(options.issueSink))
{}

FileScanner::~FileScanner()
{
    finishManifests(true);
}

FileScanner::Manifest::~Manifest()
{
#ifndef _WIN32
    if (fd >= 0)
        ::close(fd);
    if (directory >= 0)
        ::close(directory);
#endif
}

bool FileScanner::Manifest::isOpen() const
{
#ifdef _WIN32
    return stream && stream->is_open();
#else
    return fd >= 0;
#endif
}

namespace {

#ifndef _WIN32
// A draft name nobody can guess ahead of the scan: a user who owns the root
// cannot have a link or a file waiting under it. The name is only a guard
// against a crowded directory; what keeps the draft safe is that it is always
// created new, never through a link.
std::string randomDraftName()
{
    unsigned char bytes[8] = {};
    bool got = false;
#ifdef __linux__
    got = ::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
#endif
    if (!got) {
        const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            got = ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
            ::close(fd);
        }
    }
    if (!got) {
        // No source of randomness: a name that differs from try to try still
        // lets O_EXCL move past the ones that are taken.
        static unsigned counter = 0;
        const unsigned long long mix = static_cast<unsigned long long>(std::time(nullptr)) * 1000003ULL ^
                                       static_cast<unsigned long long>(::getpid()) << 20 ^ ++counter;
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    return std::string(".") + ManifestName + "." + toHex(bytes, sizeof bytes);
}
#else
bool renameFile(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(from), std::filesystem::u8path(to), error);
    return !error;
}

void removeFile(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(path), error);
}
#endif

} // namespace

void FileScanner::flushManifest(Manifest& m)
{
    if (m.error != 0 || !m.isOpen()) {
        m.buffer.clear();
        return;
    }
#ifdef _WIN32
    m.stream->write(m.buffer.data(), static_cast<std::streamsize>(m.buffer.size()));
    if (!m.stream->flush().good())
        m.error = EIO;
#else
    std::size_t at = 0;
    while (at < m.buffer.size()) {
        const ssize_t put = ::write(m.fd, m.buffer.data() + at, m.buffer.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            m.error = put < 0 ? errno : ENOSPC;
            break;
        }
        at += static_cast<std::size_t>(put);
    }
#endif
    m.buffer.clear();
}

std::vector<FileScanner::ManifestFailure> FileScanner::finishManifests(bool keep)
{
    std::vector<ManifestFailure> failed;
    for (auto& entry : drafts) {
        Manifest& m = entry.second;
        flushManifest(m);
        bool replaced = false;
        std::string swapped; // set when what stands as the manifest is not what was written
#ifdef _WIN32
        if (m.stream) {
            m.stream->close();
            if (m.error == 0 && m.stream->fail())
                m.error = EIO;
        }
        // The old manifest stays until the new one is whole: a scan that stops
        // part-way, or a disk that fills, leaves it as it was.
        if (keep && m.error == 0) {
            replaced = renameFile(m.draftPath, m.path);
            if (!replaced)
                m.error = EIO;
        }
        if (!replaced && !m.draftPath.empty())
            removeFile(m.draftPath);
#else
        if (m.fd >= 0) {
            // Whole on the disk before it takes the old one's place.
            if (keep && m.error == 0 && ::fsync(m.fd) != 0)
                m.error = errno;
            struct stat written;
            const bool known = ::fstat(m.fd, &written) == 0;
            if (::close(m.fd) != 0 && m.error == 0)
                m.error = errno;
            m.fd = -1;
            // The old manifest stays until the new one is whole: a scan that
            // stops part-way, or a disk that fills, leaves it as it was.
            if (keep && m.error == 0) {
                replaced = ::renameat(m.directory, m.draftName.c_str(), m.directory, ManifestName) == 0;
                if (!replaced)
                    m.error = errno;
            }
            // In a directory another user owns, the draft's name can be taken
            // away and given to an entry of theirs: what now stands as the
            // manifest must be the file this scan wrote.
            struct stat standing;
            if (replaced && (!known || ::fstatat(m.directory, ManifestName, &standing, AT_SYMLINK_NOFOLLOW) != 0 ||
                             standing.st_dev != written.st_dev || standing.st_ino != written.st_ino)) {
                replaced = false;
                swapped = "its draft was replaced by another entry while the scan wrote it, and that entry now stands "
                          "in its place";
            }
            if (!replaced)
                ::unlinkat(m.directory, m.draftName.c_str(), 0);
        }
        if (m.directory >= 0) {
            ::close(m.directory);
            m.directory = -1;
        }
#endif
        if (keep && !replaced) {
            const int error = m.error != 0 ? m.error : EIO;
            failed.push_back({m.path, error, swapped.empty() ? std::strerror(error) : swapped, swapped.empty()});
        }
    }
    drafts.clear();
    return failed;
}

std::string FileScanner::absoluteRoot(const std::string& root)
{
#ifdef _WIN32
    return toUtf8(QDir(fromUtf8(root)).absolutePath());
#else
    return absoluteDiskPath(root);
#endif
}

void FileScanner::openManifests()
{
    if (!writeHashFiles || manifestsOpened)
        return;
    for (const std::string& root : roots) {
        walkRoot = absoluteRoot(root);
        // A root left out is not walked: a manifest of it would list nothing.
        if (!rootExcluded(walkRoot, false))
            openManifest();
    }
    manifestsOpened = true;
}

#ifndef _WIN32
bool FileScanner::mayBeOwnFile(unsigned long long ino) const
{
    // A handful at most: the database and each root's manifest and draft.
    // Where a listing's numbers differ from the files' own (some overlay file
    // systems), the names in ownNames still tell the tool's files.
    for (const DirectoryId& own : ownInodes) {
        if (own.second == ino)
            return true;
    }
    return false;
}
#endif

void FileScanner::found(std::string path, std::string linkTarget)
{
    if (!fileSink) {
        fileList.push_back(std::move(path));
        return;
    }
    if (!fileSink(std::move(path), std::move(linkTarget)))
        abandoned = true;
}

bool FileScanner::excluded(std::string_view path, std::string_view name, bool isDirectory)
{
    if (!excludes)
        return false;
    const std::optional<std::size_t> rule = excludes->excludes(path, name, isDirectory);
    if (!rule)
        return false;
    excludes->countHit(*rule);
    excludedCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool FileScanner::rootExcluded(const std::string& root, bool count)
{
    if (!excludes)
        return false;
    // The directories from "/" down to the root itself: a stored record below
    // any of them is left alone by the deletion pass, so the walk must not
    // take the files there either.
    std::optional<std::size_t> rule;
    const bool fromSlash = !root.empty() && root[0] == '/';
    if (fromSlash)
        rule = excludes->excludes("/", std::string_view(), true);
    for (std::size_t begin = fromSlash ? 1 : 0; !rule && begin < root.size();) {
        std::size_t slash = root.find('/', begin);
        if (slash == std::string::npos)
            slash = root.size();
        if (slash > begin)
            rule = excludes->excludes(std::string_view(root).substr(0, slash),
                                      std::string_view(root).substr(begin, slash - begin), true);
        begin = slash + 1;
    }
    if (rule && count) {
        excludes->countHit(*rule);
        excludedCount.fetch_add(1, std::memory_order_relaxed);
    }
    return rule.has_value();
}

void FileScanner::run()
{
    fileList.clear();
    issuesMet.clear();
    abandoned = false;
    excludedCount.store(0, std::memory_order_relaxed);
    const bool openEachRoot = writeHashFiles && !manifestsOpened;
#ifndef _WIN32
    learnOwnFiles();
#endif
    for (const std::string& root : roots) {
        if (abandoned)
            break;
#ifdef _WIN32
        const QString rootText = fromUtf8(root);
        walkRoot = absoluteRoot(root);
        if (rootExcluded(walkRoot, true))
            continue;
        if (openEachRoot)
            openManifest();
        walkPath.clear();
        walkPath.push_back(QFileInfo(rootText).canonicalFilePath());
        walkDirectory(rootText);
#else
        walkRoot = absoluteRoot(root);
        if (rootExcluded(walkRoot, true))
            continue;
        if (openEachRoot)
            openManifest();
        ancestors.clear();
        // The directory the manifest is written into is the one walked, even
        // if the root's path is made to lead elsewhere meanwhile. A root that
        // is itself a link (Debian's /bin) is followed: it was named.
        const auto manifest = drafts.find(manifestKey(walkRoot));
        const int fd = manifest != drafts.end() && manifest->second.directory >= 0
                           ? ::fcntl(manifest->second.directory, F_DUPFD_CLOEXEC, 0)
                           : openPath(walkRoot, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK);
        struct stat rootState;
        if (fd < 0) {
            issue(WalkIssue::UnreadableDirectory, walkRoot, errno);
        } else if (::fstat(fd, &rootState) != 0) {
            issue(WalkIssue::UnreadableDirectory, walkRoot, errno);
            ::close(fd);
        } else {
            rootDevice = static_cast<unsigned long long>(rootState.st_dev);
            walkDirectory(fd, walkRoot);
        }
#endif
    }
#ifdef _WIN32
    walkPath.clear();
#endif
}

#ifdef _WIN32
bool FileScanner::isOwnManifestDraft(const std::string& path) const
{
    for (const auto& entry : drafts) {
        if (entry.second.draftPath == path || entry.second.path == path)
            return true;
    }
    return false;
}
#else
void FileScanner::learnOwnFiles()
{
    for (const std::string& file : ownFiles) {
        const std::size_t slash = file.rfind('/');
        if (file.empty() || (slash != std::string::npos && slash + 1 == file.size()))
            continue;
        const std::string directory = slash == std::string::npos ? std::string(".")
                                      : slash == 0 ? std::string("/")
                                                   : file.substr(0, slash);
        const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
        const int fd = openPath(directory, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat state;
        if (::fstat(fd, &state) == 0) {
            // SQLite makes and removes its side files as it goes: they are
            // known by name in the database's directory, not by an identity
            // taken now.
            std::set<std::string>& names = ownNames[DirectoryId{state.st_dev, state.st_ino}];
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                names.insert(name + suffix);
        }
        if (::fstatat(fd, name.c_str(), &state, 0) == 0 && S_ISREG(state.st_mode))
            ownInodes.insert(DirectoryId{state.st_dev, state.st_ino});
        ::close(fd);
    }
}
#endif

void FileScanner::issue(WalkIssue::Kind kind, const std::string& path, int error, const char* reason)
{
    WalkIssue met{kind, path, error, reason};
    if (issueSink)
        issueSink(std::move(met));
    else
        issuesMet.push_back(std::move(met));
}

std::vector<std::string> FileScanner::getFiles() const
{
    return fileList;
}

std::vector<std::string> FileScanner::takeFiles()
{
    std::vector<std::string> taken;
    taken.swap(fileList);
    return taken;
}

void FileScanner::openManifest()
{
    const std::string key = manifestKey(walkRoot);
    if (drafts.count(key))
        return; // a root given twice has one manifest
    Manifest& m = drafts[key];
    m.path = key + ManifestName;
    m.buffer = ManifestTag + walkRoot + '\n';
#ifdef _WIN32
    // Written beside the manifest under a hidden name of this process, and
    // renamed over it once the scan is complete.
    m.draftPath = key + "." + ManifestName + "." + std::to_string(QCoreApplication::applicationPid());
    m.stream = std::make_unique<std::ofstream>(std::filesystem::u8path(m.draftPath), std::ios::out | std::ios::trunc);
    if (!m.stream->is_open())
        m.error = errno != 0 ? errno : EIO;
#else
    // Everything is done relative to the root's directory as opened now: the
    // draft is made new there (never through a link, never over a file that
    // is waiting under its name), then renamed over the manifest in the same
    // directory. Readable by its owner only: a digest of a short secret file
    // tells its content.
    m.directory = openPath(walkRoot, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK);
    if (m.directory < 0) {
        m.error = errno;
        return;
    }
    constexpr int attempts = 64;
    for (int attempt = 0; attempt < attempts && m.fd < 0; ++attempt) {
        const std::string name = randomDraftName();
        m.fd = ::openat(m.directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
        if (m.fd >= 0)
            m.draftName = name;
        else if (errno != EEXIST && errno != EINTR)
            break;
    }
    if (m.fd < 0) {
        m.error = errno;
        return;
    }
    // The draft and the manifest it replaces are the tool's own: a root
    // inside another root is walked twice, and neither is one of its files.
    struct stat state;
    if (::fstat(m.fd, &state) == 0)
        ownInodes.insert(DirectoryId{state.st_dev, state.st_ino});
    if (::fstat(m.directory, &state) == 0)
        ownNames[DirectoryId{state.st_dev, state.st_ino}].insert(ManifestName);
#endif
}

#ifdef _WIN32
void FileScanner::walkDirectory(const QString& directory)
{
    QDir::Filters filters = QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot;
    if (executablesOnly)
        filters |= QDir::Executable;
    if (includeHidden)
        filters |= QDir::Hidden;
    const QFileInfoList entries = QDir(directory).entryInfoList(filters, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (abandoned)
            return;
        const QString path = entry.absoluteFilePath();
        if (excluded(toUtf8(path), toUtf8(entry.fileName()),
                     entry.isDir() && !entry.isSymLink() && !entry.isJunction()))
            continue;
        // Links to directories are not followed: they may lead anywhere, up
        // to the system's root.
        if (entry.isDir() && (entry.isSymLink() || entry.isJunction())) {
            issue(WalkIssue::Skipped, toUtf8(path), 0, "link to a directory");
            continue;
        }
        if (!entry.isDir()) {
            if (writeHashFiles && isOwnManifestDraft(toUtf8(path)))
                continue;
            found(toUtf8(path));
            if (abandoned)
                return;
            continue;
        }
        // A plain subdirectory's canonical path follows from its parent's
        // without asking the system.
        const QString& parent = walkPath.back();
        const QString canonical = parent.endsWith(QLatin1Char('/')) ? parent + entry.fileName()
                                                                    : parent + QLatin1Char('/') + entry.fileName();
        if (canonical.isEmpty() || std::find(walkPath.begin(), walkPath.end(), canonical) != walkPath.end())
            continue;
        walkPath.push_back(canonical);
        walkDirectory(path);
        walkPath.pop_back();
    }
}
#else
bool FileScanner::enterDirectory(int fd, const std::string& path)
{
    struct stat self;
    if (::fstat(fd, &self) != 0) {
        issue(WalkIssue::UnreadableDirectory, path, errno);
        ::close(fd);
        return false;
    }
    // /proc, /sys and their kin are endless or change as they are read, and
    // /proc/N/cwd leads back into the whole system.
    if (const char* kind = pseudoFileSystem(fd)) {
        issue(WalkIssue::Skipped, path, 0, kind);
        ::close(fd);
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        issue(WalkIssue::UnreadableDirectory, path, errno);
        ::close(fd);
        return false;
    }
    const DirectoryId id{self.st_dev, self.st_ino};
    ancestors.insert(id);
    const auto own = ownNames.find(id);
    openDirectories.push_back({dir, path.size() > 0 && path.back() == '/' ? path : path + '/', id,
                               own == ownNames.end() ? nullptr : &own->second});
    return true;
}

void FileScanner::walkDirectory(int fd, const std::string& path)
{
    // Depth first with a stack of open directories rather than recursion: a
    // tree nested tens of thousands of levels deep must not overflow the
    // thread's stack.
    if (!enterDirectory(fd, path))
        return;
    while (!openDirectories.empty()) {
        if (abandoned) {
            for (OpenDirectory& open : openDirectories)
                ::closedir(open.dir);
            openDirectories.clear();
            ancestors.clear();
            return;
        }
        OpenDirectory& current = openDirectories.back();
        errno = 0;
        const dirent* entry = ::readdir(current.dir);
        if (!entry) {
            if (errno != 0)
                issue(WalkIssue::UnreadableDirectory, current.prefix.substr(0, current.prefix.size() - 1), errno);
            ancestors.erase(current.id);
            ::closedir(current.dir);
            openDirectories.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (name[0] == '.' && !includeHidden)
            continue;
        const int dirFd = ::dirfd(current.dir);
        std::string child = current.prefix + name;
        struct stat info = {};
        // A file the listing calls plain needs no look of its own when neither
        // its device nor its identity is asked about: the reader looks at it
        // once opened anyway, and most entries of a tree are such files.
        const bool plainFile = entry->d_type == DT_REG && !oneFileSystem && !mayBeOwnFile(entry->d_ino);
        if (plainFile) {
            info.st_mode = S_IFREG;
        } else if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT) // gone since it was listed: nothing to say
                continue;
            // An entry left out is not reported for what could not be looked
            // at; the listing's type stands in for the one not learnt.
            if (!excluded(child, name, entry->d_type == DT_DIR))
                issue(WalkIssue::UnreadableEntry, child, error);
            continue;
        }
        // The database's side files and the manifest being replaced: never
        // scanned. Only a plain file under such a name is passed over; a
        // directory or a link given one is walked as any other.
        if (current.ownNames && S_ISREG(info.st_mode) && current.ownNames->count(name))
            continue;
        // Before a link is followed or anything is opened: an excluded
        // directory is not entered, an excluded file never read.
        if (excluded(child, name, S_ISDIR(info.st_mode)))
            continue;
        const bool link = S_ISLNK(info.st_mode);
        if (link) {
            // A link to a file is read as the file it names, as a listing of
            // the directory shows it. A link to a directory is not followed:
            // it may lead anywhere, up to the system's root.
            if (::fstatat(dirFd, name, &info, 0) != 0) {
                const int error = errno;
                issue(WalkIssue::Skipped, child, error, error == ELOOP ? "link loop" : "dangling link");
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                issue(WalkIssue::Skipped, child, 0, "link to a directory");
                continue;
            }
        }
        if (oneFileSystem && static_cast<unsigned long long>(info.st_dev) != rootDevice) {
            issue(WalkIssue::Skipped, child, 0, link ? "link to another file system" : "mount point");
            continue;
        }
        if (!plainFile && !ownInodes.empty() && ownInodes.count(DirectoryId{info.st_dev, info.st_ino}))
            continue;
        if (S_ISDIR(info.st_mode)) {
            // Only a directory mounted again below itself leads back up.
            if (ancestors.count(DirectoryId{info.st_dev, info.st_ino})) {
                issue(WalkIssue::Skipped, child, 0, "a directory above it, mounted again");
                continue;
            }
            // Not through a link put in its place since it was looked at.
            const int childFd =
                ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (childFd < 0) {
                issue(WalkIssue::UnreadableDirectory, child, errno);
                continue;
            }
            // Entered at once, before the next entry of this directory.
            enterDirectory(childFd, child);
        } else if (S_ISREG(info.st_mode)) {
            if (executablesOnly && ::faccessat(dirFd, name, X_OK, 0) != 0)
                continue;
            // Only a link pays for reading its target, from the directory
            // already open. One replaced since it was looked at reads as none.
            found(std::move(child), link ? readLinkTarget(dirFd, name).target : std::string());
        } else {
            issue(WalkIssue::Skipped, child, 0, specialFileKind(info.st_mode));
        }
    }
}
#endif

std::string FileScanner::hashFile(std::string path)
{
    unsigned char digest[20];
    std::uint64_t bytesRead = 0;
    int errorCode = 0;
    // A manifest line holds the SHA-1 alone.
    const FileReadResult result = digestFile(path, digest, nullptr, bytesRead, errorCode);
    return acceptDigest(path, result, digest, bytesRead);
}

std::string FileScanner::acceptDigest(const std::string& path, FileReadResult result, const unsigned char digest[20],
                                      std::uint64_t bytesRead)
{
    static const unsigned char zero[20] = {};
    if (result == FileReadResult::OpenFailed || result == FileReadResult::ReadFailed) {
        // A digest of part of a file would stand for content the file never had.
        if (result == FileReadResult::OpenFailed) {
            if (std::FILE* out = diagnosticStream())
                std::fprintf(out, "Unable to open %s \n", displayPath(path).c_str());
        }
        digest = zero;
    }
    bytesHashed += bytesRead;
    std::string text = toHex(digest, 20);
    if (writeHashFiles)
        writeManifestLines(path, text);
    return text;
}

std::string FileScanner::acceptKnownDigest(const std::string& path, const std::string& digestText)
{
    if (writeHashFiles)
        writeManifestLines(path, digestText);
    return digestText;
}

void FileScanner::writeManifestLines(const std::string& path, const std::string& digest)
{
    int executable = -1; // asked of the file system only when some manifest holds the path
    for (auto& entry : drafts) {
        const std::string& key = entry.first;
        if (path.size() < key.size() || path.compare(0, key.size(), key) != 0)
            continue;
        Manifest& m = entry.second;
        if (m.error != 0 || !m.isOpen())
            continue;
        if (executable < 0)
#ifdef _WIN32
            executable = QFileInfo(fromUtf8(path)).isExecutable() ? 1 : 0;
#else
            executable = ::access(path.c_str(), X_OK) == 0 ? 1 : 0;
#endif
        bool escaped = false;
        const std::string name = checksumLineName(path.substr(key.size()), escaped);
        if (escaped)
            m.buffer += '\\';
        m.buffer += digest;
        m.buffer += executable ? " 1 " : " 0 ";
        m.buffer += name;
        m.buffer += '\n';
        if (m.buffer.size() >= 65536)
            flushManifest(m);
    }
}
