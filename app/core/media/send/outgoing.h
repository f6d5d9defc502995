#pragma once
// The check every file to send passes first: measured, typed by its first bytes, refused or
// accepted with the kind it is sent as. And the deletion of the application's own copies.
//
//   try {
//     Outgoing out = co_await checkPicked(picked, from == PickedFrom::file,
//                                         from == PickedFrom::media);
//   } catch (const MediaRefused& e) { toast(e.refusal().key()); co_await discardPicked(picked); }

#include <cstdint>
#include <stdexcept>
#include <string>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/media/sniff/sniff.h"
#include "app/platform/picked_file.h"
#include "base/clock.h"

namespace mirelvoss {

enum class SendKind { photo, gif, video, file };
// "photo", "gif", "video", "file"
std::string kindName(SendKind kind);

// By the sniffed type alone.
SendKind sendKindOf(const Sniffed& sniffed);

enum class MediaRefusal { tooLarge, notAllowed };
// "media.tooLarge", "media.notAllowed"
QString refusalKey(MediaRefusal refusal);

class MediaRefused : public std::runtime_error {
 public:
  explicit MediaRefused(MediaRefusal refusal);
  MediaRefusal refusal() const { return refusal_; }
  // "MediaRefused(tooLarge)"
  QString toString() const;

 private:
  MediaRefusal refusal_;
};

// Where a file came from: the attach sheet's gallery, its files tab, or a drop, paste or
// inserted picture.
enum class PickedFrom { media, file, elsewhere };

inline constexpr std::int64_t kMaxSendBytes = 524'288'000;  // 500 MiB, itself allowed
inline constexpr std::int64_t kHeadBytes = 4100;

struct Outgoing {
  PickedFile picked;
  SendKind kind = SendKind::file;
  std::string mime;
  std::int64_t size = 0;

  // "Outgoing(<kind>, <mime>, <size> bytes)"
  QString toString() const;
};

// Throws MediaRefused, and std::filesystem::filesystem_error when the file cannot be
// measured or read.
QCoro::Task<Outgoing> checkPicked(PickedFile picked, bool asFile, bool fromMedia);
QCoro::Task<Outgoing> checkPicked(PickedFile picked, PickedFrom from);

// Deletes the file when it is the application's own copy; a file picked from disk stays.
QCoro::Task<void> discardPicked(PickedFile picked, Clock& clock = SystemClock::instance());

// Up to 20 attempts 100 ms apart while the file exists and cannot be deleted; then gives up
// silently (the send folder is emptied at the next run).
QCoro::Task<void> deleteFileRetrying(QString path, Clock& clock = SystemClock::instance());

}  // namespace mirelvoss
