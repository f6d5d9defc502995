/*
 * Works out the rows of a message's menu and whether reactions go with them. factsOf reduces the
 * message to flags, and menuChoices tests these along with the chat's state, adding rows in
 * display order. Call and system lines and the step after Delete return early with short lists of
 * their own.
 */
#include "app/features/chat/menu/menu_entries.h"

namespace mirelvoss {
namespace {

// The facts about one message that the entries depend on.
struct Facts {
  bool mine, pending, text, line, voice, held, secret, withheld, caption, hasOriginal, playable;
};

Facts factsOf(const MenuInput& input) {
  const MessageDto& m = input.message.message;
  Facts f{};
  f.mine = m.senderId == input.myId;
  f.pending = input.message.pending;
  f.text = m.kind == "text";
  f.line = m.kind == "call" || m.kind == "system";
  f.voice = m.kind == "voice";
  f.held = m.held;
  f.secret = m.secret.has_value();
  // A message without media is never withheld.
  f.withheld = m.media && (m.media->gate.has_value() || m.media->soft || m.media->marked);
  // The body of a message that is not plain text, such as a voice message with words. It is false
  // for secret or withheld content, which keeps Copy and the original text from being offered
  // there.
  f.caption = !f.text && !f.secret && !f.withheld && !m.body.empty();
  // Builds on caption, so it must be set after it.
  f.hasOriginal = !f.secret && (f.text || f.caption) && m.original.has_value();
  f.playable = f.voice && !f.secret && !f.withheld;
  return f;
}

MenuEntry entry(MenuAction action, const char* key, MenuIcon icon) {
  return MenuEntry{.action = action, .textKey = key, .icon = icon};
}

// Shared by call and system lines and by the delete step; unlike deleteBoth it is not marked as
// dangerous.
MenuEntry deleteMe() {
  return entry(MenuAction::deleteMe, "msgMenu.deleteMe", MenuIcon::bin);
}

}  // namespace

// These names become part of the rows' object names through MenuEntry::name, so renaming one
// changes how its row is found.
const char* menuActionName(MenuAction action) {
  switch (action) {
    case MenuAction::reply:
      return "reply";
    case MenuAction::edit:
      return "edit";
    case MenuAction::copy:
      return "copy";
    case MenuAction::original:
      return "original";
    case MenuAction::sent:
      return "sent";
    case MenuAction::unclear:
      return "unclear";
    case MenuAction::save:
      return "save";
    case MenuAction::voiceOriginal:
      return "voiceOriginal";
    case MenuAction::voiceTranslated:
      return "voiceTranslated";
    case MenuAction::voiceTheirs:
      return "voiceTheirs";
    case MenuAction::report:
      return "report";
    case MenuAction::deleteMe:
      return "deleteMe";
    case MenuAction::deleteBoth:
      return "deleteBoth";
  }
  return "";
}

QString MenuEntry::name() const {
  return QStringLiteral("menu-") + QString::fromLatin1(action ? menuActionName(*action) : "delete");
}

MenuChoices menuChoices(const MenuInput& input, bool deleteChoices) {
  const Facts f = factsOf(input);
  MenuChoices choices;
  choices.reactions = !f.pending && !f.line && !f.held && !input.blocked && !deleteChoices;
  std::vector<MenuEntry>& out = choices.entries;
  // Tested before deleteChoices, so a call or system line never offers deletion for both.
  if (f.line) {
    out.push_back(deleteMe());
    return choices;
  }
  if (deleteChoices) {
    out.push_back(deleteMe());
    MenuEntry both = entry(MenuAction::deleteBoth, "msgMenu.deleteBoth", MenuIcon::binCross);
    both.danger = true;
    out.push_back(both);
    return choices;
  }
  const MessageDto& m = input.message.message;
  if (!f.pending && !f.held && !input.blocked) {
    out.push_back(entry(MenuAction::reply, "msgMenu.reply", MenuIcon::reply));
  }
  // Blocked chats and pending messages keep Copy, which only needs the text at hand.
  if (!f.held && (f.text || f.caption)) {
    out.push_back(entry(MenuAction::copy, "msgMenu.copy", MenuIcon::copy));
  }
  // hasOriginal leads to one of two rows: sent for my own message, original for another person's,
  // never both.
  if (!f.held && f.mine && f.hasOriginal) {
    out.push_back(entry(MenuAction::sent, "msgMenu.showSent", MenuIcon::translate));
  }
  if (!f.held && !f.mine && f.hasOriginal) {
    // The action is the same either way; only the label follows what the bubble shows now.
    MenuEntry original = entry(
        MenuAction::original, input.originalShown ? "msgMenu.hideOriginal" : "msgMenu.showOriginal",
        MenuIcon::translate);
    original.noteKey = "legal.aiText.label";
    out.push_back(original);
  }
  // Captions do not count here, only plain text whose translation has finished.
  if (!f.held && !f.mine && f.text && m.translationStatus == "done") {
    out.push_back(entry(MenuAction::unclear, "msgMenu.unclear", MenuIcon::help));
  }
  // This row is for other people's voice messages and the next for my own, so a message gets at
  // most one play row.
  if (!f.held && f.playable && !f.mine && input.otherVoice) {
    const bool original = *input.otherVoice == VoiceSource::original;
    out.push_back(entry(original ? MenuAction::voiceOriginal : MenuAction::voiceTranslated,
                        original ? "voice.listenOriginal" : "voice.listenTranslated",
                        MenuIcon::play));
  }
  if (!f.held && f.playable && f.mine && !f.pending && input.theirsVoice) {
    out.push_back(entry(MenuAction::voiceTheirs, "voice.listenTheirs", MenuIcon::play));
  }
  if (!f.held && f.mine && !f.pending && f.text && !input.blocked) {
    out.push_back(entry(MenuAction::edit, "msgMenu.edit", MenuIcon::pencil));
  }
  // The label arrives as finished text, so textKey stays null.
  if (!f.held && !f.secret && input.canSave && !f.withheld) {
    MenuEntry save{.action = MenuAction::save, .text = input.saveLabel, .icon = MenuIcon::download};
    out.push_back(save);
  }
  // held and blocked are not tested: a held message from someone else still offers Report and
  // Delete, and nothing more.
  if (!f.mine && !f.pending) {
    out.push_back(entry(MenuAction::report, "report.message", MenuIcon::flag));
  }
  // Having no action marks this row as the one that leads to a second call with deleteChoices set.
  out.push_back(MenuEntry{.textKey = "msgMenu.delete", .icon = MenuIcon::bin, .danger = true});
  return choices;
}

}  // namespace mirelvoss
