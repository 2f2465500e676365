#pragma once

#include "fileinfo/filefacts.h"
#include "scan/filehash.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Hashes files on several threads, ahead of the one thread that classifies
// them, and hands the digests over strictly in the order the paths came in.
// Paths stream in from a producer (the walk) while hashing runs, so that a scan
// reads from the first file found and a cold disk always has several reads
// queued. Memory is bounded by the waiting paths (see setPendingLimit) and the
// window of digests not yet taken, never by the size of the tree.
//
// Threading: add() and close() come from one producer thread; next(), take()
// and ready() from one consumer thread; stop() from anywhere. The constructor
// and destructor from the owner's thread.
class DigestPrefetcher
{
public:
    struct Digest
    {
        FileReadResult result = FileReadResult::OpenFailed;
        unsigned char bytes[20] = {};
        Sha256Digest sha256; // of the same bytes, from the same read
        std::uint64_t size = 0;
        int error = 0;                    // the system's error number when the file could not be read
        FileFacts facts;                  // what the last look at the open file told
        const char* pseudoKind = nullptr; // PseudoFile: which pseudo file system
        std::string path;
        // Looked at only (lookOnly()): nothing was read, facts come from a stat
        // (not known when the look failed or no regular file stands there),
        // and result, the digests and size mean nothing.
        bool looked = false;
    };

    enum class Next {
        Ready,  // the next digest, in order
        End,    // the list was closed and every digest was taken
        Stopped // stop() or the cancel flag ended the work
    };

    // An open list: paths come with add() until close(). threads 0 picks
    // defaultThreads(). cancel, when given, stops the reading like stop() does,
    // and may be raised from anywhere, a signal handler included.
    DigestPrefetcher(std::size_t threads, std::size_t window, const std::atomic<bool>* cancel = nullptr);
    // A closed list of paths.
    explicit DigestPrefetcher(const std::vector<std::string>& paths, std::size_t window = 64,
                              const std::atomic<bool>* cancel = nullptr);
    ~DigestPrefetcher();
    DigestPrefetcher(const DigestPrefetcher&) = delete;
    DigestPrefetcher& operator=(const DigestPrefetcher&) = delete;

    // Hashing threads: as many as there are cores, and never fewer than can keep
    // a disk's queue busy, since a thread waiting on a read uses no core.
    static std::size_t defaultThreads();

    // Appends a path to the list. Waits while the pending limit is reached;
    // false (the path dropped) once the work has been stopped. linkTarget:
    // where the path's last name is a symbolic link, its target as the walk
    // read it, handed over in the digest's facts.
    bool add(std::string path, std::string linkTarget = std::string());
    // No more paths will come.
    void close();
    // How many paths may wait to be hashed before add() waits; 0 for no limit.
    // A caller that lets the whole list come in before it takes anything must
    // leave it unlimited, or the producer would wait for ever.
    void setPendingLimit(std::size_t limit);
    // Paths added so far.
    std::size_t added() const;
    // From now on each path is only looked at (lookAtPath), not opened or read:
    // the consumer decides which files it reads. Before the first add().
    void lookOnly();

    // The next digest in list order, waiting for it.
    Next next(Digest& digest);
    // The digest of entry index, which must be the next one not yet taken.
    // FileReadResult::Stopped after stop() or past the end of a closed list.
    Digest take(std::size_t index);
    // Whether next() would answer without waiting.
    bool ready();
    // Appends the paths of the digests next() would hand over without waiting,
    // in order, at most most of them: what a consumer may look up ahead in one go.
    void readyPaths(std::vector<std::string>& paths, std::size_t most);
    // Waits at most milliseconds for ready(); answers ready().
    bool waitReady(long milliseconds);
    bool ready(std::size_t index);
    // Ends the work promptly, also inside a long file: the read stops between
    // two chunks. Safe from any thread.
    void stop();

private:
    struct Slot
    {
        Digest digest;
        bool done = false;
    };
    void work();
    void start(std::size_t threads);
    bool readyLocked() const;

    const std::size_t window;
    std::vector<Slot> ring; // digests in flight: entry i in ring[i % window]
    mutable std::mutex mutex;
    std::condition_variable workChanged;   // the workers wait for paths and window room
    std::condition_variable resultChanged; // the consumer waits for the next digest
    std::condition_variable roomChanged;   // the producer waits below the pending limit
    struct Waiting
    {
        std::string path;
        std::string linkTarget;
    };
    std::deque<Waiting> pending; // paths added, not yet claimed by a worker
    std::size_t pendingLimit = 0;
    std::size_t addedCount = 0; // entries [0, addedCount) were added
    std::size_t claimed = 0;    // entries [0, claimed) were given to workers
    std::size_t taken = 0;      // entries [0, taken) were handed over
    std::size_t workersWaiting = 0;
    bool consumerWaiting = false;
    bool producerWaiting = false;
    bool closed = false;
    bool stopping = false;
    bool looking = false; // lookOnly()
    std::atomic<bool> stopRequested{false};
    const std::atomic<bool>* cancel;
    std::vector<std::thread> workers;
};
