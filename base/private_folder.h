#pragma once
// A folder that only this user can enter (mode 0700), for data that other local users must
// not read or plant: made with its parents when missing. One that exists already is refused
// when it is not a folder or another user owns it (or owns the link that leads to it), since
// in a shared place anyone could have made it first; when it is ours its mode becomes 0700.
//
//   makePrivateFolder(folder);                     // throws std::filesystem::filesystem_error
//   std::error_code error;
//   if (!makePrivateFolder(folder, error)) ...     // or says why not

#include <system_error>

#include <QString>

namespace mirelvoss {

bool makePrivateFolder(const QString& path, std::error_code& error);
void makePrivateFolder(const QString& path);

}  // namespace mirelvoss
