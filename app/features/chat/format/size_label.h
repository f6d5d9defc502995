#pragma once
// File sizes as the user's language writes them: decimal units (1000, not 1024) up to GB,
// whole B and kB, one decimal for MB and GB, ASCII digits.
//
//   sizeLabel(2'450'000, u"de")   // "2,5 MB"
//   sizeLabel(999'999, u"en")     // "1,000 kB"

#include <cstdint>

#include <QString>
#include <QStringView>

namespace mirelvoss {

// lang is any language tag; one that names no UI language is written as English. A negative
// size is 0 B.
QString sizeLabel(std::int64_t bytes, QStringView lang);

}  // namespace mirelvoss
