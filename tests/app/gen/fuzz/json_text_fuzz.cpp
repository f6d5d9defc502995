// libFuzzer target: the JSON decoder against the library's parser, on any text.
#include <cstdio>
#include <cstdlib>

#include "library_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string problem =
      mirelvoss::fuzz::disagreement(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
