/*
 * Turns toast XML into a plain structure in one pass over the start elements. Elements are
 * recognised by name at whatever depth they stand, so wrappers around the texts and buttons are
 * passed over. Attributes are copied as strings, empty where missing.
 */
#include "host/linux/toast_document.h"

#include <QXmlStreamReader>

namespace mirelvoss::host {

// The first field wins where ids repeat. The pointer leads into the inputs list, so it holds only
// while the document lives and the list is unchanged.
const ToastDocument::Input* ToastDocument::input(const QString& id) const {
  for (const auto& field : inputs) {
    if (field.id == id) return &field;
  }
  return nullptr;
}

std::optional<ToastDocument> parseToastDocument(const QString& xml) {
  QXmlStreamReader reader(xml);
  ToastDocument document;
  int texts = 0;
  bool sawRoot = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement()) continue;
    const auto name = reader.name();
    const auto attributes = reader.attributes();
    if (!sawRoot) {
      if (name != u"toast") return std::nullopt;
      sawRoot = true;
      document.launch = attributes.value(QLatin1String("launch")).toString();
      document.scenario = attributes.value(QLatin1String("scenario")).toString();
      continue;
    }
    if (name == u"text") {
      // This reads on to the closing tag. A child element inside the text is an error for the
      // reader, which ends the loop and rejects the document.
      const QString text = reader.readElementText();
      // The texts A, B and C give the title A and the body B, line break, C.
      if (texts == 0)
        document.title = text;
      else if (texts == 1)
        document.body = text;
      else
        document.body += u'\n' + text;
      ++texts;
    } else if (name == u"action") {
      document.actions.append({attributes.value(QLatin1String("content")).toString(),
                               attributes.value(QLatin1String("arguments")).toString(),
                               attributes.value(QLatin1String("activationType")).toString(),
                               attributes.value(QLatin1String("hint-inputId")).toString()});
    } else if (name == u"input") {
      document.inputs.append({attributes.value(QLatin1String("id")).toString(),
                              attributes.value(QLatin1String("placeHolderContent")).toString()});
    } else if (name == u"audio") {
      document.silent = attributes.value(QLatin1String("silent")) == u"true";
    }
  }
  // An error can turn up after fields were filled, so the outcome is decided here and a partial
  // document is never returned.
  if (reader.hasError() || !sawRoot) return std::nullopt;
  return document;
}

}  // namespace mirelvoss::host
