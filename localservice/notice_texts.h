#pragma once
// The texts of notices in an account's language. They are the application's own texts, read
// from its dictionaries (compiled into the service), so a notice says what the application
// would say itself; a language that lacks a text gives the English one.

#include <string>
#include <string_view>

namespace mirelvoss::localservice {

// The text of a dictionary key in one of the interface languages (languageOfTag,
// localservice/translate.h); the key itself when no dictionary holds it.
std::string noticeText(std::string_view lang, std::string_view key);

}  // namespace mirelvoss::localservice
