// libFuzzer target: the JSON decoder against the library's parser, on any text, and the
// member texts it keeps against the encoder, and a list handed over as texts against the
// list decoded.
#include <cstdio>
#include <cstdlib>

#include "library_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string problem = mirelvoss::fuzz::disagreement(text);
  if (problem.empty()) problem = mirelvoss::fuzz::memberTextProblem(text);
  if (problem.empty()) problem = mirelvoss::fuzz::listTextProblem(text);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
