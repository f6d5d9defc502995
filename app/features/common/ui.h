#pragma once
// The kit that the sign-in, setup, settings and other form-like screens are made of. Every
// element takes its colours from the Look where it is placed (app/core/theme/theme_scope.h),
// so the same element is right on the night and on the paper surface. Texts are looked up by
// the caller. Each element's spacing above it is part of the element.

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>

#include "app/core/theme/surface.h"

namespace mirelvoss {

// A thin vertical scroll bar in the surface's line colour, not the platform's grey one.
void thinScrollBar(QAbstractScrollArea* scroll);

// A label's text in one surface colour, at a pixel size and weight of the theme's font; set
// again whenever the theme at the label changes.
void textStyle(QLabel* label, QColor SurfaceColours::*colour, int px, int weight = QFont::Normal);

// The product name "Mirelvoss" in Archivo 800 at width 125, always left to right.
class Wordmark : public QLabel {
  Q_OBJECT
 public:
  explicit Wordmark(double size, QWidget* parent = nullptr);
};

// A page heading: Archivo 800 at width 112, 28 pixels, in ink; 20 above, 8 below.
class Heading : public QLabel {
  Q_OBJECT
 public:
  explicit Heading(const QString& text, QWidget* parent = nullptr);
  void setHeading(const QString& text);
};

// A hint paragraph: 15 pixels in muted; top pixels above, 8 below.
class Hint : public QLabel {
  Q_OBJECT
 public:
  explicit Hint(const QString& text, double top = 0, QWidget* parent = nullptr);
  void setHint(const QString& text);
};

// A field's label: 13 pixels, weight 600, in muted; 16 above, 6 below.
class FieldLabel : public QLabel {
  Q_OBJECT
 public:
  explicit FieldLabel(const QString& text, QWidget* parent = nullptr);
};

// An error line in the danger colour, announced to screen readers; 10 above.
class ErrorText : public QLabel {
  Q_OBJECT
 public:
  explicit ErrorText(const QString& text, QWidget* parent = nullptr);
  void setError(const QString& text);
};

// The filled main button: full width, 52 high, in the app accent; 20 above. Disabled while
// busy or without an action, then at 60 % opacity.
class PillButton : public QAbstractButton {
  Q_OBJECT
 public:
  PillButton(const QString& text, std::function<void()> onPressed = {}, bool busy = false,
             QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  void setOnPressed(std::function<void()> onPressed);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void refresh();
  std::function<void()> onPressed_;
  bool busy_;
};

// The quiet text button: full width, 44 high, ink text; 8 above. Disabled without an action.
class GhostButton : public QAbstractButton {
  Q_OBJECT
 public:
  GhostButton(const QString& text, std::function<void()> onPressed = {}, QWidget* parent = nullptr);
  void setOnPressed(std::function<void()> onPressed);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void()> onPressed_;
};

// The outlined button: 40 high with round ends, a 1-pixel border in line around its icon (when
// set) and its text (15 pixels, weight 600) in ink; 18 pixels of room at the sides. Over a
// backdrop of its own (the media viewer's) it takes the colours given instead of the surface's.
class OutlineButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit OutlineButton(const QString& text = {}, QWidget* parent = nullptr);
  void setColours(const QColor& ink, const QColor& line);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::optional<std::pair<QColor, QColor>> colours_;
};

// A choice of a list: a 20-pixel ring in muted before its text in ink; when chosen the ring
// and a dot inside it in the app accent (as far as the accent reads on the surface). A text
// too long for the width wraps onto further lines.
class ChoiceRadio : public QRadioButton {
  Q_OBJECT
 public:
  explicit ChoiceRadio(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};

struct FieldDecoration {
  QString hint;               // shown in muted while the field is empty
  bool invalid = false;       // the border in danger, at rest and with focus
  QWidget* prefix = nullptr;  // placed at the field's start; the field takes it
};

// The text key a form or a toast shows for an error: "error.offline" when the service gave no
// answer (an ApiException with status 0), "error.generic" for every other error.
QString failureKey(const std::exception_ptr& error);

// Decorates a text field (QLineEdit, QTextEdit or QPlainTextEdit): filled with the panel
// colour, 14 pixels of padding, corners of 14, a 1-pixel border in line (app accent with
// focus, danger when invalid). Calling it again replaces the decoration.
void fieldDecoration(QWidget* field, const FieldDecoration& decoration = {});

}  // namespace mirelvoss
