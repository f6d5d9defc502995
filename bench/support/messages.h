#pragma once
// Messages as the benchmarks feed them to the store: the size the service sends.

#include <cstdint>
#include <string>

#include "app/gen/wire.h"

namespace mirelvoss::bench {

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
