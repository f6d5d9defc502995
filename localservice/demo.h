#pragma once
// Demo data for trying the application on one machine: an account to sign in with and two
// people played by the scripted peer, each with a chat that has a first message; the first
// of them also sends a photo, a video, a GIF, a sticker, a file, a voice message and a
// view-once photo. The demo account's invite link is logged, so that a second person can sign
// up; seeding a state that already has the demo account changes nothing else.

namespace mirelvoss::localservice {

class Service;

inline constexpr const char* kDemoEmail = "demo@mirelvoss.test";

void seedDemo(Service& service);

}  // namespace mirelvoss::localservice
