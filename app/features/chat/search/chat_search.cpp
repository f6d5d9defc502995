#include "app/features/chat/search/chat_search.h"

#include <QPointer>
#include <QRegularExpression>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "base/async.h"
#include "base/router/location.h"

namespace mirelvoss {
namespace {

// A coroutine of its own, not a capturing lambda: its frame keeps the client while the
// request runs, whatever happens to the search.
QCoro::Task<SearchPageDto> postSearch(std::shared_ptr<Api> api, QString chatId, Json body) {
  co_return co_await api->send<SearchPageDto>(
      QStringLiteral("POST"),
      QStringLiteral("/api/chats/") + encodePathComponent(chatId) + QStringLiteral("/search"),
      std::move(body), readRecord<SearchPageDto>);
}

}  // namespace

SearchFetch searchFetchOf(std::shared_ptr<Api> api) {
  return [api = std::move(api)](QString chatId, Json body) {
    return postSearch(api, std::move(chatId), std::move(body));
  };
}

ChatSearch::ChatSearch(SearchFetch fetch, QString chatId, Clock& clock, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)), chatId_(std::move(chatId)), clock_(clock) {}

ChatSearch::~ChatSearch() = default;

QString ChatSearch::normalizedQuery(const QString& text) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  QString out = text.trimmed();
  out.replace(spaces, QStringLiteral(" "));
  return out.toLower();
}

void ChatSearch::notify() {
  if (!closed_) emit changed();
}

void ChatSearch::cancel() {
  debounce_ = {};
  ++generation_;
  loadingMore_ = false;
}

void ChatSearch::setQuery(const QString& text) {
  if (closed_) return;
  text_ = text;
  const QString normal = normalizedQuery(text);
  const qsizetype points = normal.toUcs4().size();
  const bool valid = points >= kMinPoints && points <= kMaxPoints;
  if (valid && query_ == normal && status_ != SearchStatus::error &&
      status_ != SearchStatus::slow) {
    // The same query: the request still to come sends the latest text.
    notify();
    return;
  }
  cancel();
  query_ = valid ? std::optional<QString>(normal) : std::nullopt;
  hits_.clear();
  cursor_ = 0;
  next_.reset();
  status_ = valid                 ? SearchStatus::loading
            : points > kMaxPoints ? SearchStatus::tooLong
                                  : SearchStatus::idle;
  notify();
  if (valid) {
    debounce_ = clock_.singleShot(kDebounceMs, [this] { ask(std::nullopt); });
  }
}

void ChatSearch::ask(std::optional<std::int64_t> before) {
  debounce_ = {};
  detached(askNow(before),
           [](const QString& error) { appLog(logarea::kScreen, "search failed: " + error); });
}

QCoro::Task<void> ChatSearch::askNow(std::optional<std::int64_t> before) {
  if (!query_ || closed_) co_return;
  const int generation = ++generation_;
  const QString query = *query_;
  if (status_ != SearchStatus::loading) {
    status_ = SearchStatus::loading;
    notify();
  }
  Json body = Json::object();
  body["q"] = text_.toStdString();
  if (before) body["before"] = *before;
  QPointer<ChatSearch> self(this);
  const SearchFetch fetch = fetch_;
  std::optional<SearchPageDto> page;
  QString error;
  // Named outside the co_await: g++ 12 destroys temporaries there twice.
  QCoro::Task<SearchPageDto> request = fetch(chatId_, std::move(body));
  try {
    page = co_await request;
  } catch (const ApiException& e) {
    error = e.error();
  }
  if (!self || closed_ || generation != generation_ || query_ != query) co_return;
  if (page) {
    take(*page);
  } else {
    fail(error);
  }
}

void ChatSearch::fail(const QString& error) {
  loadingMore_ = false;
  if (error == QLatin1String("rate_limited")) {
    status_ = SearchStatus::slow;
  } else if (error == QLatin1String("query_short")) {
    status_ = SearchStatus::idle;
  } else if (error == QLatin1String("query_long")) {
    status_ = SearchStatus::tooLong;
  } else {
    status_ = SearchStatus::error;
  }
  notify();
}

void ChatSearch::take(const SearchPageDto& page) {
  const std::size_t before = hits_.size();
  if (page.hits.empty() && page.next && (before == 0 || loadingMore_)) {
    // A stretch without hits: go on to the next page at once.
    next_ = page.next;
    notify();
    if (!closed_) ask(page.next);
    return;
  }
  hits_.insert(hits_.end(), page.hits.begin(), page.hits.end());
  next_ = page.next;
  status_ = hits_.empty() ? SearchStatus::none : SearchStatus::done;
  if (before == 0 && !hits_.empty()) {
    cursor_ = 0;
    ++jumpSerial_;
  } else if (loadingMore_ && hits_.size() > before) {
    cursor_ = int(before);
    ++jumpSerial_;
  }
  loadingMore_ = false;
  notify();
}

void ChatSearch::move(int direction) {
  if (closed_ || hits_.empty()) return;
  if (direction < 0) {
    if (cursor_ > 0) {
      --cursor_;
      ++jumpSerial_;
      notify();
    }
    return;
  }
  if (cursor_ < int(hits_.size()) - 1) {
    ++cursor_;
    ++jumpSerial_;
    notify();
    return;
  }
  if (next_ && !loadingMore_ && !debounce_.isActive() && status_ != SearchStatus::loading) {
    loadingMore_ = true;
    ask(next_);
  }
}

void ChatSearch::setJumping(bool jumping) {
  if (closed_ || jumping_ == jumping) return;
  jumping_ = jumping;
  notify();
}

void ChatSearch::close() {
  if (closed_) return;
  closed_ = true;
  cancel();
}

std::optional<SearchHit> ChatSearch::current() const {
  if (cursor_ < 0 || cursor_ >= int(hits_.size())) return std::nullopt;
  return hits_[std::size_t(cursor_)];
}

bool ChatSearch::atOldest() const {
  return hits_.empty() || (cursor_ == int(hits_.size()) - 1 && !next_);
}

QString ChatSearch::counter(const QLocale& locale) const {
  if (jumping_) return t(locale, "search.loading");
  switch (status_) {
    case SearchStatus::idle:
      return {};
    case SearchStatus::loading:
      return t(locale, "search.loading");
    case SearchStatus::done: {
      const TextVars vars{{"n", cursor_ + 1}, {"total", int(hits_.size())}};
      return next_ ? t(locale, "search.countMore", vars) : t(locale, "search.count", vars);
    }
    case SearchStatus::none:
      return t(locale, "search.none");
    case SearchStatus::slow:
      return t(locale, "search.slow");
    case SearchStatus::error:
      return t(locale, "error.generic");
    case SearchStatus::tooLong:
      return t(locale, "search.long");
  }
  return {};
}

}  // namespace mirelvoss

#include "moc_chat_search.cpp"
