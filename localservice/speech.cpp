#include "localservice/speech.h"

#include <mutex>

#include <espeak-ng/speak_lib.h>

#include "localservice/service_log.h"

namespace mirelvoss::localservice {

namespace {

int synthCallback(short* wav, int count, espeak_EVENT* events) {
  if (wav && count > 0 && events) {
    auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
    if (out) out->insert(out->end(), wav, wav + count);
  }
  return 0;  // go on
}

// The synthesiser's rate, or 0 when it could not be set up.
int speechReady() {
  static int rate = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    // Without DONT_EXIT a missing voice data folder would end the process.
    rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
      serviceLog(QStringLiteral("speech"), QStringLiteral("espeak-ng could not be set up"));
      rate = 0;
      return;
    }
    espeak_SetSynthCallback(&synthCallback);
  });
  return rate;
}

}  // namespace

std::vector<std::int16_t> synthesize(const std::string& text, const std::string& lang) {
  static std::mutex busy;  // the synthesiser is one global state
  std::lock_guard lock(busy);
  const int rate = speechReady();
  if (rate == 0 || text.empty()) return {};
  if (espeak_SetVoiceByName(lang.c_str()) != EE_OK) espeak_SetVoiceByName("en");
  std::vector<std::int16_t> samples;
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
               &samples);
  espeak_Synchronize();
  if (rate != kSpeechRate) {
    serviceLog(QStringLiteral("speech"), QStringLiteral("espeak-ng speaks at %1 Hz").arg(rate));
    return {};
  }
  return samples;
}

}  // namespace mirelvoss::localservice
