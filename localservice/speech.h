#pragma once
// The agent's stand-in voice: text spoken by espeak-ng in a language's voice, as mono 16-bit
// samples at kSpeechRate. Synthesis runs on the calling thread; the synthesiser is set up once.
//
//   std::vector<std::int16_t> samples = synthesize("Hallo, hörst du mich?", "de");

#include <cstdint>
#include <string>
#include <vector>

namespace mirelvoss::localservice {

inline constexpr int kSpeechRate = 22'050;

// Empty when the synthesiser is missing or has nothing to say; an unknown language is spoken
// in English.
std::vector<std::int16_t> synthesize(const std::string& text, const std::string& lang);

}  // namespace mirelvoss::localservice
