#pragma once

// The one way a program opens a store: the name says which engine keeps it.

#include "store/datamodel.h"

#include <atomic>
#include <memory>
#include <string>

// A store on name: a server's URI (postgresql:// or postgres://, as servername.h
// reads it) or an SQLite database file (its name's bytes); null for exactly
// "None". Always answers a store for any other name; ask it isOpen() whether it
// could be opened, and errorMessage() why not.
// host: on a server, the host whose files to use; empty for this machine.
// stop: on a server, set (from any thread or a signal handler) to end every
// wait on it, the connection's included.
std::unique_ptr<DataModel> createDataModel(const std::string& name, StoreMode mode = StoreMode::ReadWrite,
                                           const std::string& host = std::string(),
                                           const std::atomic<bool>* stop = nullptr);

// Why the database file name must not be opened for writing: opened read-only,
// as veska-cli's readers open it, it holds no table of this program (another
// program's SQLite database, or one with no table at all), and opening it for
// writing would change it (indexes, the schema, the journal mode) before any
// check. Empty when it is a baseline, and when the probe could not tell (the
// opening itself then says why it fails). For an existing file only: a reader
// never creates one.
std::string foreignDatabaseFile(const std::string& name);
