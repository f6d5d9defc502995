#pragma once
// The host's readers of channel arguments. A wrong kind never fails a call: each reader
// falls back to its default.

#include <string>

#include "engine/core/value.h"
#include "host/common/caption.h"

namespace mirelvoss::host {

// The key's value when it is a flag; otherwise the default.
bool readFlagArg(const engine::Value& map, const std::string& key, bool fallback = false);
// The key's string converted strictly to UTF-16; otherwise (absent, other kind, invalid
// UTF-8) the empty text.
std::u16string readTextArg(const engine::Value& map, const std::string& key);
// A list of exactly four doubles (left, top, right, bottom); otherwise all zero. Integers do
// not count.
CaptionRect readRectArg(const engine::Value& map, const std::string& key);
// "height" as a double, or a 32-bit integer as a double; otherwise 32.
double readHeightArg(const engine::Value& map);

}  // namespace mirelvoss::host
