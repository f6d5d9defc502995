#pragma once
// The attach sheet: a bottom sheet with two chips, the gallery (first) and the files tab, and
// under them the tab's tiles: "choose from the gallery" or "choose a file". The desktop has
// no camera, so there is no camera tile. Choosing a tile closes the sheet with its answer;
// dismissing it any other way gives none.
//
//   co_await showAttachSheet(page, chatId, [page] { page->replySent(); }, replyTo);

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/shared_future.h"

class QHBoxLayout;

namespace mirelvoss {

// The sheet's answer. photo and video are the camera's, which the desktop never offers.
enum class AttachPick { photo, video, gallery, file };

// One choice of the sheet: a rounded box of 120 by 104 with an icon above a centred label of
// at most two lines, cut with an ellipsis.
class AttachTile : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kWidth = 120;
  static constexpr int kHeight = 104;
  enum class Icon { addPhoto, file };

  AttachTile(Icon icon, const QString& label, QWidget* parent = nullptr);
  // The label as drawn, line by line.
  QStringList lines() const;
  QSize sizeHint() const override { return {kWidth, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
};

class AttachSheet : public QWidget {
  Q_OBJECT

 public:
  explicit AttachSheet(const QLocale& locale, QWidget* parent = nullptr);

  bool filesTab() const { return filesTab_; }
  void selectTab(bool files);
  // What was chosen, none until a tile is.
  std::optional<AttachPick> answer() const { return *answer_; }
  // The answer as it will be, for whoever outlives the sheet.
  std::shared_ptr<std::optional<AttachPick>> answerHolder() const { return answer_; }

 private:
  void choose(AttachPick pick);
  void refresh();

  bool filesTab_ = false;
  std::shared_ptr<std::optional<AttachPick>> answer_ =
      std::make_shared<std::optional<AttachPick>>();
  QAbstractButton* galleryChip_;
  QAbstractButton* filesChip_;
  QHBoxLayout* tiles_;
};

// Opens the sheet over context; completes with its answer when it closes.
SharedFuture<std::optional<AttachPick>> askAttach(QWidget* context);

// The composer's attach button: the sheet, then the platform's picker for the answer, then
// openPicked (the files tab's file as PickedFrom::file, the gallery's as media).
QCoro::Task<void> showAttachSheet(QPointer<QWidget> context, QString chatId,
                                  std::function<void()> sent, std::optional<std::string> replyTo);

}  // namespace mirelvoss
