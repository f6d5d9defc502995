#pragma once
// The store's log lines in a capture, without their "mirelvoss store: " prefix.

#include <QStringList>

#include "tests/support/log_capture.h"

namespace mirelvoss::test {

inline QStringList storeLines(const LogCapture& log) {
  const QString prefix = QStringLiteral("mirelvoss store: ");
  QStringList lines;
  for (const QString& line : log.lines()) {
    if (line.startsWith(prefix)) lines.append(line.mid(prefix.size()));
  }
  return lines;
}

}  // namespace mirelvoss::test
