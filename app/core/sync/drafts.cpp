/*
 * Checks outgoing drafts and makes or recognises the ids and times that go with them. Both draft
 * checks return the first problem found, or nothing, and share isServerId() and tooLong(). An id
 * made here can never pass isServerId(): every form accepted there has four hyphens, a client id
 * has one.
 */
#include "app/core/sync/drafts.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace mirelvoss {

namespace {

const char* nameOf(DraftProblem problem) {
  switch (problem) {
    case DraftProblem::badChat:
      return "badChat";
    case DraftProblem::empty:
      return "empty";
    case DraftProblem::tooLong:
      return "tooLong";
    case DraftProblem::badReply:
      return "badReply";
  }
  return "";
}

bool blank(const std::string& body) {
  // Qt counts U+0085 as white space; as text that the reader sees it is not.
  return QString::fromStdString(body).replace(QChar(0x85), QLatin1Char('.')).trimmed().isEmpty();
}

}  // namespace

QString toString(DraftProblem problem) {
  return QStringLiteral("DraftProblem.") + QLatin1String(nameOf(problem));
}

DraftRefused::DraftRefused(DraftProblem problem)
    : std::runtime_error(std::string("DraftRefused(DraftProblem.") + nameOf(problem) + ")"),
      problem_(problem) {}

QString DraftRefused::toString() const {
  return QString::fromUtf8(what());
}

bool tooLong(const std::string& text) {
  // A UTF-8 byte never stands for more than one UTF-16 unit, so short texts need no count.
  if (text.size() <= static_cast<std::size_t>(kMaxBodyUnits)) return false;
  // The limit counts UTF-16 units, not bytes: 3000 two-byte letters are 6000 bytes but 3000 units
  // and pass, while 2049 emoji of four bytes each make 4098 units and are too long.
  return QString::fromStdString(text).size() > kMaxBodyUnits;
}

std::optional<DraftProblem> draftProblem(const std::string& chatId, const Draft& draft) {
  if (!isServerId(chatId)) return DraftProblem::badChat;
  // Blankness is checked before length, so a body of 5000 spaces is reported as empty, not
  // tooLong.
  if (blank(draft.body)) return DraftProblem::empty;
  if (tooLong(draft.body)) return DraftProblem::tooLong;
  if (draft.replyTo && !isServerId(*draft.replyTo)) return DraftProblem::badReply;
  return std::nullopt;
}

QString MediaDraft::toString() const {
  return QStringLiteral("MediaDraft(") + QString::fromStdString(kind) + ')';
}

std::optional<DraftProblem> fileDraftProblem(const std::string& chatId, const std::string& caption,
                                             const std::optional<std::string>& replyTo) {
  if (!isServerId(chatId)) return DraftProblem::badChat;
  if (tooLong(caption)) return DraftProblem::tooLong;
  if (replyTo && !isServerId(*replyTo)) return DraftProblem::badReply;
  return std::nullopt;
}

std::string makeClientId(std::int64_t nowMs) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string time;
  std::uint64_t rest = nowMs > 0 ? static_cast<std::uint64_t>(nowMs) : 0;
  // Digits come out lowest first and are put in front: 71 gives "z" (71 % 36 = 35), then "1", so
  // "1z". The body runs at least once, so zero and negative times give "0".
  do {
    time.insert(time.begin(), kDigits[rest % 36]);
    rest /= 36;
  } while (rest > 0);

  quint32 words[3];
  QRandomGenerator::system()->fillRange(words);
  std::string random;
  random.reserve(24);
  for (quint32 word : words) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      const unsigned byte = (word >> shift) & 0xff;
      // The first 16 digits of the table are the hexadecimal ones, so it serves both parts. With
      // the high byte first, the word 0x0a1b2c3d becomes "0a1b2c3d".
      random.push_back(kDigits[byte >> 4]);
      random.push_back(kDigits[byte & 0xf]);
    }
  }
  return time + "-" + random;
}

std::string makeClientId() {
  return makeClientId(QDateTime::currentMSecsSinceEpoch());
}

bool isServerId(std::string_view text) {
  // Nil and max need alternatives of their own because their version digits, 0 and f, fall outside
  // 1 to 8.
  static const QRegularExpression kServerId(QStringLiteral(
      "^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}|"
      "00000000-0000-0000-0000-000000000000|ffffffff-ffff-ffff-ffff-ffffffffffff)$"));
  // Anything longer than a UUID is not one; the check also keeps "$" from matching before a
  // final new line.
  if (text.size() != 36) return false;
  return kServerId.match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
      .hasMatch();
}

std::string storeTime(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace mirelvoss
