/*
 * Each line message becomes a new immutable snapshot of the caption list: apply copies the current
 * list, changes the copy and swaps the shared pointer, so a reader may keep an old list and detect
 * a change by pointer. First final times and arrival numbers live beside the list, keyed by line
 * id, until trim hands the id to forget. A final line without a translation leaves its waiting
 * state through apply or through tick, and due tells the caller when tick has work.
 */
#include "app/core/call/caption_book.h"

#include <algorithm>

#include <QChar>
#include <QString>

namespace mirelvoss {

namespace {

// One shared empty list serves construction and clear.
const CaptionBook::Lines& emptyLines() {
  static const CaptionBook::Lines empty = std::make_shared<const std::vector<CaptionLine>>();
  return empty;
}

bool blankForWords(char32_t c) {
  if (QChar::isSpace(c)) return true;
  switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
      return true;
    default:
      return false;
  }
}

// Lower case, punctuation and symbols as spaces, runs of space as one, trimmed.
std::u32string comparable(std::string_view text) {
  const QString lower =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
  std::u32string out;
  out.reserve(static_cast<std::size_t>(lower.size()));
  bool gap = false;
  const QChar* p = lower.constData();
  const QChar* end = p + lower.size();
  while (p < end) {
    char32_t c = p->unicode();
    // The category has to be looked up on the whole code point, so a surrogate pair is joined
    // before the test.
    if (p->isHighSurrogate() && p + 1 < end && p[1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(p[0], p[1]);
      ++p;
    }
    ++p;
    if (blankForWords(c)) {
      // A blank only notes a gap, and the space is written when another word character follows.
      // For " Hello,  World!" the leading blank is dropped because out is empty, the comma and two
      // spaces become one space before "w", and the "!" leaves nothing behind: "hello world".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool sameWords(std::string_view a, std::string_view b) {
  const std::u32string first = comparable(a);
  // Without the empty check, "..." and "!" would count as the same words, since both reduce to
  // nothing.
  return !first.empty() && first == comparable(b);
}

std::vector<CaptionLine> shownLines(const std::vector<CaptionLine>& lines, std::string_view mode,
                                    std::optional<LiveNote> note) {
  if (mode != "voice" || note) return lines;
  std::vector<CaptionLine> shown;
  for (const CaptionLine& line : lines) {
    // A line still waiting for its translation has none of these flags, so in voice mode it stays
    // hidden until its wait ends or a translation equal to the original comes.
    if (line.mine || line.untranslated || line.same) shown.push_back(line);
  }
  return shown;
}

CaptionBook::CaptionBook() : lines_(emptyLines()) {}

bool CaptionBook::waits(const CaptionLine& line) const {
  return !line.mine && line.final && line.translation.empty() && !line.untranslated;
}

// The wait ends exactly at the time due reports: final at 1000 means over from 10000 on, so a
// timer firing right then finds work. An id without a final time counts from now and is never
// over.
bool CaptionBook::waitOver(const CaptionLine& line, std::int64_t now) const {
  auto at = finalAt_.find(line.id);
  return now >= (at != finalAt_.end() ? at->second : now) + kWaitMs;
}

void CaptionBook::apply(const LiveDataLine& message, const std::string& me, std::int64_t now) {
  const LiveLine& in = message.line;
  if (forgotten_.contains(in.id)) return;
  const bool mine = in.speakerId == me;
  const std::string& translation = in.translation ? *in.translation : std::string();
  const bool translated = !translation.empty();
  bool untranslated = !mine && in.isFinal && !translated ? in.untranslated : false;
  const bool same =
      in.isFinal && translated && (in.lang == in.to || sameWords(translation, in.original));

  const std::vector<CaptionLine>& current = *lines_;
  auto existing = std::find_if(current.begin(), current.end(),
                               [&](const CaptionLine& line) { return line.id == in.id; });
  const bool found = existing != current.end();
  // A late partial update never undoes a final line.
  if (found && existing->final && !in.isFinal) return;
  // try_emplace keeps the first final time, so a final message repeated at 5000 does not extend a
  // wait that began at 1000.
  if (in.isFinal) finalAt_.try_emplace(in.id, now);
  // Given up once, it stays given up until a translation comes.
  if (found && existing->untranslated && in.isFinal && !translated) untranslated = true;

  CaptionLine line{
      in.id,      mine,         in.original, translation, mine && in.back ? *in.back : "",
      in.isFinal, untranslated, same};
  // This catches a final message that comes again after the wait ended but before tick ran.
  if (waits(line) && waitOver(line, now)) line.untranslated = true;

  auto [order, added] = order_.try_emplace(in.id, counter_);
  if (added) ++counter_;
  if (!mine && translated && order->second >= newest_.order) {
    newest_ = Newest{order->second, line.same};
  }

  if (!found) {
    auto next = std::make_shared<std::vector<CaptionLine>>();
    next->reserve(current.size() + 1);
    *next = current;
    next->push_back(std::move(line));
    trim(*next, now);
    lines_ = std::move(next);
    return;
  }
  // An identical repeat keeps the old pointer, so readers see no change.
  if (line == *existing) return;
  auto next = std::make_shared<std::vector<CaptionLine>>(current);
  (*next)[static_cast<std::size_t>(existing - current.begin())] = std::move(line);
  lines_ = std::move(next);
}

// Runs only when a line is added. With four lines of which the three older ones still wait,
// nothing is dropped and the list stays at four.
void CaptionBook::trim(std::vector<CaptionLine>& lines, std::int64_t now) {
  while (lines.size() > kMaxLines) {
    // The newest line is never trimmed; a line that still waits is kept until its wait ends.
    auto drop = std::find_if(lines.begin(), lines.end() - 1, [&](const CaptionLine& line) {
      return !waits(line) || waitOver(line, now);
    });
    if (drop == lines.end() - 1) return;
    // The id is read from the element, so forget has to come before the erase.
    forget(drop->id);
    lines.erase(drop);
  }
}

void CaptionBook::forget(const std::string& id) {
  forgotten_.insert(id);
  while (forgotten_.size() > kMaxForgotten) forgotten_.erase(forgotten_.front());
  finalAt_.erase(id);
  order_.erase(id);
}

std::optional<std::int64_t> CaptionBook::due() const {
  std::optional<std::int64_t> earliest;
  for (const CaptionLine& line : *lines_) {
    if (!waits(line)) continue;
    auto at = finalAt_.find(line.id);
    if (at == finalAt_.end()) continue;
    const std::int64_t end = at->second + kWaitMs;
    // Lines can become final in another order than they arrived, so all waiting lines are
    // compared.
    if (!earliest || end < *earliest) earliest = end;
  }
  return earliest;
}

bool CaptionBook::tick(std::int64_t now) {
  const std::vector<CaptionLine>& current = *lines_;
  auto over = [&](const CaptionLine& line) { return waits(line) && waitOver(line, now); };
  if (std::none_of(current.begin(), current.end(), over)) return false;
  auto next = std::make_shared<std::vector<CaptionLine>>(current);
  for (CaptionLine& line : *next) {
    if (over(line)) line.untranslated = true;
  }
  lines_ = std::move(next);
  return true;
}

void CaptionBook::clear() {
  if (!lines_->empty()) lines_ = emptyLines();
  forgotten_ = {};
  finalAt_.clear();
  order_.clear();
  counter_ = 0;
  newest_ = Newest{};
}

}  // namespace mirelvoss
