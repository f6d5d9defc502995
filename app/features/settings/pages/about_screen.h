#pragma once
// The About page ("/home/settings/about"): the legal documents in the order of their index,
// the way to file a complaint, and this build's version. Both rows push their page on top.

#include <QWidget>

namespace mirelvoss {

class AboutScreen : public QWidget {
  Q_OBJECT

 public:
  // legalRoot: the folder of the legal index (the shipped documents unless a test gives one).
  explicit AboutScreen(const QString& legalRoot = {}, QWidget* parent = nullptr);
};

}  // namespace mirelvoss
