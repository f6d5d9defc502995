/*
 * Looks up a key in a channel call's argument map, checks the kind of the value found and converts
 * it, or returns the reader's default when the kind does not fit.
 */
#include "host/common/channel_args.h"

#include "host/common/text.h"

namespace mirelvoss::host {

bool readFlagArg(const engine::Value& map, const std::string& key, bool fallback) {
  const engine::Value& value = map[key];
  return value.isBool() ? value.asBool() : fallback;
}

std::u16string readTextArg(const engine::Value& map, const std::string& key) {
  const engine::Value& value = map[key];
  return value.isString() ? utf8ToUtf16(value.asString()) : std::u16string();
}

CaptionRect readRectArg(const engine::Value& map, const std::string& key) {
  const engine::Value& value = map[key];
  if (!value.isList() || value.asList().size() != 4) return {};
  const auto& list = value.asList();
  for (const auto& element : list) {
    // A single integer discards the whole rectangle. The all-zero one returned contains no point,
    // so its button cannot be hit.
    if (!element.isDouble()) return {};
  }
  return CaptionRect{list[0].asDouble(), list[1].asDouble(), list[2].asDouble(),
                     list[3].asDouble()};
}

double readHeightArg(const engine::Value& map) {
  const engine::Value& value = map["height"];
  if (value.isDouble()) return value.asDouble();
  // Unlike the rectangles, the height accepts a whole number, so 40 reads as 40.0.
  if (value.isInt32()) return static_cast<double>(value.asInt32());
  return kDefaultTitleBarHeight;
}

}  // namespace mirelvoss::host
