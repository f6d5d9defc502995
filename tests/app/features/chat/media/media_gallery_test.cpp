// Renders a thread of media bubbles (photos, a video, GIFs, files, a sticker, media that is
// gone, view-once boxes sealed, opened and expired) and the upload ring's states, on the night
// and the paper surface, to PNG files for a look (under the temporary folder,
// "mirelvoss-gallery"). Without a store nothing is fetched: pictures show their BlurHash or the
// own copy of a file being sent. It checks only that they render.
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/media/media_frame.h"
#include "app/features/chat/media/upload_ring.h"
#include "localservice/media_samples.h"
#include "tests/app/features/chat/media/media_fixture.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"

namespace mirelvoss {
namespace {

// kSky is the BlurHash withMedia puts on the messages it makes; the portrait photo and the video
// put kDusk in its place through their change.
constexpr char kSky[] = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";
constexpr char kDusk[] = "L6Pj0^jE.AyE_3t7t7R**0o#DgR4";

// A message with the flag that MessageLine takes as its third argument. The flag is set by hand in
// thread, not worked out from the senders: the sticker s1 follows f3, both from me, and still has
// it false.
struct Row {
  ChatMessage message;
  bool sameAsPrevious = false;
};

// The state is always "ready" here, so mediaMessage fills in the media and the blurhash can be set
// without a check. The key goes into both item.key and message.id, because mediaMessage derives
// them from the kind and two photos would both be "k-photo". The change runs last, so it can
// replace the blurhash or the state.
ChatMessage withMedia(const char* kind, const char* sender, const char* key,
                      std::function<void(MessageDto&)> change = {}) {
  ChatMessage item = test::mediaMessage(kind, "ready", sender);
  item.key = item.message.id = key;
  item.message.media->blurhash = kSky;
  if (change) change(item.message);
  return item;
}

// The timer is JSON because it is a number in some messages (15, 10) and the word "once" in
// others.
SecretDto secret(const char* state, json::Json timer) {
  SecretDto s;
  s.timer = {std::move(timer)};
  s.media = {"photo"};
  s.state = {state};
  s.ready = true;
  return s;
}

// The messages keep paths of samples written into the folder, so the folder has to outlive the
// widgets drawn from them.
std::vector<Row> thread(const QString& folder) {
  std::vector<Row> rows;
  rows.push_back({withMedia("photo", "them", "p1", [](MessageDto& m) {
    m.media->width = 1600;
    m.media->height = 1200;
  })});
  // 900 by 1600 is a ratio of 0.5625, below the 7/11 at which bubbleRatio stops, so this is the
  // tall case; the photo before it has exactly 4:3.
  ChatMessage caption = withMedia("photo", "them", "p2", [](MessageDto& m) {
    m.media->width = 900;
    m.media->height = 1600;
    m.media->blurhash = kDusk;
    m.body = "The view from the top";
  });
  rows.push_back({caption, true});
  ChatMessage sending = withMedia("photo", "me", "p3", [](MessageDto& m) {
    m.media->state = {"uploading"};
    m.media->width = 96;
    m.media->height = 64;
  });
  // Pending together with a file of its own is what a message still being sent looks like; the
  // picture comes from that file, with nothing to fetch.
  sending.pending = true;
  sending.file = localservice::writeSample(localservice::Sample::jpeg, folder);
  rows.push_back({sending});
  rows.push_back({withMedia("video", "them", "v1", [](MessageDto& m) {
    m.media->durationMs = 42'000;
    m.media->width = 1920;
    m.media->height = 1080;
    m.media->blurhash = kDusk;
  })});
  rows.push_back({withMedia("gif", "them", "g1",
                            [](MessageDto& m) {
                              m.media->width = 480;
                              m.media->height = 270;
                            }),
                  true});
  // No media at all: the GIF is known only by its Giphy reference. The full reference matters,
  // since a message with just the id gets the plain look.
  ChatMessage giphy = test::mediaMessage("gif", std::nullopt, "me");
  giphy.key = giphy.message.id = "g2";
  GiphyRef ref;
  ref.title = "Dancing cat";
  ref.mp4 = {"https://media.giphy.com/media/x/200w.mp4", 200, 200, std::nullopt};
  giphy.message.giphy = GiphyRefOrGiphyIdOnly{ref};
  rows.push_back({giphy});
  rows.push_back({withMedia("file", "them", "f1", [](MessageDto& m) {
    m.media->name = "Quarterly report (final) v2.pdf";
    m.media->size = 2'457'600;
  })});
  rows.push_back({withMedia("file", "me", "f2", [](MessageDto& m) {
    m.media->name = "invoice\u202Efdp.exe";  // shown as written, not turned around
    m.media->size = 48'000;
  })});
  rows.push_back({withMedia("photo", "me", "f3",
                            [](MessageDto& m) {
                              // A failed photo is drawn as a file, in the plain look, which is why
                              // this one has a name.
                              m.media->state = {"failed"};
                              m.media->name = "IMG_2041.jpg";
                            }),
                  true});
  ChatMessage sticker = withMedia("sticker", "me", "s1");
  sticker.file = localservice::writeSample(localservice::Sample::pngAlpha, folder);
  rows.push_back({sticker});
  ChatMessage gone = test::mediaMessage("video", std::nullopt, "them");
  gone.key = gone.message.id = "x1";
  rows.push_back({gone});
  // The view-once messages carry no media, only a secret. The later ones are copies that replace
  // the key, the id and the secret; mineSealed is copied from expired and so keeps "me" as its
  // sender.
  ChatMessage sealed = test::mediaMessage("photo", std::nullopt, "them");
  sealed.key = sealed.message.id = "o1";
  sealed.message.secret = secret("sealed", 15);
  rows.push_back({sealed});
  ChatMessage opened = sealed;
  opened.key = opened.message.id = "o2";
  opened.message.secret = secret("opened", "once");
  rows.push_back({opened, true});
  ChatMessage expired = sealed;
  expired.key = expired.message.id = "o3";
  expired.message.senderId = "me";
  expired.message.secret = secret("expired", 10);
  rows.push_back({expired});
  ChatMessage mineSealed = expired;
  mineSealed.key = mineSealed.message.id = "o4";
  mineSealed.message.secret = secret("sealed", "once");
  rows.push_back({mineSealed, true});
  return rows;
}

class MediaGallery : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(MediaGallery, Renders) {
  Fonts::load();
  setAppTexts(Texts::load());
  const auto [lang, night] = GetParam();
  const QString language = QString::fromLatin1(lang);
  const QLocale locale(language);
  // The default locale belongs to the whole process, so it is set back to English at the end of
  // the test; a failed ASSERT added in between would skip that.
  QLocale::setDefault(locale);
  QTemporaryDir folder;
  // The id is the "me" that thread uses as a sender, which tells my rows from the other person's.
  auto context = std::make_shared<BubbleContext>();
  context->myId = "me";
  context->name = "Ana";

  QWidget host;
  Appearance appearance = defaultAppearance();
  appearance.theme = {night ? "night" : "paper"};
  applyTheme(&host, AppTheme::of(appearance, language, ScreenTheme::chat));
  host.setLocale(locale);
  host.setLayoutDirection(dirOf(language));
  host.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(0);
  for (const Row& row : thread(folder.path())) {
    // The layout already belongs to the host, so the host becomes the parent of the line and
    // deletes it.
    column->addWidget(new MessageLine(row.message, context, row.sameAsPrevious, false, false));
  }
  // The ring's states over a frame: waiting, uploading, paused (stalled), offline (stalled),
  // and at 38 percent on a file tile's size.
  auto* rings = new QHBoxLayout;
  rings->setSpacing(8);
  // The view and the offline flag are handed to the ring separately: uploading at 0.8 while
  // offline is one of the cases, and the last one waits at 0.1 with a limit problem. The frame is
  // 72 pixels and the ring 48 in all of them.
  const struct {
    UploadView view;
    bool offline;
  } states[] = {
      {{UploadState::waiting, 0, {}}, true},
      {{UploadState::uploading, 0.62, {}}, false},
      {{UploadState::paused, 0.3, {}}, false},
      {{UploadState::uploading, 0.8, {}}, true},
      {{UploadState::waiting, 0.1, UploadProblem::limit}, false},
  };
  for (const auto& s : states) {
    auto* frame = new MediaFrame(1.0);
    frame->setFixedSize(72, 72);
    auto* ring = new UploadRing(nullptr, ChatMessage{}, nullptr, 48);
    // The ring has no upload behind it, only an empty message, so its state is given to it
    // directly.
    ring->preview(s.view, s.offline);
    frame->addLayer(ring);
    rings->addWidget(frame);
  }
  rings->addStretch(1);
  // The frames have no parent until now; adding the row to the host's column gives them to the
  // host.
  column->addLayout(rings);
  // Takes the height left over, so the rows stay at the top instead of being spread over the fixed
  // height set below.
  column->addStretch(1);
  host.resize(440, 2350);
  host.show();
  // Lets the pending layout and paint events run before the picture is taken.
  test::flushEvents();

  // The language and the theme are in the name, as in "media-bubbles-ar-night", so the runs don't
  // overwrite one another's picture.
  test::saveShot(host, test::kGallery,
                 QStringLiteral("media-bubbles-%1-%2").arg(language, night ? "night" : "paper"));
  QLocale::setDefault(QLocale("en"));
}

// Two languages times two themes make four runs; Bool gives false first, which is paper.
INSTANTIATE_TEST_SUITE_P(Media, MediaGallery,
                         ::testing::Combine(::testing::Values("en", "ar"), ::testing::Bool()));

}  // namespace
}  // namespace mirelvoss
