#pragma once
// The QObject behind every Notifier<T> (base/notifier.h): it carries the changed() signal,
// so the provider container and Qt connections handle all notifiers alike. Kept apart
// from the template so that moc never has to read it.

#include <QObject>

namespace mirelvoss {

class NotifierBase : public QObject {
  Q_OBJECT
 public:
  explicit NotifierBase(QObject* parent = nullptr) : QObject(parent) {}

 signals:
  // The value was replaced by a different one. Emitted synchronously by set().
  void changed();
};

}  // namespace mirelvoss
