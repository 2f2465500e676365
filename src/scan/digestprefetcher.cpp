/*
 * Hashes files on worker threads and hands the results to one consumer in list order. A path waits
 * in pending until a worker claims the next index, reads the file without holding the mutex and
 * puts the digest into that index's ring slot, from where next() moves it out. The counters keep
 * taken <= claimed <= addedCount and claimed - taken <= window, so two entries in flight cannot
 * share a slot. One mutex guards the queue, the counters and the flags. An open list has to be
 * closed or stopped before next() can report an end.
 */
#include "scan/digestprefetcher.h"

#include <algorithm>

// A window of 0 becomes 1, because slots are found by index % window. The ring is sized from the
// member, which is declared before it, and not from the parameter, which may still be 0.
DigestPrefetcher::DigestPrefetcher(std::size_t threads, std::size_t window, const std::atomic<bool>* cancel)
    : window(window == 0 ? 1 : window), ring(this->window), cancel(cancel)
{
    start(threads == 0 ? defaultThreads() : threads);
}

DigestPrefetcher::DigestPrefetcher(const std::vector<std::string>& paths, std::size_t window,
                                   const std::atomic<bool>* cancel)
    : window(window == 0 ? 1 : window), ring(this->window), cancel(cancel)
{
    // The list is filled and closed before start() creates the first thread, so none of this needs
    // the mutex.
    for (const std::string& path : paths)
        pending.push_back(Waiting{path, std::string()});
    addedCount = paths.size();
    closed = true;
    start(defaultThreads());
}

DigestPrefetcher::~DigestPrefetcher()
{
    // Without the stop, a worker asleep on workChanged might not return and the join would hang.
    stop();
    for (std::thread& worker : workers)
        worker.join();
}

std::size_t DigestPrefetcher::defaultThreads()
{
    // hardware_concurrency() may answer 0 for "unknown". 4 cores give 8 threads, 24 give 24 and
    // 128 give 64.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores, 8, 64);
}

void DigestPrefetcher::start(std::size_t threads)
{
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        workers.emplace_back(&DigestPrefetcher::work, this);
}

void DigestPrefetcher::stop()
{
    // The atomic reaches a read in progress through ReadControl; stopping is what the waits test.
    // It is set under the mutex so that a thread between its test and its sleep cannot miss the
    // wake-up.
    stopRequested = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    workChanged.notify_all();
    resultChanged.notify_all();
    roomChanged.notify_all();
}

bool DigestPrefetcher::add(std::string path, std::string linkTarget)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (pendingLimit != 0 && pending.size() >= pendingLimit && !stopping) {
        producerWaiting = true;
        // Resumes at half the limit: one wake-up per many paths.
        roomChanged.wait(lock, [&] { return stopping || pendingLimit == 0 || pending.size() <= pendingLimit / 2; });
        producerWaiting = false;
    }
    if (stopping)
        return false;
    // Workers wait for paths only when none is pending; a worker waiting for
    // room in the window is woken by the consumer instead.
    const bool wake = workersWaiting > 0 && pending.empty() && claimed - taken < window;
    // When paths were already pending no wake-up is sent from here: the worker that claims one of
    // them wakes the next sleeper.
    pending.push_back(Waiting{std::move(path), std::move(linkTarget)});
    ++addedCount;
    lock.unlock();
    if (wake)
        workChanged.notify_one();
    return true;
}

void DigestPrefetcher::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    // Idle workers wake to return, and a consumer that has taken everything wakes to get End.
    workChanged.notify_all();
    resultChanged.notify_all();
}

void DigestPrefetcher::setPendingLimit(std::size_t limit)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        pendingLimit = limit;
    }
    roomChanged.notify_all();
}

void DigestPrefetcher::lookOnly()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A worker copies this flag as it claims an entry, so entries claimed before the call are
    // still read.
    looking = true;
}

std::size_t DigestPrefetcher::added() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return addedCount;
}

bool DigestPrefetcher::readyLocked() const
{
    // The caller holds the mutex. With a window of 4 and 5 entries taken, the slot looked at is 1.
    return stopping || (taken < claimed && ring[taken % window].done) || (closed && taken >= addedCount);
}

bool DigestPrefetcher::ready()
{
    std::lock_guard<std::mutex> lock(mutex);
    return readyLocked();
}

void DigestPrefetcher::readyPaths(std::vector<std::string>& paths, std::size_t most)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return;
    for (std::size_t index = taken; index < claimed && index - taken < most; ++index) {
        const Slot& slot = ring[index % window];
        // Order matters here: with entries 5, 6 and 8 done but not 7, only 5 and 6 are listed.
        if (!slot.done)
            break;
        paths.push_back(slot.digest.path);
    }
}

bool DigestPrefetcher::waitReady(long milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!readyLocked()) {
        consumerWaiting = true;
        resultChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return readyLocked(); });
        consumerWaiting = false;
    }
    return readyLocked();
}

bool DigestPrefetcher::ready(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Another index counts as ready because take() refuses it at once instead of waiting.
    return index != taken || readyLocked();
}

DigestPrefetcher::Next DigestPrefetcher::next(Digest& digest)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!readyLocked()) {
        consumerWaiting = true;
        resultChanged.wait(lock, [&] { return readyLocked(); });
        consumerWaiting = false;
    }
    if (stopping)
        return Next::Stopped;
    // Ready, not stopped and nothing claimed ahead: the list is closed and used up.
    if (taken >= claimed)
        return Next::End;
    Slot& slot = ring[taken % window];
    digest = std::move(slot.digest);
    // The slot is emptied before taken moves on, since its next user is entry taken + window.
    slot.done = false;
    ++taken;
    // Workers stopped by a full window resume together once half of it is
    // free: a few wake-ups per window rather than one per file.
    const bool wake = workersWaiting > 0 && claimed - taken == window / 2;
    lock.unlock();
    // With a window of 64 this fires when 32 are left in flight; with a window of 1 the half is 0,
    // so taking the one entry fires it.
    if (wake)
        workChanged.notify_all();
    return Next::Ready;
}

DigestPrefetcher::Digest DigestPrefetcher::take(std::size_t index)
{
    Digest digest;
    // taken is read without the mutex, which holds because only next(), on this same consumer
    // thread, changes it.
    if (index != taken || next(digest) != Next::Ready) {
        digest = Digest();
        digest.result = FileReadResult::Stopped;
    }
    return digest;
}

void DigestPrefetcher::work()
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[FileReadChunk]);
    ReadControl control;
    control.stop = &stopRequested;
    control.cancel = cancel;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto claimable = [&] { return claimed < addedCount && claimed - taken < window; };
        if (!stopping && !claimable() && !(closed && claimed >= addedCount)) {
            ++workersWaiting;
            workChanged.wait(lock, [&] { return stopping || claimable() || (closed && claimed >= addedCount); });
            --workersWaiting;
        }
        // A wait that ends with nothing to claim means the closed list is fully claimed.
        if (stopping || !claimable())
            return;
        // The index and the front of pending are taken under one lock, which keeps path and index
        // together.
        const std::size_t index = claimed++;
        const bool lookingOnly = looking;
        Digest digest;
        digest.path = std::move(pending.front().path);
        std::string linkTarget = std::move(pending.front().linkTarget);
        pending.pop_front();
        const bool wakeProducer = producerWaiting && pending.size() <= pendingLimit / 2;
        // Paths came while the other workers slept: one more may start.
        const bool wakeWorker = workersWaiting > 0 && !pending.empty() && claimable();
        lock.unlock();
        if (wakeProducer)
            roomChanged.notify_one();
        if (wakeWorker)
            workChanged.notify_one();

        if (lookingOnly) {
            digest.looked = true;
            digest.result = FileReadResult::Ok;
            lookAtPath(digest.path, digest.facts, digest.error);
        } else {
            control.facts = &digest.facts;
            control.pseudoKind = &digest.pseudoKind;
            digest.result =
                digestFile(digest.path, digest.bytes, &digest.sha256, digest.size, digest.error, buffer.get(), control);
        }
        // The reader starts the facts afresh; the link is the walk's to tell.
        digest.facts.linkTarget = std::move(linkTarget);

        lock.lock();
        // The slot is free: index - taken was below window at the claim, and taken only grows.
        Slot& slot = ring[index % window];
        slot.digest = std::move(digest);
        slot.done = true;
        // Entries finished out of turn wake nobody; the consumer finds them done when it gets
        // there.
        const bool wakeConsumer = consumerWaiting && index == taken;
        if (wakeConsumer) {
            lock.unlock();
            resultChanged.notify_one();
            lock.lock();
        }
    }
}
