/*
 * Registers the bundled font files with Qt, builds the fonts used for text and supplies the font
 * licences. Font files and licence texts both come from compiled-in resources, which each path
 * initialises for itself, so neither needs the other to have run first. The fonts built here share
 * one family list, which lets Qt look further for glyphs that the first family lacks.
 */
#include "app/core/theme/fonts.h"

#include <array>

#include <QFile>
#include <QFontDatabase>
#include <QHash>

#include "app/core/log/log.h"
#include "app/core/theme/licences.h"

// Outside any namespace, as Q_INIT_RESOURCE requires: the fonts sit in a static library,
// whose resource object the linker would otherwise drop.
static void initFontResources() {
  Q_INIT_RESOURCE(mirelvoss_fonts);
}

namespace mirelvoss {
namespace {

constexpr std::array<const char*, 5> kFiles{"Archivo-Regular.ttf", "Archivo-SemiBold.ttf",
                                            "Archivo-Bold.ttf", "Archivo-ExtraBold.ttf",
                                            "Fraunces-Regular.ttf"};

// A file that does not open gives an empty text, and that is cached as well. The cache has no
// lock, so calls must stay on one thread.
QString licenceText(const QString& font) {
  static QHash<QString, QString> cache;
  auto found = cache.constFind(font);
  if (found != cache.cend()) return *found;
  initFontResources();
  QFile file(QStringLiteral(":/assets/fonts/OFL-") + font + QStringLiteral(".txt"));
  QString text;
  if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
  cache.insert(font, text);
  return text;
}

}  // namespace

bool Fonts::load() {
  // The static keeps the first result, failures included, so the first call has to come after the
  // QGuiApplication exists, which the font database needs.
  static const bool loaded = [] {
    initFontResources();
    bool all = true;
    for (const char* file : kFiles) {
      const QString path = QStringLiteral(":/assets/fonts/") + QLatin1String(file);
      if (QFontDatabase::addApplicationFont(path) < 0) {
        appLog(QStringLiteral("screen"), QStringLiteral("font not loaded: ") + path);
        all = false;
      }
    }
    return all;
  }();
  return loaded;
}

QStringList Fonts::families() {
  return {QString::fromLatin1(kArchivo), QStringLiteral("Noto Sans Arabic"),
          QStringLiteral("Noto Sans Devanagari"), QStringLiteral("Noto Color Emoji"),
          QStringLiteral("Noto Sans")};
}

QFont Fonts::text(QStringView lang) {
  QFont font;
  font.setFamilies(families());
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing(lang, 0));
  return font;
}

// Sets no size, so the application's default size holds until the caller sets one.
QFont Fonts::archivo(int weight, int width) {
  QFont font;
  font.setFamilies(families());
  font.setWeight(QFont::Weight(weight));
  font.setStretch(width);
  return font;
}

bool Fonts::isUnspaced(QStringView lang) {
  // Only the bare codes match: "ar-EG" would keep its spacing.
  return lang == u"ar" || lang == u"hi";
}

double Fonts::letterSpacing(QStringView lang, double spacing) {
  return isUnspaced(lang) ? 0 : spacing;
}

void Fonts::registerLicences() {
  // The static keeps a second call from adding the source again, which would list both fonts
  // twice.
  static const bool registered = [] {
    Licences::addSource([] {
      QList<LicenceEntry> entries;
      for (const char* font : {kArchivo, kFraunces}) {
        const QString name = QString::fromLatin1(font);
        entries.append({{name}, licenceText(name)});
      }
      return entries;
    });
    return true;
  }();
  (void)registered;
}

}  // namespace mirelvoss
