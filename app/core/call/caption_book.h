#pragma once
// The caption lines of one call, made from the agent's line messages: at most three on screen
// in arrival order, each updated in place as its message comes again (partial words, final
// words, the translation, for own lines the translation back). A line of the other person that
// is final but has no translation waits 9 s for one and is then shown as spoken. Dropped ids
// are remembered, so a late update does not bring a line back.
//
//   CaptionBook book;
//   book.apply(message, me, clock.nowMs());
//   if (book.lines() != shown) shown = book.lines();          // a new list on every change
//   if (std::optional<std::int64_t> at = book.due()) armTimer(*at - now);
//   book.tick(clock.nowMs());                                 // true when a wait ended
//
// Runs on the UI thread for every caption packet, so it keeps no more than a handful of lines.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/call/call_view.h"
#include "app/gen/live.h"
#include "base/ordered_set.h"

namespace mirelvoss {

class CaptionBook {
 public:
  using Lines = std::shared_ptr<const std::vector<CaptionLine>>;

  static constexpr std::int64_t kWaitMs = 9'000;
  static constexpr std::size_t kMaxLines = 3;
  static constexpr std::size_t kMaxForgotten = 64;

  // The newest line of the other person that has a translation.
  struct Newest {
    int order = -1;
    bool same = false;
  };

  CaptionBook();

  // One line message for the user `me` at `now` (ms since the epoch).
  void apply(const LiveDataLine& message, const std::string& me, std::int64_t now);
  // The earliest time at which a waiting line stops waiting; none when no line waits.
  std::optional<std::int64_t> due() const;
  // Marks the lines whose wait is over as untranslated; true when something changed.
  bool tick(std::int64_t now);
  void clear();

  // Never changed in place: a different pointer is a different list.
  const Lines& lines() const { return lines_; }
  const Newest& newest() const { return newest_; }
  // Ids of dropped lines, oldest first.
  std::vector<std::string> forgotten() const { return forgotten_.toVector(); }

 private:
  bool waits(const CaptionLine& line) const;
  bool waitOver(const CaptionLine& line, std::int64_t now) const;
  void trim(std::vector<CaptionLine>& lines, std::int64_t now);
  void forget(const std::string& id);

  Lines lines_;
  OrderedSet<std::string> forgotten_;
  std::unordered_map<std::string, std::int64_t> finalAt_;
  std::unordered_map<std::string, int> order_;
  int counter_ = 0;
  Newest newest_;
};

// True when both say the same words: compared in lower case with Unicode punctuation and
// symbols as spaces and white space collapsed; a text with no words is never the same.
bool sameWords(std::string_view a, std::string_view b);

// The lines the captions view shows: in "voice" mode without a note only own lines and those
// the translated voice does not speak (untranslated, or the same as spoken); else all.
std::vector<CaptionLine> shownLines(const std::vector<CaptionLine>& lines, std::string_view mode,
                                    std::optional<LiveNote> note);

}  // namespace mirelvoss
