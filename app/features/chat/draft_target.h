#pragma once
// The message the chat page's composer replies to or edits. The chat page owns it (its
// message actions set it); the composer reads it and asks the page to clear it.

#include "app/core/sync/sync_reads.h"

namespace mirelvoss {

struct DraftTarget {
  bool edit = false;  // true: the composer edits the message; false: it replies to it
  ChatMessage message{};
};

}  // namespace mirelvoss
