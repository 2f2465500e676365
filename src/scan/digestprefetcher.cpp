#include "scan/digestprefetcher.h"

DigestPrefetcher::DigestPrefetcher(const std::vector<std::string>& paths, std::size_t window,
                                   const std::atomic<bool>* cancel)
    : paths(paths), window(window == 0 ? 1 : window), ring(this->window), buffer(new unsigned char[FileReadChunk]),
      cancel(cancel)
{
    worker = std::thread(&DigestPrefetcher::work, this);
}

DigestPrefetcher::~DigestPrefetcher()
{
    stop();
    worker.join();
}

void DigestPrefetcher::stop()
{
    stopRequested = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
}

bool DigestPrefetcher::ready(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex);
    return produced > index || stopping;
}

DigestPrefetcher::Digest DigestPrefetcher::take(std::size_t index)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (produced <= index) {
        consumerWaiting = true;
        changed.wait(lock, [&] { return produced > index || stopping; });
        consumerWaiting = false;
        if (produced <= index) {
            Digest stopped;
            stopped.result = FileReadResult::Stopped;
            return stopped;
        }
    }
    Digest digest = ring[index % window];
    taken = index + 1;
    // Wake the worker only once half the window is free again: one wake-up per
    // many files instead of a system call for every one.
    const bool wake = producerWaiting && produced - taken <= window / 2;
    lock.unlock();
    if (wake)
        changed.notify_all();
    return digest;
}

void DigestPrefetcher::work()
{
    for (std::size_t index = 0; index < paths.size(); ++index) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!stopping && index - taken >= window) {
                producerWaiting = true;
                changed.wait(lock, [&] { return stopping || index - taken <= window / 2; });
                producerWaiting = false;
            }
            if (stopping)
                return;
        }
        // Hashing happens outside the lock: the slot is not visible to take()
        // until produced moves past it.
        Digest digest;
        ReadControl control;
        control.stop = &stopRequested;
        control.cancel = cancel;
        digest.result = digestFile(paths[index], digest.bytes, digest.size, digest.error, buffer.get(), control);
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ring[index % window] = digest;
            produced = index + 1;
            wake = consumerWaiting;
        }
        if (wake)
            changed.notify_all();
    }
}
