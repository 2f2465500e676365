#pragma once

// What a store is: the records, the journal, the status listing, the hosts,
// the baseline's roots and rules, what a signature of it covers, and the
// connection they share. Callers that need only one of them take that one.
// A store is used by one thread at a time: it may be made on one thread and
// handed to another (the window connects to a server on a worker thread, then
// uses the store on its own), but never used from two at once.

#include "store/filerecords.h"
#include "store/journal.h"
#include "store/signedbaseline.h"
#include "store/statusrows.h"
#include "store/storedbaseline.h"
#include "store/storeconnection.h"
#include "store/storehosts.h"

#include <cstdio>

class DataModel : public FileRecords,
                  public ScanJournal,
                  public StatusListing,
                  public StoreHosts,
                  public StoredBaseline,
                  public SignedBaseline,
                  public StoreConnection
{
public:
    ~DataModel() override = default;
};

enum class StoreMode {
    ReadWrite, // creates a missing database, gives it the current schema
    ReadOnly   // never writes, not even the schema: for listings and lookups
};

// Where the store and the hashing write their diagnostic lines: standard output
// unless a front end chooses otherwise (null silences them).
void setDiagnosticStream(std::FILE* stream);
std::FILE* diagnosticStream();
