#pragma once
// The stand-in for the translation service: deterministic, local, and visibly not a real
// translation. A text "into" a language is the text behind that language's marker, so
// "Hallo" into English reads "[en] Hallo"; a back-translation is marked "[back:de]". The
// marker is what tells a reader that no translation service was asked.

#include <string>
#include <string_view>

namespace mirelvoss::localservice {

// The languages the service reads and writes, as the application offers them.
bool isLanguage(std::string_view code);
// The language of a locale tag such as "de-AT" or "pt_BR"; "en" for one the service lacks.
std::string languageOfTag(std::string_view tag);

std::string translated(std::string_view text, std::string_view language);
std::string backTranslated(std::string_view text, std::string_view language);

}  // namespace mirelvoss::localservice
