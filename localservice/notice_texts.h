#pragma once
// The texts of notices in an account's language. They are the application's own texts, read
// from its dictionaries (compiled into the service), so a notice says what the application
// would say itself; a language that lacks a text gives the English one.

#include <string>
#include <string_view>

namespace mirelvoss::localservice {

// The interface language of a tag: its primary subtag when the application has it, else "en".
std::string noticeLang(std::string_view tag);

// The text of a dictionary key in that interface language; the key itself when no dictionary
// holds it.
std::string noticeText(std::string_view lang, std::string_view key);

}  // namespace mirelvoss::localservice
