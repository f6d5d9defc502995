#pragma once
// The sheet where the user changes, during a call, how it is translated for them: the mode
// (translated voice, captions, both), which versions of their own words the captions show,
// and, while an AI notice is in force, turning translation off. It follows the call itself
// and closes on its own, once, when translation stops being available.
//
//   co_await showTranslateSheet(this, store);

#include <memory>

#include <QWidget>

#include "app/core/call/call_store.h"
#include "base/shared_future.h"
#include "base/subscription.h"

class QButtonGroup;
class QPushButton;
class QVBoxLayout;

namespace mirelvoss {

inline constexpr int kCallSheetWidth = 560;

class TranslateSheet : public QWidget {
  Q_OBJECT

 public:
  explicit TranslateSheet(std::shared_ptr<CallStore> store, QWidget* parent = nullptr);

  bool closing() const { return closing_; }

 private:
  void refresh();

  std::shared_ptr<CallStore> store_;
  Subscription following_;
  QWidget* body_;
  QList<QPushButton*> modes_;
  QButtonGroup* selfViews_;
  QPushButton* off_;
  bool closing_ = false;
};

// Opens the sheet over the area of the context; completes when it is closed.
SharedFuture<void> showTranslateSheet(QWidget* context, std::shared_ptr<CallStore> store);

}  // namespace mirelvoss
