#pragma once
// The voice message inside its bubble: a round play button (with the upload ring over it), 48
// bars that show the progress and seek on a click, a drag or a key, the time left, and under
// them the voice being heard with a link to the other one. The voice player is the only state:
// every bubble of a message shows the same playback. When a synthesised voice starts playing,
// the AI voice explainer is asked.
//
//   auto* voice = new VoiceBubble({.container = c, .item = item, .mine = mine, .live = live,
//                                  .name = shownName, .ink = ink, .fill = fill,
//                                  .leastWidth = 208});
//   flow.addPiece(voice);

#include <memory>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "app/core/media/media_addresses.h"
#include "app/core/media/voice/voice_player.h"
#include "app/core/sync/sync_reads.h"
#include "base/provider.h"
#include "base/subscription.h"

class QLabel;

namespace mirelvoss {

class ChatLive;
class UploadRing;
class VoiceBars;
class VoicePlayButton;
class WatchedMedia;

struct VoiceBubbleInput {
  ProviderContainer* container = nullptr;  // none: drawn at position 0, nothing plays
  ChatMessage item{};
  bool mine = false;
  std::shared_ptr<ChatLive> live{};
  QString name{};  // the other person as the chat shows them
  QColor ink{};    // the bubble's text colour
  QColor fill{};   // the bubble's colour, for the play icon
  int leastWidth = 208;
};

class VoiceBubble : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceBubble(VoiceBubbleInput in, QWidget* parent = nullptr);
  ~VoiceBubble() override;

  VoiceSource shown() const { return shown_; }
  std::int64_t position() const { return position_; }
  std::optional<std::int64_t> duration() const { return duration_; }
  // Seeks the shown voice to a fraction of its length (0..1), as a click on the bars does.
  void seekFraction(double fraction);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(std::shared_ptr<VoicePlayer> player);
  void refresh();
  void press();
  void switchTo(VoiceSource source);
  void askExplainer(std::optional<VoiceSource> source);
  bool seekKey(int key);
  // By ms from the shown position, within the voice; dryRun only asks whether it can.
  bool seekBy(std::int64_t ms, bool dryRun);

  VoiceBubbleInput in_;
  std::shared_ptr<VoicePlayer> player_;
  std::shared_ptr<MediaAddresses> registry_;
  std::optional<MediaAddress> media_;
  Subscription playerProvider_;
  Subscription playerWatch_;
  WatchedMedia* watched_ = nullptr;
  VoicePlayButton* play_ = nullptr;
  UploadRing* ring_ = nullptr;
  VoiceBars* bars_ = nullptr;
  QLabel* time_ = nullptr;
  QWidget* chip_ = nullptr;
  QLabel* source_ = nullptr;
  QLabel* switch_ = nullptr;
  VoiceSource shown_ = VoiceSource::original;
  std::optional<VoiceSource> other_;
  std::int64_t position_ = 0;
  std::optional<std::int64_t> duration_;
  bool playing_ = false;
  bool loading_ = false;
  bool hasVoice_ = false;
  std::optional<std::optional<VoiceSource>> explained_;  // the last explainer request
};

}  // namespace mirelvoss
