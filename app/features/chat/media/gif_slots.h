#pragma once
// The play places of looping GIFs, shared by the whole application: at most three GIFs hold a
// video player at once. Giving a place back raises the freed count, and every GIF on screen
// looks again in the order it first registered, so the first one that still wants to play
// takes the place.
//
//   const int id = GifSlots::instance().enrol();          // registration order
//   connect(&GifSlots::instance(), &GifSlots::freed, this, [this] { update(); });
//   if (GifSlots::instance().take(id)) start();
//   GifSlots::instance().give(id);                         // stopped, failed or gone

#include <cstdint>
#include <set>

#include <QObject>

namespace mirelvoss {

class GifSlots : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMost = 3;

  static GifSlots& instance();

  // A new GIF's identity; never reused.
  std::uint64_t enrol() { return ++enrolled_; }
  // Granted at once when the GIF already holds a place, refused when all are held.
  bool take(std::uint64_t gif);
  // Gives the GIF's place back, if it holds one; then raises the freed count.
  void give(std::uint64_t gif);
  bool holds(std::uint64_t gif) const { return playing_.contains(gif); }
  int playing() const { return static_cast<int>(playing_.size()); }
  int freedCount() const { return freed_; }

 signals:
  // A place was given back.
  void freed();

 private:
  std::set<std::uint64_t> playing_;
  std::uint64_t enrolled_ = 0;
  int freed_ = 0;
};

}  // namespace mirelvoss
