#include "scan/filescanner.h"

#include "scan/filehash.h"
#include "scan/sha1.h"
#include "store/datamodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#else
#include <cerrno>
#include <dirent.h>
#endif

namespace {

const char ManifestName[] = "voscan.txt";
const char ManifestTag[] = "#vOSScan master for: ";

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

FileScanner::FileScanner() = default;

FileScanner::~FileScanner()
{
    for (auto& entry : manifests) {
        if (entry.second) {
            entry.second->flush();
            entry.second->close();
        }
    }
}

void FileScanner::run()
{
    files.clear();
    unreadableDirectories.clear();
    for (const std::string& root : roots) {
        const QString rootText = fromUtf8(root);
        currentRoot = toUtf8(QDir(rootText).absolutePath());
        if (writeHashFiles)
            openManifest();
        walkPath.clear();
        walkPath.push_back(QFileInfo(rootText).canonicalFilePath());
        walkDirectory(rootText);
    }
    walkPath.clear();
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
#ifdef _WIN32
    auto stream = std::make_unique<std::ofstream>(std::filesystem::u8path(fileName), std::ios::out | std::ios::trunc);
#else
    auto stream = std::make_unique<std::ofstream>(fileName, std::ios::out | std::ios::trunc);
#endif
    // A stream that failed to open stays in the map: its writes are simply lost.
    *stream << ManifestTag << currentRoot << '\n';
    stream->flush();
    manifests[key] = std::move(stream);
}

void FileScanner::walkDirectory(const QString& directory)
{
#ifndef _WIN32
    // A listing that fails looks empty to QDir; the system tells why, so that a
    // directory the scan cannot see into is reported rather than passed over.
    if (DIR* handle = ::opendir(QFile::encodeName(directory).constData())) {
        ::closedir(handle);
    } else {
        unreadableDirectories.emplace_back(toUtf8(directory), errno);
        return;
    }
#endif
    QDir::Filters filters = QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot;
    if (executablesOnly)
        filters |= QDir::Executable;
    const QFileInfoList entries = QDir(directory).entryInfoList(filters, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (!entry.isDir()) {
            files.push_back(toUtf8(path));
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
                std::fprintf(out, "Unable to open %s \n", path.c_str());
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
            executable = QFileInfo(fromUtf8(path)).isExecutable() ? 1 : 0;
        bool escaped = false;
        const std::string name = checksumLineName(path.substr(key.size()), escaped);
        std::ofstream& out = *entry.second;
        if (escaped)
            out << '\\';
        out << digest << ' ' << executable << ' ' << name << '\n';
    }
}
