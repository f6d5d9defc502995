#pragma once
// A file the user chose to send: picked, dropped, pasted or inserted.

#include <optional>

#include <QString>

namespace mirelvoss {

struct PickedFile {
  QString path;
  QString name;                 // shown to the user and sent as the file's name
  std::optional<QString> mime;  // as the picker reported it
  // The application wrote this file itself (a pasted or inserted picture in the send folder),
  // so it deletes it when done; a file picked from disk is never deleted.
  bool copy = false;

  // "PickedFile(copy)" or "PickedFile(own)"
  QString toString() const {
    return copy ? QStringLiteral("PickedFile(copy)") : QStringLiteral("PickedFile(own)");
  }
};

}  // namespace mirelvoss
