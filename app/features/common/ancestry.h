#pragma once
// For watches that follow the nearest widget of some kind above another (the page stack and
// mark of InFront, the chats shell's wide flag): they must look again whenever the widget, or
// any widget above it, is moved under another parent.

#include <functional>

class QWidget;

namespace mirelvoss {

// Calls onMove now and after every change of parent of the widget or of a widget above it, for
// as long as the widget lives.
void followAncestry(QWidget* widget, std::function<void()> onMove);

}  // namespace mirelvoss
