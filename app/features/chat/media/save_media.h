#pragma once
// Saving a message's photo, video or file where the user chooses: from the message menu, a
// tap on a file, or the media viewer. canSave decides whether the action is offered;
// saveMedia asks the platform's saver for a target, downloads the media's download address
// straight into it, and tells the outcome in a toast. View-once media is never saved: no
// address is ever kept for it.
//
//   if (canSave(m.message, registry->of(mediaId))) offerSave();
//   co_await saveMedia(this, container, item);   // never fails

#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/media/media_addresses.h"
#include "app/core/sync/sync_reads.h"
#include "app/gen/protocol.h"
#include "app/platform/media_saver.h"

class QWidget;

namespace mirelvoss {

class ProviderContainer;

// The media's own name when it has one that is not blank, unchanged; else "mirelvoss-", the
// first 8 characters of its id, "." and the extension of its MIME type ("bin" for others).
QString savedNameOf(const MediaDto& media);
// file for failed media or a file message; video for a video; photo otherwise.
SavedAs savedAsOf(const MessageDto& message);
// Media that may be shown and has a download address, of a photo, video or file message, or
// failed media of any kind but voice.
bool canSave(const MessageDto& message, const std::optional<MediaAddress>& address);

// Runs one save; toasts only while the context is still there.
QCoro::Task<void> saveMedia(QWidget* context, ProviderContainer& container, ChatMessage item);

}  // namespace mirelvoss
