#pragma once
// Handing an accepted file to the store, by its kind: a photo is re-encoded and measured, a
// GIF or a video measured, a file sent as it is. The store copies the file into its outbox
// before sendMedia returns, so the re-encoded copy is deleted right after.
//
//   auto send = container.read(mediaSendProvider);   // null while nobody is signed in
//   std::string clientId = co_await send->call(chatId, outgoing, replyTo, caption);

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/db/folders.h"
#include "app/core/media/send/outgoing.h"
#include "app/core/media/send/probe.h"
#include "app/core/sync/drafts.h"
#include "base/provider.h"

namespace mirelvoss {

class MessagesRepo;

class MediaSend {
 public:
  using SendMedia = std::function<QCoro::Task<std::string>(std::string, MediaDraft)>;

  MediaSend(SendMedia sendMedia, FolderFunction sendFolder, ProbeDeps& probeDeps)
      : sendMedia_(std::move(sendMedia)),
        sendFolder_(std::move(sendFolder)),
        probeDeps_(probeDeps) {}

  // The client id of the queued message. Throws what the store throws (DraftRefused) and
  // file-system errors; a photo that cannot be decoded goes as the picked file, unmeasured.
  QCoro::Task<std::string> call(std::string chatId, Outgoing outgoing,
                                std::optional<std::string> replyTo, std::string caption = {},
                                std::optional<Probe> probed = std::nullopt) const;

 private:
  SendMedia sendMedia_;
  FolderFunction sendFolder_;
  ProbeDeps& probeDeps_;
};

// The name a re-encoded photo is sent under: "holiday.WEBP" -> "holiday.jpg", "scan" ->
// "scan.jpg", ".hidden" -> ".hidden.jpg", "" -> "image.jpg"; ".png" for "image/png".
std::string renamedPhoto(const QString& name, const QString& mime);

// "mirelvoss-send" in the private temporary folder: emptied once per run (never following a
// link) on its first use, then made again whenever it is missing.
class SendFolder {
 public:
  explicit SendFolder(FolderFunction parent) : parent_(std::move(parent)) {}
  SharedFuture<QString> folder();

 private:
  QCoro::Task<QString> prepare();

  FolderFunction parent_;
  Once<void> emptied_;
};

extern const Provider<ProbeDeps*> probeDepsProvider;
extern const Provider<FolderFunction> sendFolderProvider;
// None while there is no messages repository.
extern const Provider<std::shared_ptr<MediaSend>> mediaSendProvider;

}  // namespace mirelvoss
