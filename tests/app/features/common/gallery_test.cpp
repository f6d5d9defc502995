// Renders the common elements on the night and the paper surface, in English and Arabic, to
// PNG files for a look (under the temporary folder, "mirelvoss-gallery"). The test checks
// only that they render.
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/look.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "base/manual_clock.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"

namespace mirelvoss {
namespace {

// Builds one set of widgets and lays it either in a NightScreen or in a plain column on paper,
// then puts that screen in a Toasts host, raises a toast and saves the picture. Each run calls
// elements() once, and the widgets it returns have no parent until the screen's layout takes them.
// The cut notifier is shared by the capped field, its notes and the test, so it has to outlive all
// of them. Besides saving the picture, the test checks that the first heading took the intended
// surface.
QList<QWidget*> elements(const QLocale& locale, Notifier<bool>* cut) {
  const bool ar = locale.language() == QLocale::Arabic;
  auto* email = new QLineEdit;
  fieldDecoration(email, {.hint = u"name@example.com"_qs});
  auto* wrong = new QLineEdit(ar ? u"مرحبا بالعالم"_qs : u"not-an-address"_qs);
  fieldDecoration(wrong, {.hint = {}, .invalid = true});
  // 46 of 50 characters is 92 percent, past the 80 percent at which the counter appears.
  auto* report = new QLineEdit(QString(ar ? u"ن"_qs : u"x"_qs).repeated(46));
  limitText(report, CutLimit(50, cut));
  fieldDecoration(report, {});
  // Raised by hand: 46 characters stay within the 50, so the field itself would not report a cut.
  cut->set(true);

  auto* avatars = new QWidget;
  auto* row = new QHBoxLayout(avatars);
  row->setContentsMargins(0, 16, 0, 0);
  row->addWidget(new Avatar(ar ? u"ليلى"_qs : u"Émile"_qs, true, 48));
  row->addWidget(new Avatar(u"ada"_qs, false, 48));
  // An empty name gives no letter, so this shows the bare circle.
  row->addWidget(new Avatar(QString(), false, 48));
  row->addStretch(1);

  return {new Wordmark(36),
          new Heading(t(locale, "native.auth.unreachable")),
          new Hint(t(locale, "pane.emptyText"), 4),
          new FieldLabel(ar ? u"البريد الإلكتروني"_qs : u"E-mail"_qs),
          email,
          wrong,
          new ErrorText(t(locale, "error.offline")),
          report,
          new LimitNotes("report", report, 50, cut),
          new PillButton(t(locale, "common.continue"), [] {}),
          new PillButton(
              t(locale, "native.auth.retry"), [] {}, true),
          new GhostButton(t(locale, "common.back"), [] {}),
          avatars};
}

class Gallery : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(Gallery, Renders) {
  // Fonts and texts come first, because elements() looks up its texts while it builds.
  Fonts::load();
  setAppTexts(Texts::load());
  const auto [lang, night] = GetParam();
  const QLocale locale(QString::fromLatin1(lang));
  ManualClock clock;
  // Declared before the host, so that both are destroyed after the widgets holding their
  // addresses.
  Notifier<bool> cut(false);

  auto* content = new QWidget;
  content->setLocale(locale);
  // Set separately, since a widget's locale does not change its layout direction.
  content->setLayoutDirection(dirOf(QString::fromLatin1(lang)));
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget* screen = nullptr;
  if (night) {
    screen = new NightScreen(
        elements(locale, &cut), [] {}, new PillButton(t(locale, "common.continue"), [] {}));
  } else {
    // The same kit on the paper surface: a signed-in screen of the default "mixed" theme.
    screen = new QWidget;
    // A plain child widget paints no background of its own unless asked to.
    screen->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(screen);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    for (QWidget* w : elements(locale, &cut)) column->addWidget(w);
    column->addStretch(1);
    ScreenLook::attach(screen, ScreenTheme::rest);
  }
  layout->addWidget(screen);
  Toasts host(content, nullptr, clock);
  // The root's theme: the rest theme of the default appearance.
  applyTheme(&host, AppTheme::of(defaultAppearance(), QString::fromLatin1(lang)));
  // A parent does not inherit from its child, so the host needs the locale and direction as well.
  host.setLocale(locale);
  host.setLayoutDirection(content->layoutDirection());
  host.resize(520, 1040);
  host.show();
  // Lets the layout settle before the toast is placed; the night screen's footer is a clearance it
  // must float above.
  test::flushEvents();
  host.showToast(t(locale, "toast.blockedSend"));
  test::flushEvents();

  EXPECT_EQ(lookOf(host.findChild<Heading*>()).surface, night ? Surface::night : Surface::paper);
  test::saveShot(
      host, test::kGallery,
      QStringLiteral("common-%1-%2").arg(QString::fromLatin1(lang), night ? "night" : "paper"));
}

// Two languages times two surfaces make four runs, and the order of the generators must match the
// tuple.
INSTANTIATE_TEST_SUITE_P(Common, Gallery,
                         ::testing::Combine(::testing::Values("en", "ar"), ::testing::Bool()));

}  // namespace
}  // namespace mirelvoss
