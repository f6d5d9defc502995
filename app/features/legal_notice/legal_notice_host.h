#pragma once
// Around the signed-in application: shows the child. The due legal notices and the question
// about sensitive content come with the legal screens.

#include <QWidget>

namespace mirelvoss {

class LegalNoticeHost : public QWidget {
  Q_OBJECT

 public:
  explicit LegalNoticeHost(QWidget* child, QWidget* parent = nullptr);
};

}  // namespace mirelvoss
