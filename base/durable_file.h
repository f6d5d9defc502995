#pragma once
// Files that a power cut leaves whole or not at all: the bytes reach the disk under a
// temporary name, then the file takes its name, then the folder's new entry reaches the
// disk. A rename alone can survive a crash that its file's bytes did not, leaving an empty
// file under the final name.
//
//   copyFileDurably(from, to + ".part", to);      // to is a private (0600) copy of from
//   linkOrCopyFile(from, to + ".moving", to);     // a second name for the same bytes
//
// Both throw std::filesystem::filesystem_error and then leave no temporary file behind;
// from is never changed.

#include <filesystem>

namespace mirelvoss {

// Copies from into partial (made with mode 0600), syncs it, renames it to to and syncs the
// folder of to.
void copyFileDurably(const std::filesystem::path& from, const std::filesystem::path& partial,
                     const std::filesystem::path& to);

// Gives the file at from the name to as well, mode 0600: a hard link where the file system
// allows one (no bytes are copied), else a copy as above.
void linkOrCopyFile(const std::filesystem::path& from, const std::filesystem::path& partial,
                    const std::filesystem::path& to);

// Syncs a folder, so that the names made or removed in it are on the disk.
void syncFolder(const std::filesystem::path& folder);

}  // namespace mirelvoss
