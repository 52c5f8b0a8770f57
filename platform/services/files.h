// The file services: test a name, delete or rename a file, change the current
// directory. Paths are UTF-8 texts; no handle outlives a call. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace dd {

// True when the file system has an entry of that name, a file or a directory; false for the
// empty text and whenever the name cannot be looked up.
bool fileExists(std::string_view path);

// True when the file was there and is gone; false for a missing name and for a directory.
bool deleteFile(std::string_view path);

// Gives a file a new name in the same file system; never replaces a file that has the new name
// (false then, and when the file cannot be renamed).
bool renameFile(std::string_view from, std::string_view to);

// Makes path the process's current directory; false when it cannot.
bool changeDirectory(std::string_view path);

// True when a new file can be made in the folder (tried, not guessed from permission bits,
// which root ignores). The try uses a name of this call's own and deletes it, so a file left
// by an earlier try, or another process trying at the same moment, does not change the answer.
bool canCreateFilesIn(std::string_view folder);

// Makes the folder and any missing parents; true when it exists afterwards.
bool makeFolders(std::string_view path);

// The process's current directory as UTF-8; empty when it cannot be read.
std::string currentDirectory();

} // namespace dd
