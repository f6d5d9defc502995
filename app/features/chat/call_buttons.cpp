/*
 * Puts a voice and a video button side by side and routes both clicks into one method, which hands
 * the chat's id and the kind of call to the call store; a click without a provider container or a
 * store does nothing.
 */
#include "app/features/chat/call_buttons.h"

#include <QHBoxLayout>

#include "app/core/call/call_providers.h"
#include "app/core/i18n/t.h"
#include "app/features/chat/chat_glyphs.h"
#include "base/provider_scope.h"

namespace mirelvoss {

CallButtons::CallButtons(QString chatId, QWidget* parent)
    : QWidget(parent), chatId_(std::move(chatId)) {
  setObjectName("call-buttons");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const QLocale here = locale();
  auto* voice = new ChatGlyphButton(ChatGlyph::phone, t(here, "call.startVoice"), 40);
  voice->setObjectName("call-voice");
  connect(voice, &QToolButton::clicked, this, [this] { start(false); });
  auto* video = new ChatGlyphButton(ChatGlyph::video, t(here, "call.startVideo"), 40);
  video->setObjectName("call-video");
  connect(video, &QToolButton::clicked, this, [this] { start(true); });
  row->addWidget(voice);
  row->addWidget(video);
}

// The container is looked up at each click, not in the constructor: the chat header builds this
// widget without a parent and places it afterwards.
void CallButtons::start(bool video) {
  ProviderContainer* container = ProviderScope::of(this);
  if (!container) return;
  // The answer is the store's to show: a note, the running call brought back.
  if (auto store = container->read(callStoreProvider)) store->start(chatId_.toStdString(), video);
}

}  // namespace mirelvoss

#include "moc_call_buttons.cpp"
