#pragma once
// The full-window page on which the user looks at one photo, GIF, video or file before
// sending it: a night screen with a back button and the kind's title, the preview in the
// middle, and a caption with the send button at the bottom. Sending hands the file to
// MediaSend with the trimmed caption (and a video's measurements, taken when the page
// opened), then closes the page; a failure leaves it open with its caption. While it sends,
// nothing closes it. Pushed by openPicked at kSendLocation with its SendRequest.
//
//   router->pushForResult(kSendLocation, QVariant::fromValue(request));

#include <optional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/core/media/send/probe.h"
#include "app/features/chat/composer/refuse_long_paste.h"
#include "app/features/compose/open_picked.h"
#include "base/shared_future.h"

class QLabel;
class QPlainTextEdit;
class QAbstractButton;

namespace mirelvoss {

class BackButton;
class ComposerField;
class SendButton;
class VideoPreview;

class SendScreen : public QWidget {
  Q_OBJECT

 public:
  // Without a request (a location typed by hand) the page only offers to go back.
  explicit SendScreen(SendRequestPtr request, QWidget* parent = nullptr);
  ~SendScreen() override;

  const SendRequestPtr& request() const { return request_; }
  bool sending() const { return sending_; }
  QPlainTextEdit* caption() const;
  QAbstractButton* sendButton() const;
  QAbstractButton* backButton() const;
  QLabel* title() const { return title_; }
  // The preview shown now: a PicturePreview, FilePreview or VideoPreview, or null while a
  // picture is read.
  QWidget* preview() const { return preview_; }
  // Whether the video's measurements are in (always true for the other kinds).
  bool probed() const { return probed_; }

  // The send button and Enter in the caption.
  void send();
  // The back button: closes the page unless it is sending.
  void back();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  static QCoro::Task<void> readPicture(QPointer<SendScreen> self, QString path);
  static QCoro::Task<void> followProbe(QPointer<SendScreen> self, SharedFuture<Probe> probe);
  static QCoro::Task<void> sendNow(QPointer<SendScreen> self, SendRequestPtr request,
                                   QString caption);
  void showPreview(QWidget* preview);
  void showFileBox();
  void leave();
  void refresh();

  SendRequestPtr request_;
  RefuseLongPaste limit_;
  bool sending_ = false;
  bool probed_ = true;
  // A video's measurements, started when the page opened.
  SharedFuture<Probe> probe_;
  BackButton* back_;
  QLabel* title_;
  QWidget* middle_;
  QWidget* preview_ = nullptr;
  VideoPreview* video_ = nullptr;
  ComposerField* caption_;
  SendButton* send_;
};

}  // namespace mirelvoss
