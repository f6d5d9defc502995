#pragma once
// What a view-once or timed message shows in place of its media: a small ring with a mark, a
// title naming what it is, and a hint telling where it stands (sent, tap to open, opened,
// expired), laid out in the interface's direction. Also the rules of what such a message is and
// whether this user may open it; the row makes the bubble tappable when secretOpens holds.
//
//   if (m.secret) flow.addPiece(new SecretBox(m, key, mine));
//   bool tappable = secretOpens(m, myId);

#include <optional>
#include <string>

#include <QLabel>
#include <QLocale>
#include <QString>
#include <QWidget>

#include "app/gen/protocol.h"

namespace mirelvoss {

// The timer is exactly "once".
bool secretOnce(const SecretDto& secret);
// The timer's seconds, truncated, when that is a whole number above 0. A timer below one
// second counts as none: it would end the viewing the moment it began and use the item up.
std::optional<int> secretSeconds(const SecretDto& secret);
// The other person's sealed or opened, ready photo or video, view-once or timed, not held.
bool secretOpens(const MessageDto& message, const std::string& accountId);
// "View-once photo", "15-second video", ... in the locale's language.
QString secretTitle(const QLocale& locale, const SecretDto& secret);
// The key of the hint under the title.
const char* secretHintKey(const MessageDto& message, bool mine);

// The ring's outline: 13 dashes while sealed (in a 40 box), a full circle otherwise.
class SecretRing : public QWidget {
  Q_OBJECT

 public:
  explicit SecretRing(QWidget* parent = nullptr);
  // mine: drawn in the surface's background colour, else in the accent (both read when
  // painting, from the look the box is shown in); faded: at half opacity.
  void set(bool mine, bool faded, bool dashed, const QString& mark);
  QColor colour() const;
  bool dashed() const { return dashed_; }
  const QString& mark() const { return mark_; }
  // The number of dashes a ring of that diameter has.
  static int dashesFor(double diameter);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool mine_ = false;
  bool faded_ = false;
  bool dashed_ = false;
  QString mark_;
};

class SecretBox : public QWidget {
  Q_OBJECT

 public:
  SecretBox(const MessageDto& message, const std::string& key, bool mine,
            QWidget* parent = nullptr);

  SecretRing* ring() const { return ring_; }
  QString title() const;
  QString hint() const;

  // The narrowest it is laid out (the bubble grows its design width with the text size).
  void setLeastWidth(int width) { leastWidth_ = width; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  SecretRing* ring_;
  QLabel* title_;
  QLabel* hint_;
  int leastWidth_ = 0;
};

}  // namespace mirelvoss
