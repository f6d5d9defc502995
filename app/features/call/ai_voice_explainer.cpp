/*
 * Takes the first word of a display name; a blank name gives an empty string, not a word.
 */
#include "app/features/call/ai_voice_explainer.h"

#include <QRegularExpression>

namespace mirelvoss {

QString firstName(const QString& displayName) {
  const QString trimmed = displayName.trimmed();
  if (trimmed.isEmpty()) return {};
  static const QRegularExpression kSpace(QStringLiteral("\\s+"));
  return trimmed.split(kSpace).first();
}

}  // namespace mirelvoss
