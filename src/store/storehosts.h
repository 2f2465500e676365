#pragma once

// The hosts a store keeps baselines of: a server keeps many, an SQLite file
// one, this machine.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One host of a store, as the hosts command lists it.
struct HostSummary
{
    std::string name;
    std::string guid;
    std::string osName;
    std::string lastUpdate;
    std::int64_t files = 0;
    std::string lastScan;      // start time of its latest scan; empty when none
    std::string lastScanState; // running, completed, interrupted or failed
};

class StoreHosts
{
public:
    virtual ~StoreHosts() = default;
    // Every host of the store, by name; nothing when the read failed (the
    // store's errorMessage() says why).
    virtual std::optional<std::vector<HostSummary>> hosts() = 0;
};
