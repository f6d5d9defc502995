#include "app/app.h"

#include <QLocale>

#include "app/core/i18n/langs.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/theme_scope.h"

namespace mirelvoss {

MirelvossApp::MirelvossApp(QWidget* parent) : QWidget(parent) {
  setObjectName("mirelvoss-app");
  setWindowTitle(QString::fromLatin1(kTitle));
  // The rest theme of the default appearance in the platform's language while no account
  // is known.
  const QStringView lang = pickUiLang(QLocale::system().name());
  setLocale(QLocale(lang.toString()));
  setLayoutDirection(dirOf(lang));
  applyTheme(this, AppTheme::of(defaultAppearance(), lang));
  setAutoFillBackground(true);
}

}  // namespace mirelvoss
