#pragma once
// The rules of the about text (bio) of the own profile.

#include <QString>

namespace mirelvoss {

inline constexpr int kBioMaxCodePoints = 150;
inline constexpr int kBioMaxLines = 4;

// Line breaks made line feeds, control characters (tabs too) dropped, blanks at the end of
// every line dropped, and the whole trimmed.
QString cleanBio(const QString& text);
// At most 150 code points and at most 4 lines.
bool bioFits(const QString& text);
// The number of code points (a pair of UTF-16 surrogates counts once).
int codePoints(const QString& text);

}  // namespace mirelvoss
