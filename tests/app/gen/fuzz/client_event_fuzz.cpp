// libFuzzer target: client events as the outbox stores and reads them back.
#include "app/gen/protocol.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  return mirelvoss::fuzz::fuzzOne<mirelvoss::ClientEvent, mirelvoss::ClientUnknown>(data, size);
}
