#include "app/features/legal_notice/legal_notice_host.h"

#include <QVBoxLayout>

namespace mirelvoss {

LegalNoticeHost::LegalNoticeHost(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName("legal-notice-host");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

}  // namespace mirelvoss

#include "moc_legal_notice_host.cpp"
