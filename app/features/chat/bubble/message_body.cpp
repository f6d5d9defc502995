#include "app/features/chat/bubble/message_body.h"

#include <cmath>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/bubble_meta.h"
#include "app/features/chat/bubble/bubble_metrics.h"
#include "app/features/chat/bubble/bubble_quote.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/media_placeholder.h"
#include "app/features/chat/bubble/original_text.h"
#include "app/features/chat/bubble/reactions.h"
#include "app/features/chat/bubble/retry_note.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/chat/media/media_body.h"
#include "app/features/chat/media/media_metrics.h"
#include "app/features/chat/media/media_rules.h"
#include "app/features/chat/media/secret_box.h"
#include "app/features/chat/voice/voice_bubble.h"
#include "app/features/chat/voice/voice_rules.h"
#include "app/features/common/look.h"

namespace mirelvoss {
namespace {

// A voice message whose transcript is on its way: its translation waits for it.
bool transcriptComing(const MessageDto& m) {
  return m.kind == "voice" && m.transcript && m.transcript->value != "done";
}

constexpr double kUnclearSpacing = 0.4;

// A note the interface adds, in its own direction.
BubbleText* uiNote(const QString& text, Qt::LayoutDirection ui) {
  auto* note = new BubbleText;
  note->setText(text);
  note->setTextDirection(ui);
  return note;
}

}  // namespace

BodyFlags bodyFlags(const ChatMessage& message, const BubbleContext& context, bool stale,
                    BubbleLook look) {
  const MessageDto& m = message.message;
  BodyFlags f;
  f.mine = m.senderId == context.myId;
  f.held = m.held;
  const std::string ageHeld = m.ageHeld ? m.ageHeld->value : std::string();
  f.heldTheirs = !f.held && ageHeld == "theirs";
  f.media = !f.held && !f.heldTheirs && isMediaMessage(m);
  f.drawn = f.media && drawsMedia(m);
  f.heldMine = !f.held && f.mine && ageHeld == "mine";
  if (!f.held && !f.media && context.bigEmoji) f.emoji = emojiOnly(QString::fromStdString(m.body));
  f.retry = !f.held && !f.mine && !transcriptComing(m) &&
            (m.translationStatus.value == "failed" || stale);
  f.showOriginal = !f.mine && context.shownOriginals.count(message.key) > 0;
  f.mineVoice = f.drawn && f.mine && m.kind == "voice";
  f.bare = (!f.held && m.kind == "text" && f.emoji) || look == BubbleLook::bare;
  return f;
}

bool heartsAllowed(const ChatMessage& message) {
  const MessageDto& m = message.message;
  return !message.pending && !m.secret && !m.held &&
         (m.kind == "text" || m.kind == "sticker" || m.kind == "gif");
}

bool watchesTranslation(const ChatMessage& message, bool mine) {
  const MessageDto& m = message.message;
  return !mine && m.translationStatus.value == "pending" && !transcriptComing(m);
}

RetryNote* buildBody(MetaFlow& flow, const ChatMessage& message,
                     const std::shared_ptr<const BubbleContext>& context, const BodyFlags& f,
                     const BodyStyle& style, RetryNote* kept) {
  const MessageDto& m = message.message;
  const BubbleContext& c = *context;
  QWidget* bubble = flow.parentWidget();
  const QLocale l = bubble->locale();
  const QString body = QString::fromStdString(m.body);
  const auto rich = [&](const QString& text) {
    auto* piece = new BubbleText;
    piece->setObjectName("bubble-body");
    std::vector<TextSpan> spans;
    for (const TextPiece& p : textPieces(text)) spans.push_back({p.text, p.link});
    piece->setSpans(std::move(spans));
    piece->onLink = [context](const QString& address) {
      if (context->actions.openLink) context->actions.openLink(address);
    };
    return piece;
  };
  const auto secondary = [&](BubbleText* text, bool italic = false) {
    text->setInkOpacity(bubble::kSecondaryOpacity);
    QFont font;
    font.setItalic(italic);
    text->setFont(font);
    return text;
  };

  // 1. The quote.
  if (!f.held && m.replyTo) flow.addPiece(new BubbleQuote(*m.replyTo, context), /*fill=*/true);

  // 2. The content.
  const bool rtlUi = style.uiDirection == Qt::RightToLeft;
  if (f.held || f.heldTheirs) {
    BubbleText* text = uiNote(t(l, f.held ? "report.held" : "adult.heldTheirs"), style.uiDirection);
    text->setObjectName("bubble-held");
    QFont font;
    font.setItalic(!rtlUi);  // Arabic script has no italics
    text->setFont(font);
    flow.addPiece(text);
  } else if (f.drawn && m.kind == "voice") {
    const MediaBodyInput in{.container = style.container,
                            .item = message,
                            .live = c.live,
                            .motion = c.motion,
                            .mine = f.mine,
                            .name = c.name};
    const SurfaceColours& colours = style.look.colours();
    flow.addPiece(
        new VoiceBubble({.container = style.container,
                         .item = message,
                         .mine = f.mine,
                         .live = c.live,
                         .name = c.name,
                         .ink = style.ink,
                         .fill = f.mine ? style.look.bubble : colours.line,
                         .leastWidth = static_cast<int>(std::lround(remWidth(bubble, 208)))}),
        /*fill=*/true);
    if (!body.isEmpty()) flow.addPiece(rich(body));
    if (const std::optional<VoiceNote> note = voiceNote(m, f.mine)) {
      if (note->retrying != nullptr) {
        auto* retry = new RetryNote(message, context, textKey(note->key), textKey(note->retrying));
        retry->setObjectName("bubble-voice-retry");
        retry->setLayoutDirection(style.uiDirection);
        flow.addPiece(retry);
      } else {
        BubbleText* text = secondary(uiNote(t(l, note->key), style.uiDirection));
        text->setObjectName("bubble-voice-note");
        QFont font;
        font.setPixelSize(13);
        text->setFont(font);
        text->setContentsMargins(0, 4, 0, 0);
        flow.addPiece(text);
      }
    }
    flow.addPiece(new MediaNote(in));
  } else if (f.drawn) {
    const MediaBodyInput in{.container = style.container,
                            .item = message,
                            .live = c.live,
                            .motion = c.motion,
                            .mine = f.mine,
                            .name = c.name};
    auto* media = new MediaBody(in);
    flow.addPiece(media);
    if (media->content() != nullptr && !body.isEmpty()) flow.addPiece(rich(body));
    flow.addPiece(new MediaNote(in));
  } else if (f.media && m.secret) {
    auto* box = new SecretBox(m, message.key, f.mine);
    box->setLeastWidth(static_cast<int>(std::lround(remWidth(bubble, media::kSecretMinWidth))));
    flow.addPiece(box);
  } else if (f.media) {
    // Media that is not drawn here (gated, soft or marked) shows the stand-in.
    flow.addPiece(new MediaPlaceholder(m, message.key));
    if ((!m.media || !gatedMedia(m)) && m.kind != "voice" && !body.isEmpty()) {
      flow.addPiece(rich(body));
    }
  } else if (!f.emoji) {
    flow.addPiece(rich(body));
  } else {
    auto* emoji = new BubbleText;
    emoji->setObjectName("bubble-emoji");
    QFont font = Fonts::archivo(400, 100);
    QStringList families = Fonts::families();
    families.removeAll(QStringLiteral("Noto Color Emoji"));
    families.prepend(QStringLiteral("Noto Color Emoji"));
    font.setFamilies(families);
    font.setPixelSize(bubble::kBigEmojiSize);
    emoji->setFont(font);
    emoji->setLineHeight(bubble::kBigEmojiLineHeight);
    emoji->setText(body.trimmed());
    flow.addPiece(emoji);
  }

  // 3. The retry note, keeping its lock across builds.
  RetryNote* retry = nullptr;
  if (f.retry) {
    if (kept != nullptr) {
      retry = kept;
      retry->setMessage(message);
    } else {
      retry = new RetryNote(message, context, textKey("chat.translationFailed"),
                            textKey("chat.retrying"));
    }
    retry->setLayoutDirection(style.uiDirection);
    flow.addPiece(retry);
  } else {
    delete kept;
  }

  // 4 - 7. Notes.
  if (!f.mine && m.aiOff && c.translating) {
    BubbleText* note =
        secondary(uiNote(t(l, "legal.aiOff.note", {{"name", c.name}}), style.uiDirection), true);
    note->setObjectName("bubble-ai-off");
    flow.addPiece(note);
  }
  if (f.heldMine) {
    BubbleText* note = uiNote(t(l, "adult.heldMine"), style.uiDirection);
    note->setObjectName("bubble-held-mine");
    note->setColour(style.look.appAccent);
    flow.addPiece(note);
  }
  if (f.mine && !f.heldMine && m.media && m.media->marked) {
    BubbleText* note = secondary(uiNote(t(l, "adult.marked"), style.uiDirection));
    note->setObjectName("bubble-marked");
    flow.addPiece(note);
  }
  if (f.mine && m.unclear) {
    BubbleText* note = uiNote(t(l, "chat.unclear"), style.uiDirection);
    note->setObjectName("bubble-unclear");
    note->setInkOpacity(bubble::kSecondaryOpacity);
    QFont font;
    font.setLetterSpacing(QFont::AbsoluteSpacing,
                          Fonts::letterSpacing(langOf(bubble), kUnclearSpacing));
    note->setFont(font);
    flow.addPiece(note);
  }

  // 8. The text as written.
  if ((f.showOriginal || f.mineVoice) && m.original) {
    flow.addPiece(new OriginalText(t(l, f.mine ? "chat.sentToThem" : "chat.original"),
                                   QString::fromStdString(*m.original)),
                  /*fill=*/true);
  }

  // 9. Reactions.
  if (!f.held && (m.reaction.mine || m.reaction.theirs)) {
    auto* reactions = new BubbleReactions;
    reactions->setReaction(m.reaction);
    flow.addPiece(reactions);
  }

  // 10. The time and tick.
  auto* meta = new BubbleMeta;
  meta->set(message, f.mine, f.heldMine, f.bare || f.emoji.has_value(), style.ink,
            style.look.readTick, style.look.colours().danger);
  flow.setMeta(meta);
  flow.setInlineMeta(!f.emoji && !f.bare);
  return retry;
}

}  // namespace mirelvoss
