#include "scan/filescanner.h"

#include "fileinfo/filename.h"
#include "scan/filehash.h"
#include "scan/sha1.h"
#include "store/datamodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#else
#include "scan/pathio.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#endif

namespace {

const char ManifestName[] = "voscan.txt";
const char ManifestTag[] = "#vOSScan master for: ";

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

#ifndef _WIN32
const char* specialFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    return "special file";
}

// The name of the pseudo file system fd lies on, or null for a real one.
const char* pseudoFileSystem(int fd)
{
#ifdef __linux__
    struct statfs info;
    if (::fstatfs(fd, &info) != 0)
        return nullptr;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9fa0:
        return "pseudo file system proc";
    case 0x62656572:
        return "pseudo file system sysfs";
    case 0x27e0eb:
    case 0x63677270:
        return "pseudo file system cgroup";
    case 0x64626720:
        return "pseudo file system debugfs";
    case 0x74726163:
        return "pseudo file system tracefs";
    case 0x73636673:
        return "pseudo file system securityfs";
    case 0x62656570:
        return "pseudo file system configfs";
    case 0xcafe4a11:
        return "pseudo file system bpf";
    case 0x6165676c:
        return "pseudo file system pstore";
    case 0x65735543:
        return "pseudo file system fusectl";
    case 0x1cd1:
        return "pseudo file system devpts";
    case 0x42494e4d:
        return "pseudo file system binfmt_misc";
    case 0xde5e81e4:
        return "pseudo file system efivarfs";
    case 0xf97cff8c:
        return "pseudo file system selinuxfs";
    case 0x19800202:
        return "pseudo file system mqueue";
    case 0x6e736673:
        return "pseudo file system nsfs";
    default:
        return nullptr;
    }
#else
    (void)fd;
    return nullptr;
#endif
}
#endif

} // namespace

FileScanner::FileScanner() = default;

FileScanner::~FileScanner()
{
    finishManifests(true);
}

namespace {

bool renameFile(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(from), std::filesystem::u8path(to), error);
    return !error;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void removeFile(const std::string& path)
{
#ifdef _WIN32
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(path), error);
#else
    std::remove(path.c_str());
#endif
}

} // namespace

std::vector<std::string> FileScanner::finishManifests(bool keep)
{
    std::vector<std::string> failed;
    for (auto& entry : manifests) {
        const auto paths = manifestFiles.find(entry.first);
        if (!entry.second || paths == manifestFiles.end())
            continue;
        std::ofstream& stream = *entry.second;
        bool written = stream.is_open() && stream.flush().good();
        if (stream.is_open())
            stream.close();
        written = written && !stream.fail();
        // The old manifest stays until the new one is whole: a scan that stops
        // part-way, or a disk that fills, leaves it as it was.
        if (keep && written && renameFile(paths->second.first, paths->second.second))
            continue;
        removeFile(paths->second.first);
        if (keep)
            failed.push_back(paths->second.second);
    }
    manifests.clear();
    manifestFiles.clear();
    return failed;
}

std::string FileScanner::absoluteRoot(const std::string& root)
{
#ifdef _WIN32
    return toUtf8(QDir(fromUtf8(root)).absolutePath());
#else
    return absoluteCleanPath(root);
#endif
}

void FileScanner::openManifests()
{
    if (!writeHashFiles || manifestsOpened)
        return;
    for (const std::string& root : roots) {
        currentRoot = absoluteRoot(root);
        openManifest();
    }
    manifestsOpened = true;
}

void FileScanner::found(std::string path)
{
    if (!fileSink) {
        files.push_back(std::move(path));
        return;
    }
    if (!fileSink(std::move(path)))
        abandoned = true;
}

void FileScanner::run()
{
    files.clear();
    walkIssues.clear();
    abandoned = false;
    const bool openEachRoot = writeHashFiles && !manifestsOpened;
    for (const std::string& root : roots) {
        if (abandoned)
            break;
#ifdef _WIN32
        const QString rootText = fromUtf8(root);
        currentRoot = absoluteRoot(root);
        if (openEachRoot)
            openManifest();
        walkPath.clear();
        walkPath.push_back(QFileInfo(rootText).canonicalFilePath());
        walkDirectory(rootText);
#else
        currentRoot = absoluteRoot(root);
        if (openEachRoot)
            openManifest();
        ancestors.clear();
        const int fd = openPath(currentRoot, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            issue(WalkIssue::UnreadableDirectory, currentRoot, errno);
        else
            walkDirectory(fd, currentRoot);
#endif
    }
#ifdef _WIN32
    walkPath.clear();
#endif
}

bool FileScanner::isOwnManifestDraft(const std::string& path) const
{
    for (const auto& entry : manifestFiles) {
        if (entry.second.first == path)
            return true;
    }
    return false;
}

void FileScanner::issue(WalkIssue::Kind kind, const std::string& path, int error, const char* reason)
{
    WalkIssue met{kind, path, error, reason};
    if (issueSink)
        issueSink(std::move(met));
    else
        walkIssues.push_back(std::move(met));
}

std::vector<std::string> FileScanner::getFiles() const
{
    return files;
}

std::vector<std::string> FileScanner::takeFiles()
{
    std::vector<std::string> taken;
    taken.swap(files);
    return taken;
}

void FileScanner::openManifest()
{
    // A root of "/" already ends with the separator; doubling it would make the
    // key match no path at all.
    const std::string key = (!currentRoot.empty() && currentRoot.back() == '/') ? currentRoot : currentRoot + "/";
    const std::string fileName = key + ManifestName;
    // Written beside the manifest under a hidden name of this process, and
    // renamed over it once the scan is complete.
    const std::string tempName = key + "." + ManifestName + "." + std::to_string(QCoreApplication::applicationPid());
#ifdef _WIN32
    auto stream = std::make_unique<std::ofstream>(std::filesystem::u8path(tempName), std::ios::out | std::ios::trunc);
#else
    auto stream = std::make_unique<std::ofstream>(tempName, std::ios::out | std::ios::trunc);
#endif
    // A stream that failed to open stays in the map; its failure is reported
    // when the manifests are finished.
    *stream << ManifestTag << currentRoot << '\n';
    stream->flush();
    manifests[key] = std::move(stream);
    manifestFiles[key] = {tempName, fileName};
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
        if (!entry.isDir()) {
            if (writeHashFiles && isOwnManifestDraft(toUtf8(path)))
                continue;
            found(toUtf8(path));
            if (abandoned)
                return;
            continue;
        }
        // Only a link can lead back up the walk path; a plain subdirectory's
        // canonical path follows from its parent's without asking the system.
        QString canonical;
        if (entry.isSymLink() || entry.isJunction()) {
            canonical = entry.canonicalFilePath();
        } else {
            const QString& parent = walkPath.back();
            canonical = parent.endsWith(QLatin1Char('/')) ? parent + entry.fileName()
                                                          : parent + QLatin1Char('/') + entry.fileName();
        }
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
    openDirectories.push_back({dir, path.size() > 0 && path.back() == '/' ? path : path + '/', id});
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
        if (writeHashFiles && isOwnManifestDraft(child))
            continue;
        // Links are followed to what they name, as a listing of the directory would show it.
        struct stat info;
        if (::fstatat(dirFd, name, &info, 0) != 0) {
            const int error = errno;
            struct stat link;
            if (::fstatat(dirFd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
                issue(WalkIssue::Skipped, child, error, error == ELOOP ? "link loop" : "dangling link");
            else if (error != ENOENT) // gone since it was listed: nothing to say
                issue(WalkIssue::UnreadableEntry, child, error);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (ancestors.count(DirectoryId{info.st_dev, info.st_ino})) {
                issue(WalkIssue::Skipped, child, 0, "link to a directory above it");
                continue;
            }
            const int childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (childFd < 0) {
                issue(WalkIssue::UnreadableDirectory, child, errno);
                continue;
            }
            // Entered at once, before the next entry of this directory.
            enterDirectory(childFd, child);
        } else if (S_ISREG(info.st_mode)) {
            if (executablesOnly && ::faccessat(dirFd, name, X_OK, 0) != 0)
                continue;
            found(std::move(child));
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
    const FileReadResult result = digestFile(path, digest, bytesRead, errorCode);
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

void FileScanner::writeManifestLines(const std::string& path, const std::string& digest)
{
    int executable = -1; // asked of the file system only when some manifest holds the path
    for (auto& entry : manifests) {
        const std::string& key = entry.first;
        if (path.size() < key.size() || path.compare(0, key.size(), key) != 0)
            continue;
        if (executable < 0)
#ifdef _WIN32
            executable = QFileInfo(fromUtf8(path)).isExecutable() ? 1 : 0;
#else
            executable = ::access(path.c_str(), X_OK) == 0 ? 1 : 0;
#endif
        bool escaped = false;
        const std::string name = checksumLineName(path.substr(key.size()), escaped);
        std::ofstream& out = *entry.second;
        if (escaped)
            out << '\\';
        out << digest << ' ' << executable << ' ' << name << '\n';
    }
}
