#pragma once
// The mark that a saved file came from the internet: the zone stream Windows reads before
// opening a downloaded file. Qt-free, so that the cross build tests it.

#include <string>

namespace mirelvoss {

// "[ZoneTransfer]" and "ZoneId=3", each ended by CR LF.
inline constexpr char kInternetZoneMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Writes the mark into the file's ":Zone.Identifier" stream. The file is saved already, so
// no failure here may undo that: true when the mark was written, false otherwise (a file
// system without such streams, a file gone, anything else), never an error.
bool markFromInternet(const std::u16string& path) noexcept;

}  // namespace mirelvoss
