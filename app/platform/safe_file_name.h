#pragma once
// The name a saved file is offered under. It comes from the other person, so it may try to
// climb out of the folder ("../"), hide its real extension behind direction controls
// ("photo<RLO>gpj.exe" reads "photoexe.jpg"), or name a device. Nothing is shortened.
//
//   dialog.selectFile(safeFileName(QStringLiteral("..\\COM1.txt")));   // "_.._COM1.txt"

#include <QString>

namespace mirelvoss {

// In order: invisible and direction-control characters removed; \ / : * ? " < > | and the
// control characters become "_"; blanks trimmed; leading dots removed; trailing dots and
// blanks removed; "file" when nothing is left; "_" in front of a device name (con, prn, aux,
// nul, com1-9, lpt1-9, any case) standing alone or before a dot.
QString safeFileName(const QString& name);

}  // namespace mirelvoss
