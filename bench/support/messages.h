#pragma once
// Messages as the benchmarks feed them to the store: the size the service sends.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/gen/wire.h"

namespace mirelvoss::bench {

// `size` bytes of words of two to ten letters, drawn from a fixed sequence that starts at
// `seed`, so that no two stretches repeat.
inline std::string wordsOf(std::size_t size, std::uint32_t seed) {
  std::string text;
  text.reserve(size);
  std::uint32_t state = seed;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  while (text.size() < size) {
    const std::uint32_t letters = 2 + next() % 9;
    for (std::uint32_t i = 0; i < letters; ++i) text += char('a' + next() % 26);
    text += ' ';
  }
  text.resize(size);
  return text;
}

// A translated text with the text as written, its revision its seq.
inline Json serviceMessage(const std::string& id, const std::string& chatId, std::int64_t seq,
                           const std::string& sender) {
  return Json{{"id", id},
              {"seq", seq},
              {"rev", seq},
              {"chatId", chatId},
              {"senderId", sender},
              {"kind", "text"},
              {"body", std::string(180, 'b')},
              {"media", nullptr},
              {"original", std::string(160, 't')},
              {"translationStatus", "done"},
              {"replyTo", nullptr},
              {"editedAt", nullptr},
              {"createdAt", "2024-01-01T00:00:00.000Z"},
              {"status", "delivered"},
              {"reaction", Json{{"mine", nullptr}, {"theirs", nullptr}}}};
}

}  // namespace mirelvoss::bench
