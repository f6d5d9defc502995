/*
 * Turns an accepted file into a MediaDraft and hands it to the injected sendMedia_ function, whose
 * client id becomes the result. A photo takes the longest path: the send folder is prepared, a
 * re-encoded copy is written there, the copy is probed and sent, then deleted whether or not
 * sending succeeded. SendFolder empties that folder before its first path is given out, so the
 * clean-up cannot remove copies still being sent. The providers at the end connect these parts to
 * the message repository, the temporary folder and the probing device.
 */
#include "app/core/media/send/media_send.h"

#include <filesystem>
#include <system_error>

#include "app/core/db/providers.h"
#include "app/core/log/log.h"
#include "app/core/media/send/reencode.h"
#include "app/core/media/send/video_probe.h"
#include "app/core/sync/messages_repo.h"
#include "base/async.h"
#include "base/private_folder.h"

namespace mirelvoss {
namespace {

// Fills what the kinds have in common from the picked file. The photo branch later overwrites
// path, mime and name, and the video branch adds the duration. Fields the probe could not measure
// stay empty.
MediaDraft draftOf(const Outgoing& outgoing, const Probe& probe, std::string caption,
                   std::optional<std::string> replyTo) {
  MediaDraft draft;
  draft.path = outgoing.picked.path;
  draft.kind = kindName(outgoing.kind);
  draft.mime = outgoing.mime;
  draft.name = outgoing.picked.name.toStdString();
  draft.width = probe.width;
  draft.height = probe.height;
  draft.blurhash = probe.blurhash;
  draft.caption = std::move(caption);
  draft.replyTo = std::move(replyTo);
  return draft;
}

// Runs detached, so the send neither waits for the deletion nor fails with it; an error only
// reaches the log.
void deleteCopyLater(const QString& path) {
  detached(deleteFileRetrying(path), [](const QString& message) {
    appLog(logarea::kMedia, "could not delete a re-encoded photo (" + message + ")");
  });
}

// Takes the path by value because the coroutine outlives the caller's expression. Removal errors
// are dropped, so leftovers do not stop a send.
QCoro::Task<void> emptySendFolder(QString folder) {
  SharedFuture<void> removed = offTheLoop([folder] {
    std::error_code ignored;  // remove_all deletes a link itself, never what it points to
    std::filesystem::remove_all(fsPath(folder), ignored);
  });
  co_await removed;
}

}  // namespace

std::string renamedPhoto(const QString& name, const QString& mime) {
  // Only the last extension is replaced: "trip.v2.heic" sent as JPEG becomes "trip.v2.jpg". A dot
  // at position 0 starts a hidden name and is kept as part of the stem.
  const qsizetype dot = name.lastIndexOf('.');
  QString stem = dot > 0 ? name.left(dot) : name;
  if (stem.isEmpty()) stem = QStringLiteral("image");
  return (stem + (mime == QStringLiteral("image/png") ? ".png" : ".jpg")).toStdString();
}

// Members are used after suspension points, so this object must outlive the returned task.
QCoro::Task<std::string> MediaSend::call(std::string chatId, Outgoing outgoing,
                                         std::optional<std::string> replyTo, std::string caption,
                                         std::optional<Probe> probed) const {
  switch (outgoing.kind) {
    case SendKind::photo: {
      const QString folder = co_await sendFolder_();
      std::optional<Reencoded> reencoded;
      try {
        reencoded = co_await reencodePhoto(outgoing.picked.path, folder, kMaxPhotoSide);
      } catch (const PhotoUnreadable&) {
        // Only an undecodable photo falls back to the picked file. File-system errors, such as a
        // full disk while writing the copy, pass through and end the send.
        reencoded.reset();
      }
      // Probing the file that is really sent makes the draft's width and height match the
      // re-encoded copy, which may be smaller than the original.
      const QString path = reencoded ? reencoded->path : outgoing.picked.path;
      const Probe probe = co_await probePhoto(path);
      MediaDraft draft = draftOf(outgoing, probe, std::move(caption), std::move(replyTo));
      if (reencoded) {
        draft.path = reencoded->path;
        draft.mime = reencoded->mime.toStdString();
        draft.name = renamedPhoto(outgoing.picked.name, reencoded->mime);
      }
      try {
        std::string clientId = co_await sendMedia_(std::move(chatId), std::move(draft));
        if (reencoded) deleteCopyLater(reencoded->path);
        co_return clientId;
      } catch (...) {
        // co_await is not allowed in a catch block, which the detached deletion gets round.
        // Without this call a refused draft would leave its copy behind.
        if (reencoded) deleteCopyLater(reencoded->path);
        throw;
      }
    }
    case SendKind::gif: {
      const Probe probe = co_await probePhoto(outgoing.picked.path);
      MediaDraft draft = draftOf(outgoing, probe, std::move(caption), std::move(replyTo));
      std::string clientId = co_await sendMedia_(std::move(chatId), std::move(draft));
      co_return clientId;
    }
    case SendKind::video: {
      Probe probe;
      // A probe the caller already holds saves opening the video a second time.
      if (probed) {
        probe = *probed;
      } else {
        probe = co_await probeVideo(outgoing.picked.path, probeDeps_);
      }
      MediaDraft draft = draftOf(outgoing, probe, std::move(caption), std::move(replyTo));
      draft.durationMs = probe.durationMs;
      std::string clientId = co_await sendMedia_(std::move(chatId), std::move(draft));
      co_return clientId;
    }
    case SendKind::file:
      break;
  }
  // Reached by SendKind::file alone, as the other cases return. The empty probe leaves size and
  // blurhash unset.
  const Probe none;
  MediaDraft draft = draftOf(outgoing, none, std::move(caption), std::move(replyTo));
  std::string clientId = co_await sendMedia_(std::move(chatId), std::move(draft));
  co_return clientId;
}

SharedFuture<QString> SendFolder::folder() {
  return share(prepare());
}

QCoro::Task<QString> SendFolder::prepare() {
  const QString parent = co_await parent_();
  const QString folder = joinPath(parent, QString::fromLatin1(kSendCopiesFolderName));
  // Once per run, shared by concurrent first callers.
  SharedFuture<void> emptied = emptied_.run([&folder] { return emptySendFolder(folder); });
  // Must finish before the folder is made and returned; otherwise the removal could take the new
  // folder or a fresh copy with it.
  co_await emptied;
  // Repeated on each call, unlike the emptying, so a folder deleted in the meantime comes back.
  SharedFuture<void> made = offTheLoop([folder] { makePrivateFolder(folder); });
  co_await made;
  co_return folder;
}

const Provider<ProbeDeps*> probeDepsProvider("probeDeps", [](Ref) -> ProbeDeps* {
  return &DeviceProbeDeps::instance();
});

const Provider<FolderFunction> sendFolderProvider("sendFolder", [](Ref ref) {
  // The returned function shares ownership of one SendFolder, so its callers also share the single
  // emptying.
  auto folder = std::make_shared<SendFolder>(ref.watch(temporaryFolderProvider));
  return FolderFunction([folder] { return folder->folder(); });
});

const Provider<std::shared_ptr<MediaSend>> mediaSendProvider("mediaSend", [](Ref ref) {
  auto repo = ref.watch(messagesRepoProvider);
  if (!repo) return std::shared_ptr<MediaSend>();
  // The captured repo pointer keeps the repository alive as long as this function exists.
  MediaSend::SendMedia sendMedia = [repo](std::string chatId, MediaDraft draft) {
    return repo->sendMedia(std::move(chatId), std::move(draft));
  };
  return std::make_shared<MediaSend>(std::move(sendMedia), ref.watch(sendFolderProvider),
                                     *ref.watch(probeDepsProvider));
});

}  // namespace mirelvoss
