// libFuzzer target: client events as the outbox stores and reads them back.
#include <cstdio>
#include <cstdlib>

#include "app/gen/protocol.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace mirelvoss;
  auto result = fuzz::roundTrip<ClientEvent, ClientUnknown>(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.problem.empty()) {
    std::fprintf(stderr, "%s\n", result.problem.c_str());
    std::abort();
  }
  return 0;
}
