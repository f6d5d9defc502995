#pragma once
// The input bar at the bottom of a chat's page: the reply or edit bar while the page has set
// a draft target, then a row of the attach button, the text field and one button that sends
// the text or, while there is nothing to send and nothing is edited, is the microphone.
//
// The page makes it once and keeps it (hidden while the chat is blocked, so its text
// survives), tells it the target whenever it changes, and clears its own target when asked:
//
//   auto* composer = new Composer(chatId, shownName, std::nullopt, [this] { setTarget({}); });
//   composer->setDraftTarget(DraftTarget{.edit = true, .message = item});  // fills the field
//   composer->focusField();                                                // after a search
//
// Enter sends (Shift+Enter breaks the line); texts go through the store's send or edit, the
// field is kept within the longest body by RefuseLongPaste, and a reply that a notification
// could not send lands here. The store comes from the widget's provider scope; without one
// nothing is sent.

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/features/chat/composer/refuse_long_paste.h"
#include "app/features/chat/draft_target.h"
#include "base/subscription.h"

class QPlainTextEdit;

namespace mirelvoss {

class ComposerButton;
class ComposerField;
class ComposerVoice;
class DraftBar;
class MessagesRepo;
class ProviderContainer;

class Composer : public QWidget {
  Q_OBJECT

 public:
  // The three forms of the bar: text to send; nothing typed (the microphone); editing with
  // an empty field (send disabled).
  enum class Form { text, microphone, editEmpty };

  // clearTarget: asks the page to set its target to none (the page then calls
  // setDraftTarget with none).
  Composer(QString chatId, QString otherName, std::optional<DraftTarget> target,
           std::function<void()> clearTarget, QWidget* parent = nullptr);
  ~Composer() override;

  const QString& chatId() const { return chatId_; }
  // The other person's name as the reply bar shows it.
  void setOtherName(const QString& name);
  // A new target from the page: an edit fills the field with the message's text, leaving an
  // edit empties it, and any target focuses the field.
  void setDraftTarget(std::optional<DraftTarget> target);
  const std::optional<DraftTarget>& draftTarget() const { return target_; }
  void focusField();
  // What the attach button runs (the attach sheet); until set it does nothing.
  void setOnAttach(std::function<void()> onAttach) { onAttach_ = std::move(onAttach); }
  // What takes the pictures put into the field (PNG, JPEG, WebP or GIF bytes and their type).
  void setOnInserted(std::function<void(const QByteArray&, const QString&)> onInserted);

  QPlainTextEdit* field() const;
  Form form() const;
  // The microphone: the voice recorder and its record bar.
  ComposerVoice* voice() const { return voice_; }
  bool sending() const { return sending_; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> send();
  void cancelDraft();
  void clearTarget();
  std::optional<std::string> replyTo() const;
  void edited();
  void pressed();
  // Puts text in the field as the program, past the field's filter.
  void setText(const QString& text);
  void receiveRefused(const QString& text);
  void listenForRefusedReplies();
  void refresh();
  ProviderContainer* container() const;
  std::shared_ptr<MessagesRepo> messages() const;
  std::string myId() const;

  QString chatId_;
  QString otherName_;
  std::optional<DraftTarget> target_;
  std::function<void()> clearTarget_;
  std::function<void()> onAttach_;
  RefuseLongPaste limit_;
  bool sending_ = false;
  bool programmatic_ = false;
  DraftBar* bar_;
  ComposerButton* attach_;
  ComposerField* field_;
  ComposerButton* send_;
  ComposerVoice* voice_;
  Subscription refusedReplies_;
};

}  // namespace mirelvoss
