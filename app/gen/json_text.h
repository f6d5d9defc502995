#pragma once
// Decoding JSON text that comes from outside (socket frames, HTTPS bodies, stored rows).

#include <string>
#include <string_view>

#include "app/gen/wire.h"

namespace mirelvoss {

// No record nests anywhere near this deep. The limit keeps hostile text from building a value
// whose copy, comparison or encoding would recurse past the stack.
inline constexpr int kMaxJsonDepth = 128;

// The value of one JSON text. Fails with json::FormatError when the text is not JSON as
// RFC 8259 has it (strict UTF-8, no raw control characters or lone surrogates, no number
// beyond a double; "JSON: <what> at byte <n>") or nests lists and objects deeper than
// kMaxJsonDepth. A whole number reads as unsigned, or as signed with a minus; an object's
// repeated key keeps its first place and its last value.
Json decodeJson(std::string_view text);

// The value as compact JSON text, with any invalid UTF-8 in its strings replaced rather than
// failing: for text that is stored or sent.
std::string encodeJson(const Json& value);

}  // namespace mirelvoss
