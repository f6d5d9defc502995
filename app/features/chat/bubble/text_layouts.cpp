/*
 * Lays paragraphs out with QTextLayout and keeps the results in a least-recently-used cache. get()
 * and naturalWidth() build a key and look it up; on a miss they lay the text out and hand the
 * result to keep(), which trims the cache. Entries live in a list, newest first, and a hash map
 * leads from each key to its list node. The two have to change together, and units_ has to stay
 * the sum of unitsOf() over the list.
 */
#include "app/features/chat/bubble/text_layouts.h"

#include <algorithm>
#include <bit>

#include <QFontInfo>
#include <QHash>
#include <QTextOption>

namespace mirelvoss {
namespace {

// Breaking at word boundaries, Qt scans a word that does not fit a line to its end for every
// line it fills, so a run without spaces costs the square of its length. Longer runs than
// this make the paragraph break anywhere, which costs its length.
constexpr qsizetype kLongestWord = 1024;

// A run of 1024 still passes; the next character makes it long. It counts UTF-16 units, so an
// emoji outside the basic plane counts as two.
bool hasLongWord(const QString& text) {
  qsizetype run = 0;
  for (QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > kLongestWord) return true;
  }
  return false;
}

void mix(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::shared_ptr<const LaidText> layOutText(const QString& text, const TextShape& shape, int width) {
  auto laid = std::make_shared<LaidText>();
  laid->layout = std::make_unique<QTextLayout>(text, shape.font);
  QTextOption option;
  option.setWrapMode(hasLongWord(text) ? QTextOption::WrapAnywhere
                                        : QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(shape.direction);
  option.setAlignment(shape.alignment);
  laid->layout->setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  for (const auto& [start, length] : shape.underlined) {
    // Expects the ranges ordered by start: the first one at or past the end drops those after it
    // too.
    if (start >= text.size()) break;
    QTextLayout::FormatRange range;
    range.start = start;
    // Cut at the end of the text: start 8 and length 5 in a text of 10 leaves 2.
    range.length = std::min(length, int(text.size()) - start);
    range.format.setFontUnderline(true);
    formats.push_back(range);
  }
  laid->layout->setFormats(formats);

  // QFontInfo gives the size in pixels also for a font set in points, where QFont::pixelSize()
  // returns -1.
  const double pixels = QFontInfo(shape.font).pixelSize();
  double y = 0;
  laid->layout->beginLayout();
  for (QTextLine line = laid->layout->createLine(); line.isValid();
       line = laid->layout->createLine()) {
    line.setLineWidth(width);
    const double slot = std::max(pixels * shape.lineHeight, line.height());
    line.setPosition(QPointF(0, y + (slot - line.height()) / 2));
    laid->rows.emplace_back(y, slot);
    laid->naturalWidth = std::max(laid->naturalWidth, line.naturalTextWidth());
    y += slot;
  }
  laid->layout->endLayout();
  laid->height = y;
  laid->width = width;
  return laid;
}

TextLayouts& TextLayouts::shared() {
  static TextLayouts cache;
  return cache;
}

std::size_t TextLayouts::KeyHash::operator()(const Key& key) const {
  std::size_t seed = key.textHash;
  mix(seed, std::size_t(key.width));
  mix(seed, qHash(key.shape.font));
  mix(seed, std::bit_cast<std::uint64_t>(key.shape.lineHeight));
  mix(seed, std::size_t(key.shape.direction) * 31 + std::size_t(key.shape.alignment.toInt()));
  for (const auto& [start, length] : key.shape.underlined) {
    mix(seed, (std::size_t(start) << 32) ^ std::size_t(length));
  }
  return seed;
}

TextLayouts::Key TextLayouts::keyOf(const QString& text, const TextShape& shape, int width,
                                    std::size_t textHash) {
  // 0 means "not given". A hash that is given has to equal qHash(text): key equality compares it
  // too, so another value would miss the kept entry and store the same text twice.
  return Key{text, textHash != 0 ? textHash : qHash(text), shape, width};
}

// A layout holds its text's glyphs; a width measured alone holds nothing of the kind.
qsizetype TextLayouts::unitsOf(const Entry& entry) {
  // The added 1 gives an empty text a cost as well: five characters count 6.
  return entry.laid->layout ? entry.key.text.size() + 1 : 1;
}

std::shared_ptr<const LaidText> TextLayouts::lookUp(const Key& key) {
  auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  // splice relinks the node without copying it, so the iterators held in the map stay valid.
  order_.splice(order_.begin(), order_, found->second);
  return found->second->laid;
}

// Call only after a failed lookUp: emplace leaves an existing key as it is, and the list would
// then hold a node the map does not lead to. The key is stored twice because trim() starts from
// the list and needs it to find the map entry.
void TextLayouts::keep(Key key, std::shared_ptr<const LaidText> laid) {
  ++made_;
  order_.push_front(Entry{key, std::move(laid)});
  entries_.emplace(std::move(key), order_.begin());
  units_ += unitsOf(order_.front());
  trim();
}

std::shared_ptr<const LaidText> TextLayouts::find(const QString& text, const TextShape& shape,
                                                  int width, std::size_t textHash) {
  return lookUp(keyOf(text, shape, width, textHash));
}

std::shared_ptr<const LaidText> TextLayouts::get(const QString& text, const TextShape& shape,
                                                 int width, std::size_t textHash) {
  Key key = keyOf(text, shape, width, textHash);
  if (std::shared_ptr<const LaidText> kept = lookUp(key)) return kept;
  std::shared_ptr<const LaidText> laid = layOutText(text, shape, width);
  keep(std::move(key), laid);
  return laid;
}

double TextLayouts::naturalWidth(const QString& text, const TextShape& shape,
                                 std::size_t textHash) {
  // Widths are never negative: this one stands for "unbounded".
  Key key = keyOf(text, shape, -1, textHash);
  if (std::shared_ptr<const LaidText> kept = lookUp(key)) return kept->naturalWidth;
  constexpr int kUnbounded = 1 << 22;
  auto measured = std::make_shared<LaidText>();
  // Only the number is taken over; the layout with its glyphs is freed at the end of this
  // statement. The kept entry has a null layout, so get() must not be called with a width of -1.
  measured->naturalWidth = layOutText(text, shape, kUnbounded)->naturalWidth;
  keep(std::move(key), measured);
  return measured->naturalWidth;
}

void TextLayouts::trim() {
  // The newest entry stays, however big: its row is about to draw it.
  while (order_.size() > 1 && (order_.size() > kMaxEntries || units_ > kMaxUnits)) {
    const Entry& last = order_.back();
    // The order matters: last refers into the list node, so its units and its key are used before
    // pop_back destroys it.
    units_ -= unitsOf(last);
    entries_.erase(last.key);
    order_.pop_back();
  }
}

// made_ is left alone, so it goes on counting what was made across a clear.
void TextLayouts::clear() {
  entries_.clear();
  order_.clear();
  units_ = 0;
}

}  // namespace mirelvoss
