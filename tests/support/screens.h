#pragma once
// Finding what a screen shows and waiting for the router, for the UI tests:
//
//   QLineEdit* field = test::shown<QLineEdit>(&window, "sign-in-mail");
//   ASSERT_TRUE(test::waitForLocation(*container.read(routerProvider), "/signin/code"));

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include "base/router/router.h"
#include "tests/support/async_wait.h"

namespace mirelvoss::test {

// The first visible widget of that object name below root, or null.
template <class W = QWidget>
W* shown(const QObject* root, const char* name) {
  for (W* w : root->findChildren<W*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

// Types the text into the widget, which takes the focus: key events that carry their text,
// so that letters QTest has no key for (é) are typed too.
inline void typeInto(QWidget* field, const QString& text) {
  field->setFocus();
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &release);
  }
}

inline QString location(const Router& router) {
  return router.location().toString();
}

// Runs the loop until the router shows the location (the gate moves on its own), then what
// that queued. False when it did not within ms.
inline bool waitForLocation(const Router& router, const QString& path, int ms = 5000) {
  const bool reached = QTest::qWaitFor([&] { return location(router) == path; }, ms);
  flushEvents();
  return reached && location(router) == path;
}

}  // namespace mirelvoss::test
