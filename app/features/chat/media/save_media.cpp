/*
 * Saves one message's media and reports the result in a toast. saveMedia looks up the current
 * address, checks it with canSave, then hands the platform's saver a suggested name, a type and a
 * write step; the download runs when the saver calls that step with a file. The container and the
 * widget's locale are read before the first suspension, because the widget may be gone by the time
 * the save ends.
 */
#include "app/features/chat/media/save_media.h"

#include <QPointer>
#include <QWidget>

#include "app/core/db/providers.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/media_fetch.h"
#include "app/features/common/toast.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"
#include "base/provider.h"

namespace mirelvoss {
namespace {

const char* extensionOf(const std::string& mime) {
  // The match is exact: a type with parameters or in upper case is not found and falls through to
  // "bin".
  static const std::pair<const char*, const char*> table[] = {
      {"image/jpeg", "jpg"},  {"image/png", "png"},   {"image/webp", "webp"},
      {"image/gif", "gif"},   {"image/heic", "heic"}, {"image/heif", "heif"},
      {"image/avif", "avif"}, {"video/mp4", "mp4"},   {"video/quicktime", "mov"},
      {"video/webm", "webm"}};
  for (const auto& [type, extension] : table) {
    if (mime == type) return extension;
  }
  return "bin";
}

}  // namespace

QString savedNameOf(const MediaDto& media) {
  if (media.name) {
    // Trimming serves only the blank test; the name is returned with its outer spaces.
    const QString name = QString::fromStdString(*media.name);
    if (!name.trimmed().isEmpty()) return name;
  }
  // For example, id "0123456789ab" with video/quicktime gives "mirelvoss-01234567.mov".
  return QStringLiteral("mirelvoss-") + QString::fromStdString(media.id).left(8) + '.' +
         QLatin1String(extensionOf(media.mime));
}

SavedAs savedAsOf(const MessageDto& message) {
  // Tested before the kind, so a failed video is saved as a file and not as a video.
  if ((message.media && message.media->state.value == "failed") || message.kind.value == "file") {
    return SavedAs::file;
  }
  return message.kind.value == "video" ? SavedAs::video : SavedAs::photo;
}

bool canSave(const MessageDto& message, const std::optional<MediaAddress>& address) {
  if (!message.media || message.held) return false;
  if (message.ageHeld && message.ageHeld->value == "theirs") return false;
  const MediaDto& media = *message.media;
  if (media.gate || media.soft || media.marked) return false;
  if (!address || !address->downloadUrl) return false;
  const std::string& kind = message.kind.value;
  if (kind == "photo" || kind == "video" || kind == "file") return true;
  // A GIF or sticker can be saved only once it has failed.
  return media.state.value == "failed" && kind != "voice";
}

QCoro::Task<void> saveMedia(QWidget* context, ProviderContainer& container, ChatMessage item) {
  // Turns null when the widget is destroyed, so each toast tests it first.
  QPointer<QWidget> shown(context);
  if (!item.message.media) co_return;
  const MediaDto media = *item.message.media;
  std::shared_ptr<MediaFetch> fetch = container.read(mediaFetchProvider);
  if (!fetch) co_return;
  std::shared_ptr<MediaAddresses> registry = container.read(mediaAddressesProvider);
  const std::optional<MediaAddress> address =
      registry ? registry->of(media.id) : std::optional<MediaAddress>();
  // The address is looked up again at this moment, so one that has lost its download URL ends the
  // save without a toast. Passing this check also guarantees that downloadUrl is set for the
  // dereference below.
  if (!canSave(item.message, address)) co_return;
  const MediaTarget target{media.id, *address->downloadUrl, false};

  MediaSaver* saver = container.read(mediaSaverProvider);
  const FolderFunction cacheFolder = container.read(mediaCacheFolderProvider);
  // The texts are resolved now, while the context is known to exist.
  const QLocale here = context ? context->locale() : QLocale();
  const QString failed = t(here, "native.media.saveFailed");
  const QString toGallery = t(here, "native.media.savedToGallery");
  const QString saved = t(here, "toast.saved");
  const QString saving = t(here, "common.saving");

  // Named: g++ 12 destroys a lambda made inside co_await twice.
  MediaSaver::WriteStep write = [shown, saving, fetch, target](QString file) -> QCoro::Task<void> {
    // Shown when the saver runs the step, not when the save is requested. The captured shared
    // pointer keeps the fetcher alive through the download.
    if (shown) toast(shown, saving);
    co_await fetch->download(target, file);
  };
  SaveOutcome outcome = SaveOutcome::cancelled;
  try {
    QCoro::Task<SaveOutcome> running =
        saver->save(cacheFolder, write, savedAsOf(item.message), QString::fromStdString(media.mime),
                    savedNameOf(media));
    outcome = co_await std::move(running);
  } catch (...) {
    // Logs the type of the error and leaves out its message. The exception ends here, so the
    // caller sees a finished task.
    appLog(logarea::kMedia, QStringLiteral("save: failed (") +
                                QString::fromStdString(errorTypeName(std::current_exception())) +
                                ')');
    if (shown) toast(shown, failed);
    co_return;
  }
  // A cancelled save matches neither outcome below and stays silent.
  if (!shown) co_return;
  if (outcome == SaveOutcome::gallery) toast(shown, toGallery);
  if (outcome == SaveOutcome::file) toast(shown, saved);
}

}  // namespace mirelvoss
