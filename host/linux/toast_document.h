#pragma once
// What the desktop's notifications need of a toast document the application built: the
// click arguments, the two texts, the buttons and the reply field.

#include <QList>
#include <QString>
#include <optional>

namespace mirelvoss::host {

struct ToastDocument {
  struct Action {
    QString content;
    QString arguments;
    QString activationType;
    QString inputId;  // the text field this button sends, or empty
  };
  struct Input {
    QString id;
    QString placeholder;
  };

  QString launch;
  QString scenario;
  QString title;
  QString body;
  QList<Action> actions;
  QList<Input> inputs;
  bool silent = false;

  const Input* input(const QString& id) const;
};

// nullopt when the text is no well-formed toast document.
std::optional<ToastDocument> parseToastDocument(const QString& xml);

}  // namespace mirelvoss::host
