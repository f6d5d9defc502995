/*
 * Builds the appearance page: theme chips, two rows of colour swatches and two switches, all drawn
 * from the account's appearance. The chips and swatches share a button base that shows a given
 * state without toggling itself, and a wrapping row that lays them out. A choice goes through
 * save(), which sends just the changed field inside "appearance"; the selected state follows from
 * the account when children() builds the rows again. Colours are looked up while painting, so a
 * change of look needs only a repaint.
 */
#include "app/features/settings/pages/look_screen.h"

#include <QAbstractButton>
#include <QPainter>
#include <QResizeEvent>

#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/look.h"
#include "app/features/settings/settings_kit.h"

namespace mirelvoss {
namespace {

constexpr int kChipHeight = 36;
// The app accent row passes this as the fill for an accent that has no colour of its own.
const QColor kAppAccentBase(0xFF, 0xC2, 0x1F);

// Children placed left to right (or right to left) and wrapped onto further lines.
class FlowRow : public QWidget {
 public:
  FlowRow(const QList<QWidget*>& items, int gap) : items_(items), gap_(gap) {
    // The row becomes the Qt parent of its items and so deletes them with itself.
    for (QWidget* item : items_) item->setParent(this);
    setContentsMargins(16, 0, 16, 0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  // Measuring and placing share one walk, so the height reported to the layout is the one the
  // items really take.
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override { return {200, heightForWidth(400)}; }
  QSize minimumSizeHint() const override {
    return {0, heightForWidth(width() > 0 ? width() : 400)};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }
  void changeEvent(QEvent* event) override {
    // A change of direction mirrors the positions without changing the size, so no resize event
    // would move the items.
    if (event->type() == QEvent::LayoutDirectionChange) place(width(), true);
    QWidget::changeEvent(event);
  }

 private:
  // The height for the width; moves the items there when apply is set.
  int place(int width, bool apply) const {
    const QMargins m = contentsMargins();
    // Kept at 1 or more, even when the width is smaller than the two side margins.
    const int inner = std::max(1, width - m.left() - m.right());
    int x = 0;
    int y = 0;
    int line = 0;
    for (QWidget* item : items_) {
      const QSize size = item->sizeHint();
      // The test x > 0 keeps an item wider than the row from leaving an empty line before it. At
      // width 400 the inner width is 368: items 100, 120 and 140 wide with gap 8 start at 0, 108
      // and 236, and since 236 + 140 = 376 the third moves to a new line. With items 36 high, it
      // sits at y 44 and the total is 80.
      if (x > 0 && x + size.width() > inner) {
        x = 0;
        y += line + gap_;
        line = 0;
      }
      if (apply) {
        // Right to left, x counts from the right edge: at width 400 the first item, 100 wide, gets
        // 400 - 16 - 0 - 100 = 284.
        const int left = layoutDirection() == Qt::LeftToRight
                             ? m.left() + x
                             : width - m.right() - x - size.width();
        item->setGeometry(left, y, size.width(), size.height());
      }
      x += size.width() + gap_;
      line = std::max(line, size.height());
    }
    return y + line;
  }

  QList<QWidget*> items_;
  int gap_;
};

// A button that shows a chosen state but never changes it itself: choosing saves, and the
// page is built again from the account.
class ChoiceButton : public QAbstractButton {
 public:
  ChoiceButton(bool selected, std::function<void()> onChoose) {
    setCheckable(true);
    // Set before the click handler is connected and without going through nextCheckState(), which
    // does nothing here.
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, std::move(onChoose));
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  // A checkable button would toggle at this point of a click. Left empty, the mark stays put while
  // clicked is still emitted, also for the option already selected.
  void nextCheckState() override {}
};

class ThemeChip : public ChoiceButton {
 public:
  ThemeChip(const QString& label, bool selected, std::function<void()> onChoose)
      : ChoiceButton(selected, std::move(onChoose)) {
    setText(label);
    setAccessibleName(label);
  }
  QSize sizeHint() const override {
    // The text width plus 16 pixels on either side; FlowRow takes this as the chip's real size.
    return {fontMetrics().horizontalAdvance(text()) + 32, kChipHeight};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half of the 1 pixel outline, so the line is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(isChecked() ? Qt::NoPen : QPen(look.colours().line, 1));
    p.setBrush(isChecked() ? look.appAccent : look.colours().panel);
    p.drawRoundedRect(box, height() / 2.0, height() / 2.0);
    p.setPen(isChecked() ? look.onAppAccent : look.colours().ink);
    QFont font = this->font();
    font.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    p.setFont(font);
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

class Swatch : public ChoiceButton {
 public:
  // fill: none draws the ink colour of where the swatch is shown.
  Swatch(std::optional<QColor> fill, bool selected, std::function<void()> onChoose)
      : ChoiceButton(selected, std::move(onChoose)), fill_(fill) {
    setFixedSize(LookScreen::kSwatchSize, LookScreen::kSwatchSize);
  }
  // FlowRow sizes its items by sizeHint(), so the fixed size must be repeated here.
  QSize sizeHint() const override { return {LookScreen::kSwatchSize, LookScreen::kSwatchSize}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double border = isChecked() ? 3 : 1;
    p.setPen(QPen(isChecked() ? look.colours().ink : look.colours().line, border));
    p.setBrush(fill_ ? *fill_ : look.colours().ink);
    // The outline is centred on the ellipse, so half its width is taken off each side: 1.5 for the
    // selected ring of 3, 0.5 otherwise. The outer size is the same in both states.
    const double inset = border / 2;
    p.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
  }

 private:
  std::optional<QColor> fill_;
};

// Makes one row of accent circles, used for both accent settings. The prefix names the row and,
// with the accent's name, each circle; base fills an accent without a colour, and with no base
// either the swatch paints the ink colour. A selected name that is not in accents() leaves every
// circle unmarked.
QWidget* swatches(const QLocale& locale, const QString& prefix, const QString& label,
                  const QString& selected, const std::optional<QColor>& base,
                  const std::function<void(const QString&)>& pick) {
  QList<QWidget*> circles;
  for (const Accent& accent : accents()) {
    const QString name = accent.name.toString();
    auto* swatch = new Swatch(accent.colour ? accent.colour : base, name == selected,
                              [pick, name] { pick(name); });
    swatch->setObjectName(prefix + '-' + name);
    swatch->setAccessibleName(t(locale, accentTextKey(name)));
    circles.append(swatch);
  }
  auto* row = new FlowRow(circles, LookScreen::kSwatchGap);
  row->setObjectName(prefix);
  row->setAccessibleName(label);
  return row;
}

}  // namespace

QString accentTextKey(const QString& accent) {
  // front() must not be called on an empty string. Otherwise the first letter is raised: "mint"
  // gives "look.accentMint".
  if (accent.isEmpty()) return QStringLiteral("look.accent");
  return QStringLiteral("look.accent") + accent.front().toUpper() + accent.mid(1);
}

LookScreen::LookScreen(ProviderContainer& container, QWidget* parent)
    : SettingsPage(container, t(QLocale(), "look.title"), QStringLiteral("look"), parent) {
  setObjectName("look-screen");
  refresh();
}

void LookScreen::save(Json appearance) {
  // The inner object carries one field, for example {"appearance": {"theme": "night"}}, so the
  // other appearance values are not sent along.
  saveSettingNow(this, container_, Json{{"appearance", std::move(appearance)}},
                 QStringLiteral("look.saveFailed"));
}

QList<QWidget*> LookScreen::children(const MeDto* me) {
  if (!me) return {new Waiting};
  const QLocale locale = this->locale();
  const Appearance& appearance = me->appearance;
  const QString theme = QString::fromStdString(appearance.theme.value);
  QList<QWidget*> out{new SectionLabel(t(locale, "look.theme"))};

  // The names have static storage, so the chips' click handlers can keep the bare pointer after
  // this method has returned.
  static const char* const kThemes[] = {"mixed", "night", "paper", "auto"};
  QList<QWidget*> chips;
  QString hint;
  for (const char* name : kThemes) {
    const QString themeName = QString::fromLatin1(name);
    // "night" becomes "Night", giving the keys "look.themeNight" and "look.themeNightHint".
    const QString suffix = themeName.front().toUpper() + themeName.mid(1);
    auto* chip = new ThemeChip(t(locale, "look.theme" + suffix), theme == themeName, [this, name] {
      save(Json{{"theme", name}});
    });
    chip->setObjectName("look-theme-" + themeName);
    chips.append(chip);
    if (theme == themeName) hint = t(locale, "look.theme" + suffix + "Hint");
  }
  out.append(new FlowRow(chips, 8));
  // A stored theme outside the four selects no chip and leaves the hint empty, and then no hint
  // row is added.
  if (!hint.isEmpty()) out.append(new SectionHint(hint));

  const QString accentLabel = t(locale, "look.accent");
  out.append(new SectionLabel(accentLabel));
  // Passing no base here makes the accent without a colour follow the ink of the current look,
  // unlike the app accent row below.
  out.append(swatches(locale, QStringLiteral("look-accent"), accentLabel,
                      QString::fromStdString(appearance.accent.value), std::nullopt,
                      [this](const QString& name) {
                        save(Json{{"accent", name.toStdString()}});
                      }));

  const QString appLabel = t(locale, "look.appAccent");
  out.append(new SectionLabel(appLabel));
  out.append(swatches(locale, QStringLiteral("look-app"), appLabel,
                      QString::fromStdString(appearance.appAccent.value), kAppAccentBase,
                      [this](const QString& name) {
                        save(Json{{"appAccent", name.toStdString()}});
                      }));

  out.append(new Group({new GroupSwitch(
                            t(locale, "look.bigEmoji"), appearance.bigEmoji,
                            [this](bool on) {
                              save(Json{{"bigEmoji", on}});
                            },
                            QStringLiteral("look-bigEmoji")),
                        new GroupSwitch(
                            t(locale, "look.haptics"), appearance.haptics,
                            [this](bool on) {
                              save(Json{{"haptics", on}});
                            },
                            QStringLiteral("look-haptics"))}));
  return out;
}

}  // namespace mirelvoss

#include "moc_look_screen.cpp"
