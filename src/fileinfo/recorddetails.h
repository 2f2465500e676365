#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FileInfo;

// What a record keeps beside its named properties (its SHA-256, attributes and
// stamp), as (key, value) pairs for display after them, in this order:
// "SHA-256" (64 hex digits), "Mode" (octal
// and rwxr-xr-x form), "Owner" and "Group" (name and id, or the id alone where
// no name was known), "Security" (the readable text of the set and the start of
// its digest; "none" for an empty set), "Link target" (empty where the path's last name is no link), "Size",
// "Inode", "Device", "Modified (ns)", "Changed (ns)". A value is absent where the
// record holds none (stored before these were kept). Values are bytes as
// stored: the caller escapes them for its output.
std::vector<std::pair<std::string, std::optional<std::string>>> recordDetails(const FileInfo& record);

// The number of pairs recordDetails gives.
constexpr std::size_t RecordDetailCount = 11;

// Whether the property at a position of propertyKeys() is one a PE image's
// version resource or import tables give (FileDescription, the version texts,
// the imports): a file's own facts are the others, and whoever shows a record
// may keep the image's fields apart.
bool isImageProperty(std::size_t key);

// Whether a record is of a PE image as far as the store tells: the store keeps
// no mark of the content's kind, so a record counts as one when it is of the
// image kind createFileInfo makes for an image's name (".exe", ".dll",
// ".lib") or when one of its image properties holds a value.
bool isImageRecord(const FileInfo& record);

// The "rwxr-xr-x" form of a mode's permission bits, with s/S for setuid and
// setgid and t/T for sticky, as ls shows them.
std::string symbolicMode(std::uint32_t mode);
