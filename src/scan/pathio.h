#pragma once

#include <string>

// Opening and looking at files by their full path as the file system's bytes,
// also past the system's path length limit (a tree nested deeper than 4096
// bytes): such a path is followed a piece at a time, relative to a directory
// handle. POSIX only; on Windows the callers use the toolkit's file classes.
#ifndef _WIN32
struct stat;

// Like open(2); -1 with errno set on failure.
int openPath(const std::string& path, int flags);
// The absolute form of path (relative to the working directory), cleaned of
// ".", ".." and repeated slashes by its text alone, as QDir::absolutePath
// cleans it; bytes stay bytes. path itself when the working directory is unknown.
std::string absoluteCleanPath(const std::string& path);
// Like stat(2), following links; -1 with errno set on failure.
int statPath(const std::string& path, struct stat& info);
// Like lstat(2): the entry itself, a link not followed.
int lstatPath(const std::string& path, struct stat& info);
#endif

// The walk holds one directory handle per level of the tree it is in; raises
// the process's soft limit on open files to its hard limit so that a deep tree
// is walked to its bottom (the usual soft limit, 1024, ends it early). Does
// nothing where there is no such limit.
void raiseOpenFileLimit();
