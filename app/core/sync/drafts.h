#pragma once
// What a text message must be before the store queues it, and the ids of the outbox.
//
//   if (auto problem = draftProblem(chatId, draft)) showWhy(*problem);
//   std::string clientId = makeClientId();     // "lq2x1k9c-3f0a...": never a server id
//   isServerId("0b0e...-4...-8...-...")          // a UUID of versions 1 to 8, nil or max

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

namespace mirelvoss {

// The longest body, in UTF-16 code units.
inline constexpr int kMaxBodyUnits = 4096;

// A text message to send: the text as typed and the server id of the message it answers.
struct Draft {
  std::string body{};
  std::optional<std::string> replyTo{};

  // "Draft": the body is never printed.
  QString toString() const { return QStringLiteral("Draft"); }
};

// A picked, pasted or dropped file to send; its caption becomes the message's body. It
// carries no size: the store measures the file.
struct MediaDraft {
  QString path{};
  std::string kind{};  // "photo", "video", "gif" or "file"
  std::string mime{};
  std::optional<std::string> name{};
  std::optional<std::int64_t> width{};
  std::optional<std::int64_t> height{};
  std::optional<std::int64_t> durationMs{};
  std::optional<std::string> blurhash{};
  std::string caption{};
  std::optional<std::string> replyTo{};

  // "MediaDraft(<kind>)"
  QString toString() const;
};

// A recorded voice note to send. Every voice note is stored as "audio/mp4", whatever mime says.
struct VoiceDraft {
  QString path{};
  std::string mime = "audio/mp4";
  std::int64_t durationMs = 0;
  std::optional<std::vector<std::int64_t>> waveform{};  // bar heights of the take
  std::optional<std::string> replyTo{};

  // "VoiceDraft"
  QString toString() const { return QStringLiteral("VoiceDraft"); }
};

enum class DraftProblem { badChat, empty, tooLong, badReply };

// "DraftProblem.<value>"
QString toString(DraftProblem problem);

// What the store throws for a draft it will not queue; nothing is stored then.
class DraftRefused : public std::runtime_error {
 public:
  explicit DraftRefused(DraftProblem problem);
  DraftProblem problem() const { return problem_; }
  // "DraftRefused(DraftProblem.<value>)"
  QString toString() const;

 private:
  DraftProblem problem_;
};

// The first problem of the draft in this order: the chat id is not a server id, the body is
// blank (U+0085 counts as visible), longer than kMaxBodyUnits, or answers something that is
// not a server id.
std::optional<DraftProblem> draftProblem(const std::string& chatId, const Draft& draft);
// The first problem of a file message: the chat id is not a server id, the caption is longer
// than kMaxBodyUnits, or it answers something that is not a server id. A file needs no caption.
std::optional<DraftProblem> fileDraftProblem(const std::string& chatId, const std::string& caption,
                                             const std::optional<std::string>& replyTo);
// Whether the body is longer than kMaxBodyUnits UTF-16 code units.
bool tooLong(const std::string& text);

// The milliseconds since the Unix epoch in base 36, "-", then 12 random bytes from the
// system's secure source as 24 lower-case hexadecimal digits.
std::string makeClientId(std::int64_t nowMs);
std::string makeClientId();

// A UUID of versions 1 to 8 with the RFC 4122 variant (either case), or the nil or the max
// UUID in lower case.
bool isServerId(std::string_view text);

// A time of the store clock as the outbox keeps it: UTC, ISO-8601 with milliseconds and "Z".
std::string storeTime(std::int64_t ms);

}  // namespace mirelvoss
