/*
 * Checks language codes against a fixed list of ten, reduces locale tags to such a code, and marks
 * texts with a language instead of translating them.
 */
#include "localservice/translate.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace mirelvoss::localservice {

namespace {
constexpr std::array<std::string_view, 10> kLanguages = {"tr", "en", "es", "pt", "fr",
                                                         "de", "it", "ar", "ru", "hi"};
}  // namespace

bool isLanguage(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::string languageOfTag(std::string_view tag) {
  // "pt_BR" is cut at index 2 to "pt"; a tag without a separator is taken whole.
  std::string code(tag.substr(0, tag.find_first_of("-_")));
  // tolower needs a non-negative value, hence the unsigned char.
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return isLanguage(code) ? code : "en";
}

std::string translated(std::string_view text, std::string_view language) {
  return "[" + std::string(language) + "] " + std::string(text);
}

std::string backTranslated(std::string_view text, std::string_view language) {
  return "[back:" + std::string(language) + "] " + std::string(text);
}

}  // namespace mirelvoss::localservice
