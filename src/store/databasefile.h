#pragma once

// Where an SQLite database may be opened, and how its name reaches SQLite.
// Shared by the window and veska-cli, so that both refuse the same names and
// places. Names are bytes, as the file system takes them.

#include <string>

// Why name cannot be a database file's name (empty when it can): an empty name,
// ":memory:" and "file:" URIs would give a database that keeps nothing, or one
// whose options come from the name rather than from this program.
std::string refusedDatabaseName(const std::string& name);

// The file name SQLite is given for name: its directory resolved on disk (every
// link in it followed), then the file's own name, which is never followed.
// Empty, with error set, when the directory cannot be resolved or name ends in
// a directory ("/", ".", "..").
std::string resolveDatabasePath(const std::string& name, std::string& error);

// What another user could plant beside the database at path (empty when
// nothing): a side file (-wal, -shm, -journal) that is a link, not a regular
// file, or owned by someone other than root, this process's user or
// databaseOwner (the database file's owner, who could rewrite it anyway).
// Readers and writers alike: a planted log changes what is read.
std::string foreignSideFile(const std::string& path, unsigned databaseOwner);

// Why writing the database at path is unsafe (empty when it is safe), in the
// manner of OpenSSH's StrictModes. A user other than root and this process's
// user must not be able to write the database's directory (sticky or not: a
// journal created there between any check and SQLite's open is played back),
// nor any directory above it, unless that directory is sticky and the next one
// down belongs to root or this user; the database file and its side files must
// belong to root or this user and be writable by no one else. Group write
// counts as another user's, except for this user's own primary group when it
// names no other member.
std::string unsafeDatabaseLocation(const std::string& path);
