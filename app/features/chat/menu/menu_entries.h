#pragma once
// What the message menu offers for one message: whether the reaction row shows and which
// entries are listed, in order. Pure: the menu widget draws what this gives, the chat page
// carries out what the user chose.
//
//   MenuInput input{.message = item, .myId = me, .canSave = saver.canSave(item)};
//   MenuChoices choices = menuChoices(input, false);
//   for (const MenuEntry& entry : choices.entries) addRow(entry);

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/core/media/voice/voice_source.h"
#include "app/core/sync/sync_reads.h"

namespace mirelvoss {

enum class MenuAction {
  reply,
  edit,
  copy,
  original,
  sent,
  unclear,
  save,
  voiceOriginal,
  voiceTranslated,
  voiceTheirs,
  report,
  deleteMe,
  deleteBoth,
};

// The menu's answer: a chosen action or a chosen reaction, never both.
struct MenuResult {
  std::optional<MenuAction> action{};
  std::optional<QString> reaction{};
  friend bool operator==(const MenuResult&, const MenuResult&) = default;
};

// The quick reactions, in their order.
inline const std::array<QString, 5> kMenuReactions = {
    QStringLiteral("\U0001F602"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("\U0001F525"),
    QStringLiteral("\U0001F618"), QStringLiteral("\U0001F62E")};

// Everything the menu decides from, as the chat page knows it when it opens the menu.
struct MenuInput {
  ChatMessage message{};
  std::string myId{};
  bool originalShown = false;               // the bubble shows the text as written
  bool blocked = false;                     // the chat is blocked
  bool canSave = false;                     // the media can be saved now
  QString saveLabel{};                      // the platform saver's label, looked up
  std::optional<VoiceSource> otherVoice{};  // what a switch of voices would play
  bool theirsVoice = false;  // the other person's synthesised voice of my message exists
};

enum class MenuIcon { reply, copy, translate, help, play, pencil, download, flag, bin, binCross };

// One row of the menu. action is none for Delete, which shows the delete choices.
struct MenuEntry {
  std::optional<MenuAction> action{};
  const char* textKey = nullptr;  // null: the text is given (the save label)
  QString text{};
  MenuIcon icon = MenuIcon::reply;
  bool danger = false;
  const char* noteKey = nullptr;  // a small note under the text
  // The object name of the row: "menu-" and the action, or "menu-delete".
  QString name() const;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

struct MenuChoices {
  bool reactions = false;
  std::vector<MenuEntry> entries{};
};

// The reaction row and the entries for the message; deleteChoices: Delete was tapped.
MenuChoices menuChoices(const MenuInput& input, bool deleteChoices);

// "reply", "deleteMe", ...
const char* menuActionName(MenuAction action);

}  // namespace mirelvoss
