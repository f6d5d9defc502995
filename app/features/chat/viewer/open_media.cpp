/*
 * Decides what a tap on a message's media does: a secret message is settled first and never falls
 * through to the ordinary path, even when it may not open, while other media goes by the tap
 * worked out from the message and its address, with the "preparing" notice as the last case.
 */
#include "app/features/chat/viewer/open_media.h"

#include "app/core/i18n/t.h"
#include "app/core/media/media_addresses.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/sync/sync.h"
#include "app/features/chat/media/media_rules.h"
#include "app/features/chat/media/save_media.h"
#include "app/features/chat/media/secret_box.h"
#include "app/features/chat/viewer/media_viewer.h"
#include "app/features/chat/viewer/secret_viewer.h"
#include "app/features/common/toast.h"
#include "base/async.h"

namespace mirelvoss {

void openMessageMedia(QWidget* page, ProviderContainer& container, const QString& chatId,
                      const ChatMessage& item) {
  const MessageDto& m = item.message;
  if (m.secret) {
    std::shared_ptr<MessagesRepo> repo = container.read(messagesRepoProvider);
    if (repo && secretOpens(m, repo->sync()->accountId())) {
      SecretViewer::open(page, container, chatId, item.key);
    }
    return;
  }
  if (!m.media) return;
  std::shared_ptr<MediaAddresses> registry = container.read(mediaAddressesProvider);
  // Without a registry the address is empty, and the rules below decide from the message alone.
  const std::optional<MediaAddress> address =
      registry ? registry->of(m.media->id) : std::optional<MediaAddress>();
  const std::optional<MediaTap> tap = mediaTapOf(item, address);
  if (tap == MediaTap::viewer) {
    MediaViewer::open(page, container, chatId, item.key);
  } else if (tap == MediaTap::save) {
    detached(saveMedia(page, container, item), [](const QString&) {});
  } else if (mediaPreparing(item, address)) {
    toast(page, t(page->locale(), "media.preparing"));
  }
}

}  // namespace mirelvoss
