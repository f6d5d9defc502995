/*
 * Looks up a notice text by language and key, reading a language's JSON dictionary from the
 * compiled-in resources the first time it is wanted. noticeText asks noticeDictionary for the
 * given language, then for English, and ends with the key itself. The dictionaries are kept in one
 * cache shared by all callers under a mutex.
 */
#include "localservice/notice_texts.h"

#include <map>
#include <mutex>

#include <QFile>
#include <QString>

#include "app/gen/json_text.h"
#include "localservice/service_log.h"
#include "localservice/translate.h"

// Outside any namespace, as Q_INIT_RESOURCE requires: the dictionaries sit in a static
// library, whose resource object the linker would otherwise drop.
static void initNoticeTextResources() {
  Q_INIT_RESOURCE(notice_texts);
}

namespace mirelvoss::localservice {

namespace {

using NoticeDictionary = std::map<std::string, std::string, std::less<>>;

// One language's strings; empty when its file is missing or unreadable (English stands in).
NoticeDictionary readNoticeDictionary(std::string_view lang) {
  QFile file(QStringLiteral(":/localservice/i18n/%1.json")
                 .arg(QString::fromUtf8(lang.data(), qsizetype(lang.size()))));
  NoticeDictionary dictionary;
  if (!file.open(QIODevice::ReadOnly)) {
    serviceLog(QStringLiteral("notice"), QStringLiteral("no texts for ") + file.fileName());
    return dictionary;
  }
  const QByteArray text = file.readAll();
  try {
    const Json decoded = decodeJson(std::string_view(text.constData(), std::size_t(text.size())));
    if (!decoded.is_object()) return dictionary;
    for (const auto& [key, value] : decoded.items()) {
      // A value that is not a string is passed over, so one odd entry does not cost the language
      // its other texts.
      if (value.is_string()) dictionary.emplace(key, value.get<std::string>());
    }
  } catch (const json::FormatError&) {
    serviceLog(QStringLiteral("notice"), QStringLiteral("unreadable texts in ") + file.fileName());
  }
  return dictionary;
}

// The reference outlives the lock: map nodes stay put on insertion, and an entry is neither
// changed nor erased once stored.
const NoticeDictionary& noticeDictionary(std::string_view lang) {
  static std::mutex lock;
  static std::map<std::string, NoticeDictionary, std::less<>> read;
  // A code that isLanguage refuses becomes "en" here, before it can form a resource path or a
  // cache key.
  const std::string_view code = isLanguage(lang) ? lang : std::string_view("en");
  std::lock_guard guard(lock);
  auto found = read.find(code);
  if (found == read.end()) {
    initNoticeTextResources();
    // A failed read is stored too, as an empty dictionary, so it is not tried again.
    found = read.emplace(std::string(code), readNoticeDictionary(code)).first;
  }
  return found->second;
}

}  // namespace

std::string noticeText(std::string_view lang, std::string_view key) {
  for (std::string_view code : {lang, std::string_view("en")}) {
    const NoticeDictionary& dictionary = noticeDictionary(code);
    if (auto found = dictionary.find(key); found != dictionary.end()) return found->second;
  }
  return std::string(key);
}

}  // namespace mirelvoss::localservice
