#pragma once

#include <cstdint>
#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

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
// The absolute form of path as the kernel resolves it: the working directory
// before a relative one, and every ".." taken on disk, so that "link/.." is
// the parent of the link's target. What follows the last ".." is kept as
// given, so that a path that is itself a link (Debian's /bin) keeps its name;
// "." and repeated slashes are dropped. When the part up to the last ".."
// cannot be resolved (it does not exist), the path is cleaned by its text, as
// absoluteCleanPath does.
std::string absoluteDiskPath(const std::string& path);
// Like stat(2), following links; -1 with errno set on failure.
int statPath(const std::string& path, struct stat& info);
// The name of the pseudo file system that fd lies on ("pseudo file system
// proc"), or null for a real one: /proc, /sys and their kin are endless or
// change as they are read.
const char* pseudoFileSystem(int fd);
// The same, asked once per mount and thread where the kernel gives the mount a
// unique id (statx's STATX_MNT_ID_UNIQUE; 0 where it does not, and every call
// asks): such an id is never reused while the system runs, so an answer kept
// for it cannot come to stand for another file system mounted later.
const char* pseudoFileSystemOfMount(int fd, std::uint64_t uniqueMountId);
// The same for what path names, links followed, without opening it: a stored
// path that became a link to /proc/self/pagemap is no file of the baseline.
const char* pseudoFileSystemAt(const std::string& path);
// The kind of a file that is neither a regular file nor a directory, in the
// words the walk and the journal use ("FIFO", "socket", "character device"...).
const char* specialFileKind(mode_t mode);
// Like lstat(2): the entry itself, a link not followed.
int lstatPath(const std::string& path, struct stat& info);
#endif

// The walk holds one directory handle per level of the tree it is in; raises
// the process's soft limit on open files to its hard limit so that a deep tree
// is walked to its bottom (the usual soft limit, 1024, ends it early). Does
// nothing where there is no such limit.
void raiseOpenFileLimit();
