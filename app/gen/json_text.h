#pragma once
// Decoding JSON text that comes from outside (socket frames, HTTPS bodies, stored rows).

#include <string>
#include <string_view>
#include <vector>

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

// As decodeJson, and the text of one member of the outermost object as it stands in `text`
// when that is exactly what encodeJson writes for the member's value (compact, no floating
// number, no repeated key, escapes in the encoder's form), so that it can be stored as it
// came; otherwise, or when the member is absent, memberText is left empty.
//   std::string_view message;
//   Json frame = decodeJson(text, "message", &message);
Json decodeJson(std::string_view text, std::string_view member, std::string_view* memberText);

// As decodeJson, except that the items of the list that is the member `list` of the outermost
// object are checked as JSON but not built: each is null in the value, and `items` holds the
// text of each as it stands, in order. A reader that has seen an item's text before need not
// decode it again.
//   std::vector<std::string_view> chats;
//   Json answer = decodeJson(text, "chats", &chats);
Json decodeJson(std::string_view text, std::string_view list, std::vector<std::string_view>* items);

// The value as compact JSON text, with any invalid UTF-8 in its strings replaced rather than
// failing: for text that is stored or sent.
std::string encodeJson(const Json& value);

}  // namespace mirelvoss
