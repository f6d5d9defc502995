#include "app/features/call/call_page.h"

namespace mirelvoss {

CallPage::CallPage(std::optional<QString> callId, bool lockScreen, QWidget* parent)
    : QWidget(parent), callId_(std::move(callId)), lockScreen_(lockScreen) {
  setObjectName("call-page");
  setAutoFillBackground(true);
}

}  // namespace mirelvoss

#include "moc_call_page.cpp"
