/*
 * Converts the window channel's values to and from their wire forms. Toast arguments are split and
 * percent-decoded into a map, all or nothing; a frame map is read leniently, an entry of the wrong
 * type falling back to its default. captionButtonName supplies the names that fromMap matches, so
 * changing one changes what the host must send. The hashes cover the same fields as the defaulted
 * equality operators and must keep doing so.
 */
#include "app/platform/window_types.h"

#include <QStringDecoder>

namespace mirelvoss {

namespace {

int hexValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - '0';
  if (c >= u'a' && c <= u'f') return c.unicode() - 'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - 'A' + 10;
  return -1;
}

// A query component: "+" is a blank, "%XX" a byte, the bytes UTF-8. nullopt when it is not
// well-formed.
std::optional<QString> decodeComponent(QStringView text) {
  QByteArray bytes;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'+') {
      bytes.append(' ');
    } else if (c == u'%') {
      // Two characters must follow the percent sign: "%4" has size 2, so 0 + 2 >= 2 refuses it,
      // while "%41" gives 4 * 16 + 1 = 65, an "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes.append(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      bytes.append(QString(c).toUtf8());
    }
  }
  // The bytes are decoded together because one character may span several escapes, as in "%C3%A9".
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

}  // namespace

QMap<QString, QString> ToastActivation::fields() const {
  QMap<QString, QString> out;
  // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its key or value.
  for (QStringView part : QStringView(args).split(u'&')) {
    if (part.isEmpty()) continue;
    // The first "=" separates: "a=b=c" gives key "a" and value "b=c", and a bare "a" gets an empty
    // value.
    const qsizetype equals = part.indexOf(u'=');
    auto key = decodeComponent(equals < 0 ? part : part.left(equals));
    auto value = decodeComponent(equals < 0 ? QStringView() : part.mid(equals + 1));
    if (!key || !value) return {};
    out.insert(*key, *value);
  }
  return out;
}

QString ToastActivation::toString() const {
  const auto all = fields();
  auto action = all.constFind(QStringLiteral("action"));
  return QStringLiteral("ToastActivation(%1)")
      .arg(action == all.constEnd() ? QStringLiteral("null") : *action);
}

QString captionButtonName(CaptionButton button) {
  switch (button) {
    case CaptionButton::Minimize:
      return QStringLiteral("minimize");
    case CaptionButton::Maximize:
      return QStringLiteral("maximize");
    case CaptionButton::Close:
      return QStringLiteral("close");
  }
  return {};
}

WindowFrameState WindowFrameState::fromMap(const engine::Value& map) {
  // False for anything but a bool. That is why "active" is tested against false and then negated:
  // a value of another type leaves the window active.
  auto flagIs = [&](const char* key, bool wanted) {
    const engine::Value& v = map[key];
    return v.isBool() && v.asBool() == wanted;
  };
  auto button = [&](const char* key) -> std::optional<CaptionButton> {
    const engine::Value& v = map[key];
    if (!v.isString()) return std::nullopt;
    for (auto b : {CaptionButton::Minimize, CaptionButton::Maximize, CaptionButton::Close}) {
      if (captionButtonName(b).toStdString() == v.asString()) return b;
    }
    return std::nullopt;
  };
  return WindowFrameState{flagIs("maximized", true), !flagIs("active", false), button("hovered"),
                          button("pressed")};
}

engine::Value TitleBarLayout::toMap() const {
  auto rect = [](const QRectF& r) {
    // Edges, not sizes: a left of 10 and a width of 46 are sent with a right of 56.
    return engine::ValueList{r.left(), r.top(), r.right(), r.bottom()};
  };
  return engine::ValueMap{{"height", height},
                          {"minimize", rect(minimize)},
                          {"maximize", rect(maximize)},
                          {"close", rect(close)},
                          {"dark", dark}};
}

size_t qHash(const WindowFrameState& state, size_t seed) {
  // The shift by one keeps no button (0) apart from Minimize, whose enum value is 0.
  auto code = [](const std::optional<CaptionButton>& b) { return b ? int(*b) + 1 : 0; };
  return qHashMulti(seed, state.maximized, state.active, code(state.hovered), code(state.pressed));
}

size_t qHash(const TitleBarLayout& layout, size_t seed) {
  auto rect = [](const QRectF& r) {
    return qHashMulti(0, r.left(), r.top(), r.right(), r.bottom());
  };
  return qHashMulti(seed, layout.height, rect(layout.minimize), rect(layout.maximize),
                    rect(layout.close), layout.dark);
}

}  // namespace mirelvoss
