#pragma once
// Length caps on text fields, and the notes under a capped field.
//
//   Notifier<bool>* cut = new Notifier<bool>(false, form);   // owned by the form
//   limitText(field, CutLimit(2000, cut));
//   auto* notes = new LimitNotes("report", field, 2000, cut);

#include <functional>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "app/core/text/input_limits.h"
#include "base/notifier.h"

class QLineEdit;
class QPlainTextEdit;

namespace mirelvoss {

class ErrorText;

using EditFormatter =
    std::function<EditValue(const EditValue& oldValue, const EditValue& newValue)>;

// Runs every edit of the field through the formatter: typing, pasting, deleting. Text that
// an input method is composing is not part of the field's text until it is committed.
void limitText(QLineEdit* field, EditFormatter formatter);
void limitText(QPlainTextEdit* field, EditFormatter formatter);

template <class Limit>
requires requires(const Limit& l, const EditValue& v) {
  l.formatEditUpdate(v, v);
}
void limitText(auto* field, Limit limit) {
  limitText(field, EditFormatter([limit](const EditValue& o, const EditValue& n) {
              return limit.formatEditUpdate(o, n);
            }));
}

// From 80 % of max (or while cut is raised) a counter "limit.count" under the field, in
// muted and in danger from max on (key prefix + "-count"); while cut is raised the notice
// "limit.cut" below it (key prefix + "-cut").
class LimitNotes : public QWidget {
  Q_OBJECT

 public:
  LimitNotes(const QString& keyPrefix, QLineEdit* field, int max, Notifier<bool>* cut,
             QWidget* parent = nullptr);
  LimitNotes(const QString& keyPrefix, QPlainTextEdit* field, int max, Notifier<bool>* cut,
             QWidget* parent = nullptr);

 private:
  LimitNotes(const QString& keyPrefix, std::function<int()> length, int max, Notifier<bool>* cut,
             QWidget* parent);
  void refresh();

  std::function<int()> length_;
  int max_;
  QPointer<Notifier<bool>> cut_;
  QLabel* count_;
  ErrorText* cutNote_;
  Subscription cutWatch_;
};

}  // namespace mirelvoss
