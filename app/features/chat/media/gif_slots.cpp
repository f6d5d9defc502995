/*
 * Keeps the set of GIFs that hold a play place; give erases before it emits freed, so a listener
 * can take the place inside the signal.
 */
#include "app/features/chat/media/gif_slots.h"

namespace mirelvoss {

GifSlots& GifSlots::instance() {
  static GifSlots places;
  return places;
}

bool GifSlots::take(std::uint64_t gif) {
  if (playing_.contains(gif)) return true;
  if (playing() >= kMost) return false;
  playing_.insert(gif);
  return true;
}

void GifSlots::give(std::uint64_t gif) {
  if (playing_.erase(gif) == 0) return;
  ++freed_;
  emit freed();
}

}  // namespace mirelvoss

#include "moc_gif_slots.cpp"
