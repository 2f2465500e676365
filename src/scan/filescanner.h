#pragma once

#include "scan/filehash.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#endif

class ExcludeRules;
class QString;

// The worker object of one scan: walks the roots, then hashes the files it found
// and, when asked, writes a "voscan.txt" checksum manifest into every root.
//
// Threading: the owner gives the roots and options at construction, then runs run() as one task
// of Qt's global thread pool (QtConcurrent::run(&FileScanner::run, scanner)).
// run() is the only call made while the task runs; every later call (getFiles,
// hashFile, destruction) comes from the owner's thread after the task finished.
class FileScanner
{
public:
    FileScanner(); // the default options, no roots: for hashFile alone
    ~FileScanner();
    FileScanner(const FileScanner&) = delete;
    FileScanner& operator=(const FileScanner&) = delete;

    // Walks every root in order, depth first, collecting file paths for
    // getFiles() (or handing them to the file sink).
    void run();
    // Opens every root's manifest draft before the walk starts, so that digests
    // may be written while the walk still runs on another thread.
    void openManifests();
    std::vector<std::string> getFiles() const;
    // Hands the collected paths over without a copy; getFiles() is empty afterwards.
    std::vector<std::string> takeFiles();

    // The digest text of the file at path (forty "0" when it cannot be opened),
    // after appending its line to every manifest whose root holds it.
    // Not reentrant: all calls share one read buffer.
    std::string hashFile(std::string path);
    // The second half of hashFile, for a digest computed elsewhere (another
    // thread): reports an unopened file, counts the bytes, writes the manifest
    // lines and answers the digest text (forty "0" for an unopened file).
    std::string acceptDigest(const std::string& path, FileReadResult result, const unsigned char digest[20],
                             std::uint64_t bytesRead);
    // The same for a file not read (a quick scan's unchanged one), whose stored
    // digest text stands.
    std::string acceptKnownDigest(const std::string& path, const std::string& digestText);
    // Bytes read by hashFile so far.
    std::uint64_t hashedBytes() const { return bytesHashed; }

    // One root's manifest while it is written: a draft under an unpredictable
    // hidden name, created in the root's directory as the scanner opened it,
    // renamed over "voscan.txt" once the scan is complete.
    struct Manifest
    {
        Manifest() = default;
        ~Manifest();
        Manifest(const Manifest&) = delete;
        Manifest& operator=(const Manifest&) = delete;
        std::string path;   // the root's "voscan.txt", for messages
        std::string buffer; // lines not written yet
        int error = 0;      // the first failure, the system's error number; nothing is written after it
#ifdef _WIN32
        std::string draftPath;
        std::unique_ptr<std::ofstream> stream;
#else
        int directory = -1; // the root
        int fd = -1;        // the draft
        std::string draftName;
#endif
        bool isOpen() const;
    };
    struct ManifestFailure
    {
        std::string path;    // the manifest that was not replaced
        int error = 0;       // why, the system's error number
        std::string reason;  // why, in words (the system's text for error, or what was found)
        bool oldKept = true; // the manifest of the scan before stays where it was
    };
    // Closes the manifests. keep: each replaces the root's "voscan.txt", and
    // the manifests that could not be written are answered with their reason;
    // otherwise the drafts are dropped and the old manifests stay as they
    // were. Destruction keeps them.
    std::vector<ManifestFailure> finishManifests(bool keep);

    // What the walk met but could not take: the owner must say so.
    struct WalkIssue
    {
        enum Kind {
            UnreadableDirectory, // could not be listed: nothing below it was scanned
            UnreadableEntry,     // could not even be looked at
            Skipped              // not a regular file or a directory: never read
        };
        Kind kind;
        std::string path;
        int error = 0;      // the system's error number, where it gave one
        std::string reason; // Skipped: what the entry is
    };

    // What a scanner walks, and how. The defaults list every executable file
    // below the roots and keep what the walk meets for getFiles() and walkIssues().
    struct Options
    {
        std::vector<std::string> roots; // as given by the owner
        bool executablesOnly = true;
        bool writeHashFiles = false;
        bool includeHidden = false; // dot-named entries are passed over unless set
        bool oneFileSystem = false; // entries on another device than their root's are skipped
        // The store's files (its database): never scanned, nor their side files
        // (-wal, -shm, -journal), which may appear in their directory at any time.
        std::vector<std::string> ownFiles;
        // Entries the walk leaves out: an excluded directory is not entered,
        // an excluded file is neither looked into nor handed over, a root
        // that is excluded (itself or a directory above it) is not walked.
        // Each entry left out counts a hit on the rule that excluded it.
        // Owned by the owner and kept alive until the walk has ended; null:
        // nothing is excluded.
        ExcludeRules* excludes = nullptr;
        // When set, each file found and each issue met is handed over here, on
        // the walk's thread, as the walk meets it, instead of being kept for
        // getFiles() and walkIssues(). A file sink answering false ends the walk.
        // A file is handed over with the target of the link its path's last
        // name is (empty for no link), read from the walk's directory.
        std::function<bool(std::string&& path, std::string&& linkTarget)> fileSink;
        std::function<void(WalkIssue&&)> issueSink;
    };
    explicit FileScanner(Options options);

    // The absolute form of the root being walked (the last one, once the walk has ended).
    const std::string& currentRoot() const
    {
        return walkRoot;
    }
    // What the walk met, without an issue sink.
    const std::vector<WalkIssue>& walkIssues() const
    {
        return issuesMet;
    }
    // Keyed by the root's absolute path followed by "/"; finished on destruction.
    const std::map<std::string, Manifest>& manifests() const
    {
        return drafts;
    }

    // Entries the exclusion rules left out so far, roots included; may be
    // read while the walk runs.
    std::size_t excludedEntries() const
    {
        return excludedCount.load(std::memory_order_relaxed);
    }

    // The absolute form of a root, as the walk's paths begin with it.
    static std::string absoluteRoot(const std::string& root);

private:
    void found(std::string path, std::string linkTarget = std::string());
    // Whether a rule leaves out the entry at path, named name; counts it if so.
    bool excluded(std::string_view path, std::string_view name, bool isDirectory);
    // Whether a rule excludes the root (absolute) or a directory above it.
    bool rootExcluded(const std::string& root, bool count);

    std::vector<std::string> roots;
    bool executablesOnly = true;
    bool writeHashFiles = false;
    bool includeHidden = false;
    bool oneFileSystem = false;
    std::vector<std::string> ownFiles;
    ExcludeRules* excludes = nullptr;
    std::atomic<std::size_t> excludedCount{0};
    std::function<bool(std::string&&, std::string&&)> fileSink;
    std::function<void(WalkIssue&&)> issueSink;

    std::string walkRoot;              // absolute form of the root being walked
    std::vector<std::string> fileList; // absolute paths, in walk order
    std::vector<WalkIssue> issuesMet;
    std::map<std::string, Manifest> drafts;
#ifdef _WIN32
    void walkDirectory(const QString& directory);
    // Canonical paths of the directories from the root down to the one being
    // listed: a link back to any of them would make the walk endless.
    std::vector<QString> walkPath;
    bool isOwnManifestDraft(const std::string& path) const;
#else
    using DirectoryId = std::pair<unsigned long long, unsigned long long>; // device, inode
    struct OpenDirectory
    {
        DIR* dir;
        std::string prefix; // its path followed by "/"
        DirectoryId id;
        const std::set<std::string>* ownNames; // the tool's own files in it, or null
    };
    // Walks the open directory fd, whose path is path, by directory handles,
    // so that neither depth nor path length is limited by the system's
    // path-name limit. Closes fd.
    void walkDirectory(int fd, const std::string& path);
    // Pushes the directory fd onto the walk, or reports why it cannot be
    // listed and closes fd.
    bool enterDirectory(int fd, const std::string& path);
    // The directories from the root down to the one being listed, and their
    // identities: a directory mounted again below itself would make the walk endless.
    std::vector<OpenDirectory> openDirectories;
    std::set<DirectoryId> ancestors;
    // The tool's own files: by the directory they are in and their name (a
    // side file or a manifest may be made at any time), and by their identity
    // (the drafts, the database).
    std::map<DirectoryId, std::set<std::string>> ownNames;
    std::set<DirectoryId> ownInodes;
    // Whether an entry a listing gives inode number ino may be one of
    // ownInodes: a listing tells no device, so only the number is compared.
    bool mayBeOwnFile(unsigned long long ino) const;
    unsigned long long rootDevice = 0;
    void learnOwnFiles();
#endif
    void openManifest();
    void writeManifestLines(const std::string& path, const std::string& digest);
    // Writes what m holds so far; a failure is kept in m.error.
    static void flushManifest(Manifest& m);
    void issue(WalkIssue::Kind kind, const std::string& path, int error, const char* reason = "");

    std::uint64_t bytesHashed = 0;
    bool manifestsOpened = false;
    bool abandoned = false; // the file sink wants no more
};
