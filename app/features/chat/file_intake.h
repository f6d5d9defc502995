#pragma once
// How files from outside reach a chat's page: files dropped on the window and Ctrl+V of
// copied files or a picture (one at a time: further ones are discarded after a note), the
// composer's attach button (the attach sheet) and pictures put into the composer's field
// (saved as "keyboard-<micros>.<ext>" in the send folder). Each goes to openPicked.
//
// Files are taken only while the page takes them: it is shown, the chat is not blocked, it
// is the front page of its stack and of every stack above it, and no sheet or dialog lies
// over it. Dropped files that arrive otherwise are discarded; Ctrl+V is then the field's.
//
//   new FileIntake(this, chatId, composer, {.blocked = ..., .replyTo = ..., .fileSent = ...});

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/platform/picked_file.h"
#include "base/subscription.h"

namespace mirelvoss {

class Composer;

class FileIntake : public QObject {
  Q_OBJECT

 public:
  struct Page {
    std::function<bool()> blocked;
    // The server id a file is sent in reply to, if any.
    std::function<std::optional<std::string>()> replyTo;
    // After a file was handed over (a reply target is used up).
    std::function<void()> fileSent;
  };

  // Lives as the page's child; follows drops and keys from the page's first show on.
  FileIntake(QWidget* page, QString chatId, Composer* composer, Page hooks);
  ~FileIntake() override;

  bool takesFiles() const;
  // The host's drop: existing regular files only (links followed), in order.
  void dropped(const QStringList& paths);
  // Ctrl+V within the page (the page's keys call it): whether the key was taken (files or a
  // picture on the clipboard).
  bool paste();
  // A picture put into the composer's field.
  void inserted(const QByteArray& bytes, const QString& mime);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static QCoro::Task<void> openFiles(QPointer<FileIntake> self, std::vector<PickedFile> files);
  static QCoro::Task<void> readClipboard(QPointer<FileIntake> self);
  static QCoro::Task<void> saveInserted(QPointer<FileIntake> self, QByteArray bytes, QString mime);
  void follow();
  bool covered() const;

  QPointer<QWidget> page_;
  QString chatId_;
  Page hooks_;
  bool following_ = false;
  Subscription drops_;
};

}  // namespace mirelvoss
