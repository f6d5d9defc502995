#pragma once
// The product's fonts: "Archivo" for all text (its widths are the toolkit's stretch), with
// the Noto faces of the system behind it for the scripts it lacks (Arabic, Devanagari,
// emoji); "Fraunces" ships for its licence entry and later use.

#include <QFont>
#include <QStringList>
#include <QStringView>

namespace mirelvoss {

class Fonts {
 public:
  static constexpr char kArchivo[] = "Archivo";
  static constexpr char kFraunces[] = "Fraunces";

  // Adds the bundled font files to the application's font database. Once per process;
  // later calls do nothing. Returns whether every file loaded.
  static bool load();

  // "Archivo", then the fall-backs for scripts it lacks, in the order Qt tries them.
  static QStringList families();

  // The body text font of a language: 14 pixels, regular weight, no letter spacing.
  static QFont text(QStringView lang);

  // Archivo at a weight (400 to 800) and width in percent (100 normal; 112 headings, 125
  // the product name).
  static QFont archivo(int weight, int width);

  // Arabic and Hindi are written without letter spacing.
  static bool isUnspaced(QStringView lang);
  static double letterSpacing(QStringView lang, double spacing);

  // Registers the licence entries of "Archivo" and "Fraunces" once; their texts are read
  // from "assets/fonts/OFL-<font>.txt" only when the licences are listed.
  static void registerLicences();
};

}  // namespace mirelvoss
