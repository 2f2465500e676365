#pragma once

// Whether a store can be trusted and written: what opened, what failed, and
// the transactions that make a scan's writes durable together.

#include <functional>
#include <string>

class StoreConnection
{
public:
    virtual ~StoreConnection() = default;

    // True when the database was opened and is one of ours.
    virtual bool isOpen() const = 0;
    // True when the store can write; a write-protected file opens read-only.
    virtual bool canWrite() const = 0;
    // The file the store keeps its data in, as an absolute path, so that a scan
    // of the directory that holds it passes it over; empty for a store kept
    // elsewhere (a server) or in memory.
    virtual std::string localFile() const { return std::string(); }
    // Where the store tells a person what it waits for (another program's scan
    // of the same baseline); a store that never waits so long says nothing.
    virtual void setNotice(std::function<void(const std::string&)> notice) { (void)notice; }
    // The reason for the last failure (opening or a statement) on one line;
    // empty when none.
    virtual std::string errorMessage() const = 0;
    // The same reason as its source wrote it, over several lines where it had
    // them (a server's detail and hint lines): for a person reading a message
    // box. Output read line by line takes errorMessage().
    virtual std::string errorDetails() const { return errorMessage(); }
    // Seconds a statement may wait on another machine without a byte coming
    // back before it fails and the connection is given up; a store kept on this
    // machine has nothing to wait for and ignores it.
    virtual void setStallLimit(int seconds) { (void)seconds; }
    // True once a read has failed (a corrupt page, a lock held past the busy
    // timeout): what the finders answered since may be incomplete.
    virtual bool readFailed() const = 0;
    // True once any write has failed since the store was opened or the flag was reset.
    virtual bool writeFailed() const = 0;
    // Forgets earlier read and write failures (a new scan starts clean).
    virtual void clearWriteFailure() = 0;
    // Groups the following writes into one transaction; commit makes them durable.
    virtual bool beginTransaction() = 0;
    virtual bool commitTransaction() = 0;
};
