#pragma once
// One search in one chat. The service does the searching: the typed text goes to
// POST "/api/chats/<id>/search" after a 300 ms pause in typing, and the service answers with
// pages of hits (message id and seq), newest first. The search holds the hits found so far,
// which one is current, the paging, and a status that the bar shows as its counter. The chat
// page listens, and brings the current hit into view whenever the jump serial moves.
//
//   auto* search = new ChatSearch(searchFetchOf(api), chatId);
//   connect(search, &ChatSearch::changed, this, &Page::onSearch);
//   search->setQuery("market");   // loading; asks 300 ms later
//   search->move(+1);              // older; past the last loaded hit asks for the next page
//   search->close();               // answers still on their way are dropped
//
// Answers for a closed search, a superseded request or another query are dropped.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>

#include "app/gen/api.h"
#include "base/clock.h"

namespace mirelvoss {

class Api;

// In this order; the counter is chosen by it.
enum class SearchStatus { idle, loading, done, none, slow, error, tooLong };

// Sends one search request of the chat and gives the service's page; failures are
// ApiException.
using SearchFetch = std::function<QCoro::Task<SearchPageDto>(QString chatId, Json body)>;
// POST "/api/chats/<id>/search" through the HTTPS client.
SearchFetch searchFetchOf(std::shared_ptr<Api> api);

class ChatSearch : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMinPoints = 2;
  static constexpr int kMaxPoints = 100;
  static constexpr std::int64_t kDebounceMs = 300;

  ChatSearch(SearchFetch fetch, QString chatId, Clock& clock = SystemClock::instance(),
             QObject* parent = nullptr);
  ~ChatSearch() override;

  // Trimmed, every run of white space one space, lower case.
  static QString normalizedQuery(const QString& text);

  // The field's text changed.
  void setQuery(const QString& text);
  // -1 towards newer hits, +1 towards older ones.
  void move(int direction);
  // The page sets it while it loads older history to reach the current hit.
  void setJumping(bool jumping);
  // Ends the search: pending work stops and nothing notifies any more.
  void close();

  std::optional<SearchHit> current() const;
  bool atNewest() const { return hits_.empty() || cursor_ == 0; }
  bool atOldest() const;
  // The text beside the field.
  QString counter(const QLocale& locale) const;

  const QString& text() const { return text_; }
  const std::optional<QString>& query() const { return query_; }
  const std::vector<SearchHit>& hits() const { return hits_; }
  int cursor() const { return cursor_; }
  const std::optional<std::int64_t>& next() const { return next_; }
  SearchStatus status() const { return status_; }
  int jumpSerial() const { return jumpSerial_; }
  bool jumping() const { return jumping_; }
  bool loadingMore() const { return loadingMore_; }
  bool isClosed() const { return closed_; }

 signals:
  void changed();

 private:
  void notify();
  void cancel();
  void ask(std::optional<std::int64_t> before);
  QCoro::Task<void> askNow(std::optional<std::int64_t> before);
  void take(const SearchPageDto& page);
  void fail(const QString& error);

  SearchFetch fetch_;
  QString chatId_;
  Clock& clock_;
  QString text_;
  std::optional<QString> query_;
  std::vector<SearchHit> hits_;
  int cursor_ = 0;
  std::optional<std::int64_t> next_;
  SearchStatus status_ = SearchStatus::idle;
  int jumpSerial_ = 0;
  bool jumping_ = false;
  TimerHandle debounce_;
  int generation_ = 0;
  bool loadingMore_ = false;
  bool closed_ = false;
};

}  // namespace mirelvoss
