/*
 * Keeps the licence sources in one list for the whole process and runs them anew at each listing,
 * without storing their results.
 */
#include "app/core/theme/licences.h"

#include <utility>

namespace mirelvoss {
namespace {

QList<LicenceSource>& sources() {
  static QList<LicenceSource> list;
  return list;
}

}  // namespace

void Licences::addSource(LicenceSource source) {
  sources().append(std::move(source));
}

QList<LicenceEntry> Licences::entries() {
  QList<LicenceEntry> all;
  for (const LicenceSource& source : sources()) all.append(source());
  return all;
}

}  // namespace mirelvoss
