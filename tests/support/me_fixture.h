#pragma once
// A complete account object as GET /api/me answers it, for tests of the session and its
// users. Change members on the returned value for other cases.
//
//   Json me = test::meJson("u1");                       // onboarded, access ok: Ready
//   me["consent"]["required"] = Json::array({"terms"});  // Gate(consent)

#include <string>

#include "app/gen/wire.h"

namespace mirelvoss::test {

inline Json meJson(const std::string& id, bool onboarded = true) {
  return Json::parse(R"({
    "id": ")" + id + R"(", "username": "user_)" +
                     id + R"(", "displayName": "User )" + id + R"(",
    "uiLang": "en", "readLang": "en", "showSeen": true, "showOnline": true, "lockPreview": false,
    "bio": "", "avatar": {"mediaId": "m1", "url": "https://cdn/m/a?sig=1",
                          "thumbUrl": "https://cdn/m/t?sig=1", "expiresAt": "2030-01-01T00:00:00Z"},
    "avatarProcessingId": null,
    "appearance": {"theme": "night", "accent": "blue", "appAccent": "blue", "textSize": 16,
                   "bubbleRadius": 12, "motion": null, "bigEmoji": true, "haptics": true},
    "voice": {"gender": "f", "age": "adult", "tone": "warm", "esAccent": "es", "ptAccent": "br"},
    "callPrefs": {"mode": "both", "selfView": "both"},
    "consent": {"required": [], "notice": [], "ai": true, "sensitiveSince": null},
    "seen": {"aiVoice": false, "giphy": false},
    "access": {"kind": "ok"},
    "ageVerified": true, "ageVerifiedAt": null, "ageCheck": "none",
    "onboarded": )" + std::string(onboarded ? "true" : "false") +
                     R"(
  })");
}

}  // namespace mirelvoss::test
