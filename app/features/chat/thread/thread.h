#pragma once
// The scrolling thread of one chat inside the chat page: the messages as rows (MessageLine)
// with a day row before each local day, newest at the bottom, grouped by sender. Only the
// rows near the viewport exist as widgets (ThreadView). The thread marks the chat read while
// the user looks at its newest messages, asks the store for older history when the user
// scrolls near the oldest loaded one, offers a button back to the newest end with a count of
// the new messages, and brings a given message into view on request.
//
// It reads, from the container above it, the store (messagesRepoProvider), whether the
// application is in view (appInViewProvider) and the store's clock (storeClockProvider).
//
//   auto* thread = new Thread(chatId);
//   thread->set({.messages = items, .context = context, .active = inFront,
//                .hasHistory = summary && summary->lastSeq > 0, .translationOn = on});
//   bool found = co_await thread->show(key);   // a search hit or a quote
//   thread->toBottom();                        // what the jump button does

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/sync/sync_reads.h"
#include "app/features/chat/bubble/bubble_context.h"
#include "app/features/chat/thread/thread_rows.h"
#include "base/clock.h"
#include "base/subscription.h"

class QLabel;

namespace mirelvoss {

class AppInView;
class JumpButton;
class MessageLine;
class MessagesRepo;
class ThreadView;

// What the chat page hands the thread on every build.
struct ThreadInput {
  // Stored messages by ascending seq, then the pending ones (as the store gives them).
  ChatMessages messages;
  std::shared_ptr<const BubbleContext> context;
  bool active = false;         // the page is in front: read marking is allowed
  bool hasHistory = false;     // the chat has messages on the service
  bool translationOn = false;  // chooses the empty state's text
};

class Thread : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAtBottomPx = 160;
  static constexpr int kLoadOlderPx = 600;
  static constexpr int kHighlightMs = 1200;
  static constexpr int kShowTries = 40;
  static constexpr int kShowMs = 200;
  static constexpr int kToBottomMs = 250;

  explicit Thread(QString chatId, QWidget* parent = nullptr);
  ~Thread() override;

  const QString& chatId() const { return chatId_; }

  // A new build of the chat page: the rows follow, the own new message is followed to the
  // bottom, and read marking runs after the frame.
  void set(ThreadInput input);
  const ThreadInput& input() const { return input_; }

  using QWidget::show;
  // Scrolls until the message's row is built and visible, centres it and highlights it for
  // 1200 ms: true. False when the message is not in the list, the list is not laid out, the
  // thread goes away, or 40 tries pass without reaching it.
  QCoro::Task<bool> show(std::string key);
  // Scrolls to the newest end, animated (the jump button).
  void toBottom();

  bool atBottom() const { return atBottom_; }
  std::int64_t seenSeq() const { return seenSeq_; }
  int newCount() const { return newCount_; }
  const std::optional<std::string>& highlightedKey() const { return highlighted_; }
  bool showsEmpty() const;
  ThreadView* view() const { return view_; }
  JumpButton* jumpButton() const { return jump_; }
  // The row of a message while it is built.
  MessageLine* row(const std::string& key) const;
  const std::vector<ThreadEntry>& rows() const { return rows_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void follow();
  void followInView(const std::shared_ptr<AppInView>& inView);
  void onScroll(int offset);
  void read();
  void readAfterFrame();
  void refreshCount();
  void refreshEmpty();
  void placeJump();
  void highlight(const std::string& key);
  // List items are rows from the newest: item i is row n - 1 - i.
  int rowOfItem(int item) const { return int(rows_.size()) - 1 - item; }
  QWidget* makeItem(int item, QWidget* parent);
  void updateItem(int item, QWidget* widget);
  int estimateItem(int item, int width) const;
  // The rows' items for the view, all of them but those of the first keptRows rows, which
  // are as the view has them.
  void itemsChanged(std::size_t keptRows = 0);
  std::vector<int> itemsOf(const std::vector<std::string>& keys) const;
  Clock& clock() const;
  QDateTime now() const;

  // What a built row was last given, to leave rows alone that nothing changed for.
  struct Given {
    const BubbleContext* context = nullptr;
    bool sameAsPrevious = false;
    bool sameAsNext = false;
    bool highlighted = false;
    friend bool operator==(const Given&, const Given&) = default;
  };

  QString chatId_;
  ThreadInput input_;
  std::vector<ThreadEntry> rows_;
  RowTimes times_;
  // The leading messages whose rows do not depend on the time of day.
  std::size_t fixedTimes_ = 0;
  bool atBottom_ = true;
  std::int64_t seenSeq_ = 0;
  int newCount_ = 0;
  std::optional<std::string> highlighted_;
  TimerHandle highlightTimer_;
  std::optional<std::string> newestKey_;
  std::unordered_map<std::string, Given> given_;
  bool readQueued_ = false;
  bool jumpQueued_ = false;

  ThreadView* view_;
  QWidget* empty_;
  QLabel* emptyTitle_;
  QLabel* emptyText_;
  JumpButton* jump_;

  bool following_ = false;
  std::shared_ptr<MessagesRepo> messages_;
  std::shared_ptr<AppInView> inView_;
  Clock* clock_ = nullptr;
  std::vector<Subscription> watches_;
  Subscription inViewWatch_;
};

}  // namespace mirelvoss
