// Renders the composer empty, with text, with the reply bar and with the edit bar, on the
// night and the paper surface, in English and Arabic, to PNG files for a look (under the
// temporary folder, "mirelvoss-gallery"). It checks only that they render.
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/composer/composer.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"

namespace mirelvoss {
namespace {

// Builds a column of six composers in one host widget and saves it as a single picture for each
// pair of language and surface. The test parameters choose the texts, locale, theme and layout
// direction, which go on the host before the composers join it. The add lambda creates each
// composer with an optional draft target and fills the field when there is text to show. Quoted
// and edited messages come from one helper, so they share an id and differ in body and sender.
ChatMessage theirs(const std::string& body) {
  ChatMessage item;
  item.key = item.message.id = "0b0e7a4e-52c4-4d5b-9a4e-6c8f3b1d2e10";
  item.message.senderId = "them";
  item.message.kind = {"text"};
  item.message.body = body;
  return item;
}

class ComposerGallery : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(ComposerGallery, Renders) {
  Fonts::load();
  setAppTexts(Texts::load());
  const auto [lang, night] = GetParam();
  const QString language = QString::fromLatin1(lang);
  const bool ar = language == QLatin1String("ar");
  const QLocale locale(language);
  QLocale::setDefault(locale);

  QWidget host;
  Appearance appearance = defaultAppearance();
  appearance.theme = {night ? "night" : "paper"};
  applyTheme(&host, AppTheme::of(appearance, language, ScreenTheme::chat));
  host.setLocale(locale);
  host.setLayoutDirection(dirOf(language));
  host.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(16);
  const QString name = ar ? QStringLiteral("سلمى") : QStringLiteral("Ben");
  const auto add = [&](std::optional<DraftTarget> target, const QString& typed) {
    // The composer starts without a parent; adding it to the host's layout makes the host its
    // parent, so it is destroyed with the host at the end of the test.
    auto* composer = new Composer(QStringLiteral("c1"), name, std::move(target), {});
    column->addWidget(composer);
    if (!typed.isEmpty()) composer->field()->setPlainText(typed);
  };
  add({}, {});
  add({},
      ar ? QStringLiteral("أراك غدًا في المقهى") : QStringLiteral("See you tomorrow at the café"));
  add({}, ar ? QStringLiteral("سطر أول\nسطر ثان\nسطر ثالث\nرابع\nخامس\nسادس")
             : QStringLiteral("Line one\nLine two\nLine three\nFour\nFive\nSix"));
  const std::string quoted = ar ? "هل ما زال الموعد قائمًا يوم السبت، أم نؤجله إلى الأسبوع المقبل؟"
                                : "Is Saturday still on, or shall we move it to next week?";
  add(DraftTarget{.edit = false, .message = theirs(quoted)},
      ar ? QStringLiteral("نعم!") : QStringLiteral("Yes!"));
  ChatMessage own = theirs(ar ? "وصلت للتو" : "Just arrived");
  own.message.senderId = "";
  add(DraftTarget{.edit = true, .message = own}, {});
  // The stretch takes the spare height, so the composers stay together at the top instead of
  // spreading over the 620 pixels.
  column->addStretch(1);
  host.resize(440, 620);
  host.show();
  test::flushEvents();

  test::saveShot(host, test::kGallery,
                 QStringLiteral("composer-%1-%2").arg(language, night ? "night" : "paper"));
  // The default locale belongs to the whole process, so an Arabic run would otherwise carry over
  // into later tests.
  QLocale::setDefault(QLocale("en"));
}

// Two languages times two surfaces give four runs, each with its own picture name, such as
// composer-ar-night.
INSTANTIATE_TEST_SUITE_P(Composer, ComposerGallery,
                         ::testing::Combine(::testing::Values("en", "ar"), ::testing::Bool()));

}  // namespace
}  // namespace mirelvoss
