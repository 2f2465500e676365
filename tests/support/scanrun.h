#pragma once

// A front end for the tests: drives a ScanSession as the window does (the
// whole walk first) or as veska-cli does (files classified while the walk
// still runs), runs a step of the test at the moments a race needs, and stops
// where told.

#include "scan/scansession.h"

#include <cstddef>
#include <functional>
#include <limits>

struct TestScanObserver : ScanObserver
{
    // The whole walk ends before the deletion pass and the first file.
    bool wholeWalkFirst = true;
    // Stops the scan while it walks, before anything is marked or classified.
    bool stopWhileWalking = false;
    // fileProcessed answers false once this many files were processed.
    std::size_t stopAfter = std::numeric_limits<std::size_t>::max();
    // Once the walk has ended (wholeWalkFirst), before the deletion pass.
    std::function<void()> afterWalk;
    // Once, before the first file (the deletion pass has run by then when the
    // walk was waited for).
    std::function<void()> beforeFiles;
    // After each file, and while a file is read: false stops the scan.
    std::function<bool(const ScanProgress&)> onFile;
    std::function<bool(const ScanProgress&)> onWait;

    bool waitsForWalk() const override { return wholeWalkFirst; }
    bool walking(const ScanProgress&) override { return !stopWhileWalking; }
    void walked(const ScanProgress&) override
    {
        if (afterWalk)
            afterWalk();
    }
    void classifying(const ScanProgress&) override
    {
        if (beforeFiles)
            beforeFiles();
    }
    bool fileProcessed(const ScanProgress& progress) override
    {
        return progress.done < stopAfter && (!onFile || onFile(progress));
    }
    bool waiting(const ScanProgress& progress) override { return !onWait || onWait(progress); }
};

// The whole scan, the walk first, to its end.
inline void driveScan(ScanSession& session)
{
    TestScanObserver observer;
    session.drive(observer);
}
