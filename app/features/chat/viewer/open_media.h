#pragma once
// What a tap on a message's media does on the chat page: a view-once item this user may open
// goes to its viewer; a photo or video to the media viewer; a file (or failed media) with a
// download address is saved; a photo or video still being prepared says so.
//
//   actions.openMedia = [self](const ChatMessage& m) { openMessageMedia(self, c, chatId, m); };

#include <QString>

#include "app/core/sync/sync_reads.h"

class QWidget;

namespace mirelvoss {

class ProviderContainer;

void openMessageMedia(QWidget* page, ProviderContainer& container, const QString& chatId,
                      const ChatMessage& item);

}  // namespace mirelvoss
