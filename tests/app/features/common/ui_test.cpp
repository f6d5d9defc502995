// The form kit: buttons, field decoration, the night page, the confirmation dialog, dates
// and the avatar.
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/ask.h"
#include "app/features/common/dates.h"
#include "app/features/common/look.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

TEST(PillButton, IgnoresClicksWhileBusyOrWithoutAction) {
  int pressed = 0;
  PillButton button(
      "Continue", [&] { ++pressed; }, true);
  button.resize(300, 72);
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(150, 46));
  EXPECT_EQ(pressed, 0);
  button.setBusy(false);
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(150, 46));
  EXPECT_EQ(pressed, 1);
  // The 20 pixels above the pill are spacing, not button.
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(150, 10));
  EXPECT_EQ(pressed, 1);
  button.setOnPressed({});
  EXPECT_FALSE(button.isEnabled());
}

TEST(GhostButton, DisabledWithoutAction) {
  GhostButton quiet("Later");
  EXPECT_FALSE(quiet.isEnabled());
  int pressed = 0;
  quiet.setOnPressed([&] { ++pressed; });
  quiet.resize(300, 52);
  quiet.show();
  QTest::mouseClick(&quiet, Qt::LeftButton, {}, QPoint(150, 30));
  EXPECT_EQ(pressed, 1);
}

TEST(FieldDecoration, InvalidShowsDangerAtRestAndWithFocus) {
  QWidget root;
  applyTheme(&root, AppTheme::of(defaultAppearance(), u"en", ScreenTheme::night));
  auto* field = new QLineEdit(&root);
  fieldDecoration(field, {.hint = "name@example.com"});
  EXPECT_EQ(field->placeholderText(), "name@example.com");
  const QString danger = coloursOf(Surface::night).danger.name();
  EXPECT_FALSE(field->styleSheet().contains(danger));
  EXPECT_TRUE(field->styleSheet().contains("#ffc21f"));  // the app accent with focus

  fieldDecoration(field, {.hint = "name@example.com", .invalid = true});
  EXPECT_EQ(field->styleSheet().count(danger), 2);
  EXPECT_FALSE(field->styleSheet().contains("#ffc21f"));

  // The decoration follows the theme.
  applyTheme(&root, AppTheme::of(defaultAppearance(), u"en"));
  EXPECT_EQ(field->styleSheet().count(coloursOf(Surface::paper).danger.name()), 2);
}

TEST(FailureKey, OfflineOnlyWithoutAnAnswer) {
  const struct {
    std::exception_ptr error;
    const char* key;
  } cases[] = {
      {std::make_exception_ptr(ApiException::network()), "error.offline"},
      {std::make_exception_ptr(ApiException("unexpected", 0)), "error.offline"},
      {std::make_exception_ptr(ApiException("http_500", 500)), "error.generic"},
      {std::make_exception_ptr(ApiException("unauthorized", 401)), "error.generic"},
      {std::make_exception_ptr(std::runtime_error("disk")), "error.generic"},
      {std::make_exception_ptr(42), "error.generic"},
      {nullptr, "error.generic"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureKey(c.error), c.key);
}

// The rows of the image that hold light pixels (text on the night surface): first and last.
std::pair<int, int> inkRows(const QImage& image, int left, int right) {
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = left; x < right; ++x) {
      if (qGray(image.pixel(x, y)) > 110) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
    }
  }
  return {top, bottom};
}

TEST(FieldDecoration, ArabicSitsOnTheLatinBaselineAndNoScriptIsCut) {
  Fonts::load();
  QWidget root;
  applyTheme(&root, AppTheme::of(defaultAppearance(), u"ar", ScreenTheme::night));
  // Each text without descenders, so its ink ends on the baseline; its full height drawn free.
  auto inkOf = [&](const QString& text) {
    auto* field = new QLineEdit(text, &root);
    field->setLayoutDirection(Qt::LeftToRight);
    fieldDecoration(field, {});
    field->resize(320, 10);
    QImage free(200, 100, QImage::Format_RGB32);
    free.fill(Qt::black);
    QPainter painter(&free);
    painter.setFont(field->font());
    painter.setPen(Qt::white);
    painter.drawText(20, 60, text);
    painter.end();
    const auto [freeTop, freeBottom] = inkRows(free, 0, 200);
    const auto [top, bottom] = inkRows(field->grab().toImage(), 16, 300);
    EXPECT_EQ(bottom - top, freeBottom - freeTop) << "cut: " << text.toStdString();
    return bottom;
  };
  const int latin = inkOf(u"AH"_qs);
  EXPECT_NEAR(inkOf(u"\u0623\u0627\u0644\u0622"_qs), latin, 1);     // alefs with hamza, madda
  EXPECT_NEAR(inkOf(u"\u0644\u064e\u0651\u0627 AH"_qs), latin, 1);  // lam, shadda, fatha
  inkOf(u"\u0623\u064f\u0651"_qs);  // two marks stacked over a hamza
  inkOf(u"\u0928\u092e\u0938\u094d\u0924\u0947 \u0915\u0941"_qs);
  // The field is as high as before: 14 pixels of padding around the font's line.
  auto* field = root.findChild<QLineEdit*>();
  EXPECT_EQ(field->height(), QFontMetrics(field->font()).height() + 30);
}

// The columns of the image that hold light pixels (text on the night surface): first and last.
std::pair<int, int> inkColumns(const QImage& image) {
  int left = -1;
  int right = -1;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qGray(image.pixel(x, y)) > 110) {
        if (left < 0) left = x;
        right = x;
        break;
      }
    }
  }
  return {left, right};
}

TEST(ChoiceRadio, ItsTextFollowsTheRingInEitherDirectionAndWrapsWhenLong) {
  Fonts::load();
  QWidget root;
  applyTheme(&root, AppTheme::of(defaultAppearance(), u"ar", ScreenTheme::night));
  root.resize(400, 400);
  auto* radio = new ChoiceRadio(u"\u0634\u064a\u0621 \u0622\u062e\u0631"_qs, &root);
  radio->resize(400, radio->heightForWidth(400));
  // Right to left, as the program in Arabic: the ring at the right edge, the text just
  // before it, none at the left.
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  EXPECT_GT(inkColumns(radio->grab().toImage()).first, 200) << "the text at the far side";
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  EXPECT_LT(inkColumns(radio->grab().toImage()).second, 200);
  // A text too long for the width takes more lines, not more width.
  radio->setText(QString(u"An image of me shared without my consent "_qs).repeated(3));
  EXPECT_GT(radio->heightForWidth(300), 2 * radio->fontMetrics().height());
  EXPECT_LE(radio->minimumSizeHint().width(), 300);
}

TEST(NightScreen, TopBarAndFooterOnlyWhenGiven) {
  setAppTexts(Texts::load());  // once per process; later calls change nothing
  NightScreen bare({new Heading("Hello")});
  EXPECT_EQ(bare.findChild<QWidget*>("night-top-bar"), nullptr);
  EXPECT_EQ(bare.findChild<ToastClearance*>(), nullptr);
  EXPECT_EQ(lookOf(bare.findChild<Heading*>()).surface, Surface::night);

  int backs = 0;
  NightScreen full(
      {new Heading("Hello")}, [&] { ++backs; }, new PillButton("Go", [] {}));
  auto* back = full.findChild<QAbstractButton*>("night-back");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->toolTip(), "Back");
  back->click();
  EXPECT_EQ(backs, 1);
  EXPECT_NE(full.findChild<ToastClearance*>(), nullptr);
}

class AskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(800, 600);
    window.show();
  }
  QWidget* overlay() { return window.findChild<QWidget*>("ask"); }

  QWidget window;
};

TEST_F(AskTest, OnlyTheConfirmingButtonSaysYes) {
  SharedFuture<bool> yes = ask(&window, "Delete?", "This cannot be undone.", "Delete", true);
  ASSERT_NE(overlay(), nullptr);
  overlay()->findChild<QPushButton*>("ask-ok")->click();
  EXPECT_TRUE(test::await(yes));
  test::flushEvents();
  EXPECT_EQ(overlay(), nullptr);

  SharedFuture<bool> no = ask(&window, "Delete?", "Sure?", "Delete");
  overlay()->findChild<QPushButton*>("ask-cancel")->click();
  EXPECT_FALSE(test::await(no));
  test::flushEvents();
  EXPECT_EQ(overlay(), nullptr);
}

TEST_F(AskTest, EscapeAndAClickOutsideSayNo) {
  SharedFuture<bool> escaped = ask(&window, "Leave?", "", "Leave");
  QTest::keyClick(overlay(), Qt::Key_Escape);
  EXPECT_FALSE(test::await(escaped));
  test::flushEvents();

  SharedFuture<bool> outside = ask(&window, "Leave?", "", "Leave");
  QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(test::await(outside));
}

// Return and Enter press the button that has the focus, the dialog's main one as it opens, as
// Space does.
TEST_F(AskTest, ReturnPressesTheFocusedButton) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    SharedFuture<std::optional<bool>> got =
        choose(&window, "What is this?", "A voice.", {{"Got it", "got-it", true, false, true}});
    QWidget* focused = window.focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), "got-it");
    QTest::keyClick(focused, key);
    ASSERT_TRUE(got.isFinished());
    EXPECT_EQ(test::await(got), std::optional<bool>(true));
    test::flushEvents();
  }
  // With two buttons, the confirming one (the last) has the focus.
  SharedFuture<bool> yes = ask(&window, "Leave?", "", "Leave");
  QTest::keyClick(window.focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(test::await(yes));
}

// Held beside, the card alone takes clicks: the window's own buttons go on working around it,
// as a person clicks them, and the card stays until answered.
TEST_F(AskTest, BesideTheWindowGoesOnWorkingAroundTheCard) {
  int pressed = 0;
  auto* under = new QPushButton("End", &window);
  under->setGeometry(20, 530, 120, 48);
  QObject::connect(under, &QPushButton::clicked, [&] { ++pressed; });
  under->show();
  SharedFuture<std::optional<bool>> got =
      choose(&window, "What is this?", "A voice.", {{"Got it", "got-it", true, false, true}}, {},
             DialogHold::beside);
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, under->geometry().center());
  EXPECT_EQ(pressed, 1);
  test::flushEvents();
  ASSERT_NE(overlay(), nullptr);
  EXPECT_FALSE(got.isFinished());
  auto* ok = overlay()->findChild<QPushButton*>("got-it");
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                    ok->mapTo(&window, ok->rect().center()));
  EXPECT_EQ(test::await(got), std::optional<bool>(true));
}

TEST_F(AskTest, NamesInTheTextsAreShownAsTheyAre) {
  // As markup, the picture would be loaded from the disk and make the card 300 pixels taller.
  QTemporaryDir dir;
  const QString picture = dir.filePath("big.png");
  QImage big(300, 300, QImage::Format_RGB32);
  big.fill(Qt::red);
  ASSERT_TRUE(big.save(picture));
  const QString name = QStringLiteral("<b>Ana</b><img src=\"%1\">").arg(picture);
  SharedFuture<bool> asked = ask(&window, name, "Remove " + name + "?", "Remove");
  for (const char* key : {"ask-title", "ask-text"}) {
    auto* label = overlay()->findChild<QLabel*>(key);
    ASSERT_NE(label, nullptr) << key;
    EXPECT_LT(label->heightForWidth(label->width()), 150) << key;
  }
  overlay()->findChild<QPushButton*>("ask-cancel")->click();
  EXPECT_FALSE(test::await(asked));
}

// The dialog stands over the whole window but is drawn in the look of the page that asked:
// on a night page under a paper window it is dark, and light in the other case.
TEST_F(AskTest, TheDialogTakesTheLookOfThePageThatAsks) {
  const auto shows = [](const QImage& image, const QColor& colour) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
      for (int x = 0; x < pixels.width(); ++x) {
        if (pixels.pixelColor(x, y) == colour) return true;
      }
    }
    return false;
  };
  for (const Surface surface : {Surface::night, Surface::paper}) {
    SCOPED_TRACE(surface == Surface::night ? "night" : "paper");
    const Surface other = surface == Surface::night ? Surface::paper : Surface::night;
    const auto themeOn = [](Surface s) {
      return AppTheme::of(defaultAppearance(), u"en",
                          s == Surface::night ? ScreenTheme::night : ScreenTheme::rest);
    };
    applyTheme(&window, themeOn(other));
    QWidget page(&window);
    applyTheme(&page, themeOn(surface));
    page.setGeometry(window.rect());
    page.show();
    const SurfaceColours colours = coloursOf(surface);
    SharedFuture<bool> asked = ask(&page, "Log out?", "You can sign in again.", "Log out", true);
    test::flushEvents();
    auto* card = overlay()->findChild<QWidget*>("ask-card");
    ASSERT_NE(card, nullptr);
    const QImage drawn = window.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(card->geometry().left() + 6, card->geometry().center().y()),
              colours.panel);
    EXPECT_EQ(overlay()->findChild<QLabel*>("ask-title")->palette().color(QPalette::WindowText),
              colours.ink);
    EXPECT_EQ(overlay()->findChild<QLabel*>("ask-text")->palette().color(QPalette::WindowText),
              colours.muted);
    const QImage cancel = overlay()->findChild<QPushButton*>("ask-cancel")->grab().toImage();
    EXPECT_TRUE(shows(cancel, colours.ink));
    const QImage ok = overlay()->findChild<QPushButton*>("ask-ok")->grab().toImage();
    EXPECT_TRUE(shows(ok, colours.danger));
    overlay()->findChild<QPushButton*>("ask-cancel")->click();
    EXPECT_FALSE(test::await(asked));
    test::flushEvents();
  }
}

TEST(Dates, FullDateKeepsTheZoneAndFullDateTimeIsLocal) {
  qputenv("TZ", "Asia/Tokyo");  // UTC+9, no daylight saving
  tzset();
  const QDateTime lateUtc(QDate(2024, 3, 9), QTime(20, 30), Qt::UTC);
  const QLocale en("en_US");
  EXPECT_EQ(fullDate(en, lateUtc), "Saturday, March 9, 2024");
  const QString local = fullDateTime(en, lateUtc);
  EXPECT_TRUE(local.startsWith("Sunday, March 10, 2024 5:30")) << local.toStdString();
  EXPECT_TRUE(local.endsWith("AM")) << local.toStdString();

  const QString arabic = fullDateTime(QLocale("ar"), lateUtc);
  for (QChar c : arabic)
    EXPECT_FALSE(c >= QChar(0x0660) && c <= QChar(0x0669)) << arabic.toStdString();
  EXPECT_TRUE(arabic.contains("2024"));
  qunsetenv("TZ");
  tzset();
}

TEST(Avatar, FirstCharacterUpperCased) {
  EXPECT_EQ(Avatar::letterOf(""), "");
  EXPECT_EQ(Avatar::letterOf("émile"), "É");
  EXPECT_EQ(Avatar::letterOf("istanbul"), "I");  // without regard to language
  EXPECT_EQ(Avatar::letterOf(QString::fromUtf16(u"\U0001F44D\U0001F3FDok")),
            QString::fromUtf16(u"\U0001F44D\U0001F3FD"));  // one grapheme, two code points

  QWidget root;
  root.setLayoutDirection(Qt::RightToLeft);
  Avatar online("Ada", true, 40, &root);
  Avatar offline("Ada", false, 40);
  ASSERT_NE(online.findChild<QWidget*>("online-dot"), nullptr);
  EXPECT_EQ(offline.findChild<QWidget*>("online-dot"), nullptr);
  EXPECT_EQ(online.findChild<QWidget*>("online-dot")->geometry(), QRect(0, 29, 11, 11));
  EXPECT_EQ(online.size(), QSize(40, 40));
}

}  // namespace
}  // namespace mirelvoss
