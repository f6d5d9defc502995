// libFuzzer target: server-event frames as the socket receives them.
#include "app/gen/protocol.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  return mirelvoss::fuzz::fuzzOne<mirelvoss::ServerEvent, mirelvoss::ServerUnknown>(data, size);
}
