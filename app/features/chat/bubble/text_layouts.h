#pragma once
// Paragraphs of bubble text laid out once and kept. A laid-out paragraph depends only on its
// text, its underlined ranges, its font, line height, direction and alignment, and the width:
// rows that show the same text at the same width share one layout, and a chat opened again
// finds the layouts its rows had, so only what changed is laid out anew (an edited text or a
// new width is another key). The cache is bounded by entries and by the characters it holds
// and forgets the least recently used first; a layout in use stays alive with its users.
//
//   TextShape shape{.font = font, .lineHeight = 1.3, .direction = Qt::LeftToRight};
//   std::shared_ptr<const LaidText> laid = TextLayouts::shared().get(text, shape, 280);
//   laid->layout->draw(&painter, QPointF(0, 0));

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QFont>
#include <QString>
#include <QTextLayout>

namespace mirelvoss {

// How a paragraph is laid out, besides its text and width.
struct TextShape {
  QFont font;
  double lineHeight = 1.3;  // a multiple of the font's pixel size
  Qt::LayoutDirection direction = Qt::LeftToRight;
  Qt::Alignment alignment = Qt::AlignLeft;  // visual: the start of a right-to-left text is right
  std::vector<std::pair<int, int>> underlined;  // start and length, in the text

  friend bool operator==(const TextShape&, const TextShape&) = default;
};

// One paragraph laid out at a width.
struct LaidText {
  int width = 0;
  double height = 0;
  double naturalWidth = 0;  // of the widest line
  std::unique_ptr<QTextLayout> layout;
  std::vector<std::pair<double, double>> rows;  // top and height of each line
};

// Lays the text out at the width; the text breaks only at line separators (U+2028).
std::shared_ptr<const LaidText> layOutText(const QString& text, const TextShape& shape, int width);

class TextLayouts {
 public:
  static constexpr std::size_t kMaxEntries = 600;
  // Characters of the texts held: a layout takes some tens of bytes for each.
  static constexpr qsizetype kMaxUnits = 96 * 1024;

  // The cache of the GUI thread.
  static TextLayouts& shared();

  // The text laid out at the width: the kept layout, or a new one, kept. textHash may be given
  // when the caller keeps it (qHash of the text); 0 computes it.
  std::shared_ptr<const LaidText> get(const QString& text, const TextShape& shape, int width,
                                      std::size_t textHash = 0);
  // The kept layout, if there is one; nothing is laid out.
  std::shared_ptr<const LaidText> find(const QString& text, const TextShape& shape, int width,
                                       std::size_t textHash = 0);
  // The width of the text's widest line when nothing wraps it; kept without its layout.
  double naturalWidth(const QString& text, const TextShape& shape, std::size_t textHash = 0);
  void clear();

  std::size_t size() const { return entries_.size(); }
  qsizetype units() const { return units_; }
  std::int64_t made() const { return made_; }

 private:
  struct Key {
    QString text;
    std::size_t textHash = 0;
    TextShape shape;
    int width = 0;
    friend bool operator==(const Key& a, const Key& b) {
      return a.textHash == b.textHash && a.width == b.width && a.shape == b.shape &&
             a.text == b.text;
    }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    Key key;
    std::shared_ptr<const LaidText> laid;
  };
  using Order = std::list<Entry>;

  static Key keyOf(const QString& text, const TextShape& shape, int width, std::size_t textHash);
  static qsizetype unitsOf(const Entry& entry);
  std::shared_ptr<const LaidText> lookUp(const Key& key);
  void keep(Key key, std::shared_ptr<const LaidText> laid);
  void trim();

  Order order_;  // most recently used first
  std::unordered_map<Key, Order::iterator, KeyHash> entries_;
  qsizetype units_ = 0;
  std::int64_t made_ = 0;
};

}  // namespace mirelvoss
