/*
 * Turns a message into the ordered pieces of a bubble and reuses those of the build before.
 * bodyFlags() settles what is wanted; buildBody() then walks a fixed order from quote to meta and
 * asks for most pieces under a key made of their inputs. A matching kept piece is used again, a
 * miss makes a new one, and what is left over is dropped. So an input that is neither in the key
 * nor set again after the lookup would leave an old widget on show. The caller stores the returned
 * BodyPieces and hands them to the next build.
 */
#include "app/features/chat/bubble/message_body.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include <QVBoxLayout>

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
  // A voice message with no transcript at all does not count as waiting.
  return m.kind == "voice" && m.transcript && m.transcript->value != "done";
}

constexpr double kUnclearSpacing = 0.4;
// buildBody() files the note under this key and retryOnly() looks for it, so both must use the
// same one.
constexpr char kRetryKey[] = "retry";

// The parts of a piece's key, one apart from the next.
std::string keyOf(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (std::string_view part : parts) {
    key.append(part);
    // The mark follows every part, so {"a", "bc"} and {"ab", "c"} give different keys and an empty
    // part still counts as one.
    key.push_back('\x1f');
  }
  return key;
}

// An object's identity as a part of a key.
std::string addressOf(const void* object) {
  // This compares identity, not contents: an object changed in place keeps its key, and an equal
  // copy elsewhere gets another.
  return std::to_string(reinterpret_cast<std::uintptr_t>(object));
}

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
  // Without ageHeld the string is empty and matches neither "theirs" nor "mine".
  const std::string ageHeld = m.ageHeld ? m.ageHeld->value : std::string();
  // held wins over both age holds. heldTheirs also keeps media unset, because a text takes the
  // place of the content.
  f.heldTheirs = !f.held && ageHeld == "theirs";
  f.media = !f.held && !f.heldTheirs && isMediaMessage(m);
  f.drawn = f.media && drawsMedia(m);
  f.heldMine = !f.held && f.mine && ageHeld == "mine";
  // This needs held and media to be settled first. When emoji stays empty, a text body is shown as
  // ordinary rich text.
  if (!f.held && !f.media && context.bigEmoji) f.emoji = emojiOnly(QString::fromStdString(m.body));
  // stale comes from MessageLine's timer for a translation that is pending too long, and it counts
  // like a reported failure.
  f.retry = !f.held && !f.mine && !transcriptComing(m) &&
            (m.translationStatus.value == "failed" || stale);
  f.showOriginal = !f.mine && context.shownOriginals.count(message.key) > 0;
  f.mineVoice = f.drawn && f.mine && m.kind == "voice";
  // Emoji alone take the bubble away only for the text kind, while a bare look does it for any
  // kind.
  f.bare = (!f.held && m.kind == "text" && f.emoji) || look == BubbleLook::bare;
  f.mediaLook = look == BubbleLook::media;
  return f;
}

bool heartsAllowed(const ChatMessage& message) {
  const MessageDto& m = message.message;
  return !message.pending && !m.secret && !m.held &&
         (m.kind == "text" || m.kind == "sticker" || m.kind == "gif");
}

bool watchesTranslation(const ChatMessage& message, bool mine) {
  const MessageDto& m = message.message;
  // Only a pending translation is watched; a failed one gets its retry note from bodyFlags()
  // without waiting.
  return !mine && m.translationStatus.value == "pending" && !transcriptComing(m);
}

QWidget* BodyPieces::take(const std::string& key) {
  for (auto it = pieces.begin(); it != pieces.end(); ++it) {
    // The QPointer reads null once its widget is destroyed, so such an entry is passed over and
    // the caller makes the piece again.
    if (it->key == key && it->widget) {
      QWidget* widget = it->widget;
      // Out of the list, the piece is out of drop()'s reach, and a second request for the same key
      // in one build would make another widget.
      pieces.erase(it);
      return widget;
    }
  }
  return nullptr;
}

BodyPieces BodyPieces::retryOnly() {
  BodyPieces out;
  for (auto it = pieces.begin(); it != pieces.end(); ++it) {
    if (it->key == kRetryKey && it->widget) {
      // The entry is moved, so the note is in one set only. The meta is not carried over, and the
      // next build makes a new one.
      out.pieces.push_back(std::move(*it));
      pieces.erase(it);
      break;
    }
  }
  return out;
}

void BodyPieces::drop() {
  const auto gone = [](QWidget* widget) {
    if (widget == nullptr) return;
    // The widget leaves the bubble at once, so lookups among the bubble's children no longer find
    // it, but the object lives on until the event loop deletes it.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
  };
  for (Piece& piece : pieces) gone(piece.widget);
  gone(meta);
  // With the list and the meta cleared, a second drop() does nothing.
  pieces.clear();
  meta = nullptr;
}

std::string mediaKeyOf(const ChatMessage& item) {
  // Works on a copy, in which the fields that do not touch the media go back to their defaults
  // before the dump. A new reaction thus gives the same key, and a changed media entry gives
  // another. Any field that toJson() writes and that is not cleared here makes the media widget
  // anew when it changes.
  MessageDto m = item.message;
  m.rev = 0;
  m.body.clear();
  m.preview.reset();
  m.original.reset();
  m.translationStatus = {};
  m.aiOff = false;
  m.replyTo.reset();
  m.editedAt.reset();
  m.status = {};
  m.reaction = {};
  m.unclear = false;
  m.effect.reset();
  m.transcript.reset();
  m.speech.reset();
  m.speechForThem.reset();
  // pending, failed and file sit outside the dto, so the dump misses them and they are added by
  // hand. A message that stops being pending therefore gets a new media piece.
  return keyOf({m.toJson().dump(), item.key, item.pending ? "pending" : "",
                item.failed ? "failed" : "", item.file ? item.file->toStdString() : ""});
}

BodyPieces buildBody(MetaFlow& flow, const ChatMessage& message,
                     const std::shared_ptr<const BubbleContext>& context, const BodyFlags& f,
                     const BodyStyle& style, BodyPieces kept) {
  const MessageDto& m = message.message;
  const BubbleContext& c = *context;
  QWidget* bubble = flow.parentWidget();
  const QLocale l = bubble->locale();
  const std::string lang = l.name().toStdString();
  const QString body = QString::fromStdString(m.body);
  // Kept pieces are added again one by one like new ones, so the order of the calls below is the
  // order in the flow.
  flow.takeAll();
  BodyPieces used;

  // The kept piece of the key or a new one from make, added to the flow.
  const auto place = [&](const std::string& key, auto make, bool fill = false) {
    using Made = decltype(make());
    // The cast is unchecked. It holds because the first part of each key names one kind of widget,
    // such as "quote" or "media"; a new kind of piece needs a name of its own.
    Made piece = static_cast<Made>(kept.take(key));
    if (piece == nullptr) {
      piece = make();
      flow.addPiece(piece, fill);
      // The flow shows what it is given only on the next turn; a shown bubble shows it now.
      QWidget* widget = piece;
      // A piece that was explicitly shown or hidden while it was made keeps that state, so one
      // that hid itself is not forced into view.
      if (bubble->isVisible() && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        widget->show();
      }
    } else {
      flow.addPiece(piece, fill);
    }
    used.pieces.push_back({key, piece, fill});
    return piece;
  };
  const auto richText = [](const QString& text) {
    auto* made = new BubbleText;
    made->setObjectName("bubble-body");
    std::vector<TextSpan> spans;
    for (const TextPiece& p : textPieces(text)) spans.push_back({p.text, p.link});
    made->setSpans(std::move(spans));
    return made;
  };
  // The links open through the newest context's actions.
  const auto linked = [&](BubbleText* piece) {
    // Set on kept pieces too, since the handler from an earlier build still holds that build's
    // context.
    piece->onLink = [context](const QString& address) {
      if (context->actions.openLink) context->actions.openLink(address);
    };
    return piece;
  };
  const auto rich = [&](const QString& text) {
    return linked(place(keyOf({"text", text.toStdString()}), [&] { return richText(text); }));
  };
  // Under media drawn to the bubble's edges the caption keeps clear of them.
  const auto caption = [&](const QString& text) {
    if (!f.mediaLook) {
      rich(text);
      return;
    }
    auto* box = place(keyOf({"caption", text.toStdString()}), [&] {
      auto* made = new QWidget;
      made->setObjectName("bubble-caption");
      auto* column = new QVBoxLayout(made);
      column->setContentsMargins(bubble::kCaptionSide, bubble::kCaptionTop, bubble::kCaptionSide,
                                 bubble::kCaptionBottom);
      column->addWidget(richText(text));
      return made;
    });
    // The box holds one BubbleText, the one from richText(), so this finds the caption whether the
    // box is new or kept.
    linked(box->findChild<BubbleText*>());
  };
  const auto secondary = [&](BubbleText* text, bool italic = false) {
    text->setInkOpacity(bubble::kSecondaryOpacity);
    // Only the slant is set here; family and size stay unset and come from the bubble's font.
    QFont font;
    font.setItalic(italic);
    text->setFont(font);
    return text;
  };

  // 1. The quote.
  if (!f.held && m.replyTo) {
    place(
        keyOf({"quote", *m.replyTo, addressOf(context.get())}),
        [&] { return new BubbleQuote(*m.replyTo, context); }, /*fill=*/true);
  }

  // 2. The content.
  const bool rtlUi = style.uiDirection == Qt::RightToLeft;
  if (f.held || f.heldTheirs) {
    const QString text = t(l, f.held ? "report.held" : "adult.heldTheirs");
    place(keyOf({"held", text.toStdString()}), [&] {
      BubbleText* made = uiNote(text, style.uiDirection);
      made->setObjectName("bubble-held");
      QFont font;
      font.setItalic(!rtlUi);  // Arabic script has no italics
      made->setFont(font);
      return made;
    });
  } else if (f.drawn && m.kind == "voice") {
    const MediaBodyInput in{.container = style.container,
                            .item = message,
                            .live = c.live,
                            .motion = c.motion,
                            .mine = f.mine,
                            .name = c.name};
    const SurfaceColours& colours = style.look.colours();
    const QColor fill = f.mine ? style.look.bubble : colours.line;
    const int leastWidth = static_cast<int>(std::lround(remWidth(bubble, 208)));
    // The player follows the whole message: its speech and transcript change what it plays.
    const std::string voice = keyOf(
        {m.toJson().dump(), mediaKeyOf(message), addressOf(in.container), addressOf(in.live.get()),
         f.mine ? "mine" : "", in.name.toStdString(), style.ink.name(QColor::HexArgb).toStdString(),
         fill.name(QColor::HexArgb).toStdString(), std::to_string(leastWidth), lang});
    place(
        keyOf({"voice", voice}),
        [&] {
          return new VoiceBubble({.container = style.container,
                                  .item = message,
                                  .mine = f.mine,
                                  .live = c.live,
                                  .name = c.name,
                                  .ink = style.ink,
                                  .fill = fill,
                                  .leastWidth = leastWidth});
        },
        /*fill=*/true);
    if (!body.isEmpty()) caption(body);
    if (const std::optional<VoiceNote> note = voiceNote(m, f.mine)) {
      if (note->retrying != nullptr) {
        auto* retry = place(keyOf({"voice-retry", note->key, note->retrying}), [&] {
          auto* made = new RetryNote(message, context, textKey(note->key), textKey(note->retrying));
          made->setObjectName("bubble-voice-retry");
          return made;
        });
        // The key names the two texts and not the message, so a kept note has to be told the
        // current one.
        retry->setMessage(message);
        retry->setLayoutDirection(style.uiDirection);
      } else {
        const QString text = t(l, note->key);
        place(keyOf({"voice-note", text.toStdString()}), [&] {
          BubbleText* made = secondary(uiNote(text, style.uiDirection));
          made->setObjectName("bubble-voice-note");
          QFont font;
          font.setPixelSize(13);
          made->setFont(font);
          made->setContentsMargins(0, 4, 0, 0);
          return made;
        });
      }
    }
    // The note shares the player's key, so the two are kept or rebuilt together.
    place(keyOf({"media-note", voice}), [&] { return new MediaNote(in); });
  } else if (f.drawn) {
    const MediaBodyInput in{.container = style.container,
                            .item = message,
                            .live = c.live,
                            .motion = c.motion,
                            .mine = f.mine,
                            .name = c.name};
    const std::string media =
        keyOf({mediaKeyOf(message), addressOf(in.container), addressOf(in.live.get()),
               in.motion ? "motion" : "", in.mine ? "mine" : "", in.name.toStdString(), lang});
    auto* shown = place(keyOf({"media", media}), [&] { return new MediaBody(in); });
    if (shown->content() != nullptr && !body.isEmpty()) caption(body);
    place(keyOf({"media-note", media}), [&] { return new MediaNote(in); });
  } else if (f.media && m.secret) {
    auto* box = place(keyOf({"secret", mediaKeyOf(message), f.mine ? "mine" : "", lang}),
                      [&] { return new SecretBox(m, message.key, f.mine); });
    // Set outside the maker because the key does not hold the width: a kept box also gets the one
    // that fits the current text size.
    box->setLeastWidth(static_cast<int>(std::lround(remWidth(bubble, media::kSecretMinWidth))));
  } else if (f.media) {
    // Media that is not drawn here (gated, soft or marked) shows the stand-in.
    place(keyOf({"placeholder", mediaKeyOf(message), lang}),
          [&] { return new MediaPlaceholder(m, message.key); });
    if ((!m.media || !gatedMedia(m)) && m.kind != "voice" && !body.isEmpty()) rich(body);
  } else if (!f.emoji) {
    rich(body);
  } else {
    const QString text = body.trimmed();
    place(keyOf({"emoji", text.toStdString()}), [&] {
      auto* emoji = new BubbleText;
      emoji->setObjectName("bubble-emoji");
      QFont font = Fonts::archivo(400, 100);
      QStringList families = Fonts::families();
      // Removed before it is put in front, so the family stands in the list exactly once and is
      // tried before the others.
      families.removeAll(QStringLiteral("Noto Color Emoji"));
      families.prepend(QStringLiteral("Noto Color Emoji"));
      font.setFamilies(families);
      font.setPixelSize(bubble::kBigEmojiSize);
      emoji->setFont(font);
      emoji->setLineHeight(bubble::kBigEmojiLineHeight);
      emoji->setText(text);
      return emoji;
    });
  }

  // 3. The retry note, keeping its lock across builds.
  if (f.retry) {
    auto* retry = place(kRetryKey, [&] {
      return new RetryNote(message, context, textKey("chat.translationFailed"),
                           textKey("chat.retrying"));
    });
    // The key is constant, so the note may come from any earlier build; message and direction are
    // therefore set each time.
    retry->setMessage(message);
    retry->setLayoutDirection(style.uiDirection);
  }

  // 4 - 7. Notes.
  if (!f.mine && m.aiOff && c.translating) {
    const QString text = t(l, "legal.aiOff.note", {{"name", c.name}});
    place(keyOf({"ai-off", text.toStdString()}), [&] {
      BubbleText* made = secondary(uiNote(text, style.uiDirection), true);
      made->setObjectName("bubble-ai-off");
      return made;
    });
  }
  if (f.heldMine) {
    const QString text = t(l, "adult.heldMine");
    place(keyOf({"held-mine", text.toStdString()}), [&] {
      BubbleText* made = uiNote(text, style.uiDirection);
      made->setObjectName("bubble-held-mine");
      made->setColour(style.look.appAccent);
      return made;
    });
  }
  if (f.mine && !f.heldMine && m.media && m.media->marked) {
    // A message of mine held for its age shows that note alone, even if its media is marked as
    // well.
    const QString text = t(l, "adult.marked");
    place(keyOf({"marked", text.toStdString()}), [&] {
      BubbleText* made = secondary(uiNote(text, style.uiDirection));
      made->setObjectName("bubble-marked");
      return made;
    });
  }
  if (f.mine && m.unclear) {
    const QString text = t(l, "chat.unclear");
    place(keyOf({"unclear", text.toStdString()}), [&] {
      BubbleText* made = uiNote(text, style.uiDirection);
      made->setObjectName("bubble-unclear");
      made->setInkOpacity(bubble::kSecondaryOpacity);
      QFont font;
      font.setLetterSpacing(QFont::AbsoluteSpacing,
                            Fonts::letterSpacing(langOf(bubble), kUnclearSpacing));
      made->setFont(font);
      return made;
    });
  }

  // 8. The text as written.
  if ((f.showOriginal || f.mineVoice) && m.original) {
    // My voice messages show this unasked. A message of theirs needs its key in shownOriginals,
    // which bodyFlags() ignores for mine.
    const QString heading = t(l, f.mine ? "chat.sentToThem" : "chat.original");
    place(
        keyOf({"original", heading.toStdString(), *m.original}),
        [&] { return new OriginalText(heading, QString::fromStdString(*m.original)); },
        /*fill=*/true);
  }

  // 9. Reactions.
  if (!f.held && (m.reaction.mine || m.reaction.theirs)) {
    // The key says nothing of the reaction, so the widget stays and setReaction() gives it the new
    // state.
    place("reactions", [] { return new BubbleReactions; })->setReaction(m.reaction);
  }

  // 10. The time and tick.
  BubbleMeta* meta = kept.meta;
  // Taken out of kept so that drop() at the end does not delete the meta still in use.
  kept.meta = nullptr;
  if (meta == nullptr) meta = new BubbleMeta;
  meta->set(message, f.mine, f.heldMine, f.bare || f.emoji.has_value(), style.ink,
            style.look.readTick, style.look.colours().danger);
  flow.setMeta(meta);
  // The meta goes in through setMeta() and not place(), so it needs its own show in a bubble
  // already on screen.
  if (bubble->isVisible() && meta->isHidden()) meta->show();
  flow.setInlineMeta(!f.emoji && !f.bare);
  used.meta = meta;
  // By now kept holds only pieces that no call above asked for.
  kept.drop();
  return used;
}

}  // namespace mirelvoss
