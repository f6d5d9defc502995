#pragma once
// An earlier version kept the database (with its outbox of unsent messages) and the pending
// copies in the cache folder, which desktop cleaners empty as disposable. They move into the
// data folder once, at start, before the database opens.
//
// Nothing may be lost to a crash or a full disk half-way: every file first gets its new name
// beside the old one (a hard link, or a synced copy on another file system), the database
// file itself last. Its arrival completes the move, and only then do the old names go. A
// move cut short is done again from the start; one that fails leaves the store where it was
// for this run.
//
//   QString folder = moveStoreInto(appCacheFolder(), appDataFolder());   // where it is now

#include <QString>

namespace mirelvoss {

// Moves the store from cacheFolder into dataFolder (private, made by the caller) and gives
// the folder that holds it for this run: dataFolder, or cacheFolder when the move failed.
QString moveStoreInto(const QString& cacheFolder, const QString& dataFolder);

// The data folder made private with the store moved into it, once per process; may throw
// std::filesystem::filesystem_error when the data folder cannot be made or is another user's.
QString storeFolder();

}  // namespace mirelvoss
