#pragma once

#include "scan/filehash.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Hashes the files of a list on a thread of its own, a bounded number of files
// ahead of the thread that classifies them, so that reading and hashing overlap
// with the database work. Results are handed over strictly in list order.
//
// Threading: the constructor, take() and the destructor are called from the
// owner's thread; the worker touches only the list (read-only, it must outlive
// the prefetcher), its own read buffer and the result ring under the mutex.
class DigestPrefetcher
{
public:
    struct Digest
    {
        FileReadResult result = FileReadResult::OpenFailed;
        unsigned char bytes[20] = {};
        std::uint64_t size = 0;
        int error = 0; // the system's error number when the file could not be read
    };

    // cancel, when given, stops the reading like stop() does, and may be raised
    // from anywhere, a signal handler included.
    explicit DigestPrefetcher(const std::vector<std::string>& paths, std::size_t window = 64,
                              const std::atomic<bool>* cancel = nullptr);
    ~DigestPrefetcher();
    DigestPrefetcher(const DigestPrefetcher&) = delete;
    DigestPrefetcher& operator=(const DigestPrefetcher&) = delete;

    // The digest of paths[index]; index must be the next one not yet taken.
    // After stop(), answers at once with FileReadResult::Stopped.
    Digest take(std::size_t index);
    // Whether take(index) would answer without waiting.
    bool ready(std::size_t index);
    // Ends the work promptly, also inside a long file: the read stops between
    // two chunks. Safe from any thread.
    void stop();

private:
    void work();

    const std::vector<std::string>& paths;
    const std::size_t window;
    std::vector<Digest> ring; // ring of `window` results
    std::unique_ptr<unsigned char[]> buffer;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t produced = 0; // results ready: [taken, produced)
    std::size_t taken = 0;
    bool stopping = false;
    std::atomic<bool> stopRequested{false};
    const std::atomic<bool>* cancel;
    bool consumerWaiting = false; // take() sleeps until the next result is ready
    bool producerWaiting = false; // the worker sleeps until the window has room
    std::thread worker;
};
