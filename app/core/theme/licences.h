#pragma once
// The licences of what the program bundles, for the about screen's licence page. Sources
// are registered at start-up and asked only when the page lists them.

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

namespace mirelvoss {

struct LicenceEntry {
  QStringList packages;
  QString text;

  friend bool operator==(const LicenceEntry&, const LicenceEntry&) = default;
};

using LicenceSource = std::function<QList<LicenceEntry>()>;

class Licences {
 public:
  // Adds a source; sources are listed in the order they were added. Event loop thread only.
  static void addSource(LicenceSource source);
  // Every entry of every source.
  static QList<LicenceEntry> entries();
};

}  // namespace mirelvoss
