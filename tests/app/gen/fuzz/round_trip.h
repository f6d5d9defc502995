#pragma once
// The property both event fuzzers check, also run over the seed corpus by the unit tests:
// text -> decode -> read -> write -> encode -> decode -> read again. A text that does not decode
// or read is fine (it must only fail cleanly); one that reads must read again after writing,
// to the same JSON, with "type" first unless it is the family's unknown member.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/gen/json_text.h"

namespace mirelvoss::fuzz {

struct RoundTrip {
  bool read = false;    // the text decoded and read as an event
  std::string problem;  // empty unless the property failed
};

template <class Family, class Unknown>
RoundTrip roundTrip(std::string_view text) {
  RoundTrip out;
  Json written;
  try {
    written = Family::fromJson(decodeJson(text)).toJson();
  } catch (const json::FormatError&) {
    return out;
  }
  out.read = true;
  try {
    Family again = Family::fromJson(decodeJson(written.dump()));
    if (again.toJson() != written) out.problem = "second read differs: " + again.toJson().dump();
    bool unknown = again.template is<Unknown>();
    if (!unknown && (!written.is_object() || written.empty() || written.begin().key() != "type"))
      out.problem = "written without \"type\" first: " + written.dump();
  } catch (const json::FormatError& e) {
    out.problem = std::string("written event does not read: ") + e.what();
  }
  return out;
}

// One libFuzzer input: a failed property aborts with the reason.
template <class Family, class Unknown>
int fuzzOne(const unsigned char* data, std::size_t size) {
  auto result =
      roundTrip<Family, Unknown>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.problem.empty()) {
    std::fprintf(stderr, "%s\n", result.problem.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace mirelvoss::fuzz
