/*
 * Packs a start's arguments into one message of NUL-terminated pieces, unpacks such a message
 * strictly, and reduces an argument list to links and a wish to come to the front. encodeHandOver
 * and decodeHandOver share the size limit and the terminator, so they must change together.
 */
#include "host/common/hand_over.h"

#include "host/common/instance.h"
#include "host/common/text.h"

namespace mirelvoss::host {

namespace {
constexpr std::u16string_view kSchemePrefix = u"mirelvoss:";
}  // namespace

bool isSchemeLink(std::u16string_view argument) {
  return argument.size() >= kSchemePrefix.size() &&
         equalsIgnoringCase(argument.substr(0, kSchemePrefix.size()), kSchemePrefix);
}

HandOver readHandOver(const std::vector<std::u16string>& arguments) {
  HandOver handOver;
  for (const auto& argument : arguments) {
    if (isSchemeLink(argument)) handOver.links.push_back(utf16ToUtf8(argument));
  }
  handOver.bringToFront = !startsHidden(arguments);
  return handOver;
}

std::optional<std::string> encodeHandOver(const std::vector<std::u16string>& arguments) {
  std::string message;
  for (const auto& argument : arguments) {
    message += utf16ToUtf8(argument);
    message.push_back('\0');
    // The terminators count towards the limit, and checking after each argument stops the message
    // growing once it is too long.
    if (message.size() > kMaxHandOverBytes) return std::nullopt;
  }
  return message;
}

std::optional<std::vector<std::u16string>> decodeHandOver(std::string_view message) {
  if (message.size() > kMaxHandOverBytes) return std::nullopt;
  // With a NUL at the end, the find below succeeds for each piece. An empty message passes and
  // decodes to no arguments.
  if (!message.empty() && message.back() != '\0') return std::nullopt;
  std::vector<std::u16string> arguments;
  std::size_t start = 0;
  while (start < message.size()) {
    const std::size_t end = message.find('\0', start);
    const std::string_view piece = message.substr(start, end - start);
    std::u16string argument = utf8ToUtf16(piece);
    // The conversion returns empty text for invalid UTF-8, so only an empty piece may yield an
    // empty argument.
    if (argument.empty() && !piece.empty()) return std::nullopt;
    arguments.push_back(std::move(argument));
    start = end + 1;
  }
  return arguments;
}

}  // namespace mirelvoss::host
