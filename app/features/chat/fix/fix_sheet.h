#pragma once
// The translation fix sheet for one of the user's own messages: the back-translation (what
// the other person received, translated back) beside what was sent to them; the user picks a
// word that came out wrong, says what they meant, and the sheet adds that to the chat's
// glossary; once the service holds the term, the message can be translated again.
//
//   co_await showFixTranslation(this, chatId, item.key);   // completes when the sheet closes
//
// The stages: view (the back-translation as text) -> pick (its words as chips) -> meant (a
// word picked, the field for what was meant) -> adding (sent, waiting for the glossary) ->
// added (the stored term, "translate again"). Picking another word from any stage but view
// goes back to meant. The sheet closes itself when its message goes or loses its original.

#include <memory>
#include <optional>
#include <string>

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/sync/sync_reads.h"
#include "app/gen/api.h"
#include "base/async_value.h"
#include "base/shared_future.h"
#include "base/subscription.h"

class QLabel;
class QLineEdit;
class QAbstractButton;

namespace mirelvoss {

class ChatLive;
class MessagesRepo;
class ProviderContainer;
class WrapLayout;

enum class FixStage { view, pick, meant, adding, added };

class FixSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMeantMax = 80;

  FixSheet(ProviderContainer& container, QString chatId, std::string messageKey,
           const QLocale& locale, QWidget* parent = nullptr);
  ~FixSheet() override;

  FixStage stage() const { return stage_; }
  const std::optional<QString>& picked() const { return picked_; }
  // The word chips as shown ("fix-word"), in order.
  QList<QAbstractButton*> chips() const;

 private:
  struct Found {
    const ChatMessage* item = nullptr;
    bool gone = false;  // the thread has loaded without the message or its original
  };

  void followLive(std::shared_ptr<ChatLive> live);
  Found find() const;
  bool aiOff() const;
  std::string myId() const;
  const GlossaryTermDto* ownTerm() const;
  void refresh();
  void showBack(const ChatMessage& item);
  void showChips(const QString& text, Qt::LayoutDirection dir);
  void showStage();
  void askBack(const std::string& id);
  void pickWord(const QString& word);
  void add();
  void failed(const QString& chatId, const QString& source);
  void retranslate();
  void closeSelf();

  QString chatId_;
  std::string key_;
  QLocale locale_;

  std::shared_ptr<ChatLive> live_;
  std::shared_ptr<MessagesRepo> messages_;
  AsyncValue<std::optional<ChatProfileDto>> profile_;
  AsyncValue<ChatMessages> thread_;
  std::vector<Subscription> watches_;
  Subscription liveChanged_;
  Subscription glossaryFailed_;

  FixStage stage_ = FixStage::view;
  std::optional<QString> picked_;
  std::optional<QString> adding_;
  bool closing_ = false;
  bool backScheduled_ = false;
  bool addedScheduled_ = false;
  QString chipsShown_;  // what the chips were last built for

  QWidget* empty_;
  QWidget* body_;
  QLabel* backText_;
  QWidget* backWords_;
  WrapLayout* wordsLayout_;
  QLabel* backLoading_;
  QLabel* backAiOff_;
  QAbstractButton* backRetry_;
  QLabel* sentText_;
  QLabel* hint_;
  QLabel* meantLabel_;
  QLineEdit* field_;
  QLabel* counter_;
  QLabel* addedLabel_;
  QLabel* term_;
  QLabel* addedHint_;
  QAbstractButton* pill_;
};

// Opens the sheet over the context's area; completes when it closes (at once when the context
// has no service container).
SharedFuture<void> showFixTranslation(QWidget* context, const QString& chatId,
                                      const std::string& messageKey);

}  // namespace mirelvoss
