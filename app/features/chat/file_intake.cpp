/*
 * Leads dropped files, clipboard files, inserted pictures and the attach button to sending in one
 * chat. Drops and clipboard files meet in openFiles(), which keeps the first and discards the
 * others; an inserted picture is written to the send folder first and then goes to openPicked()
 * directly. The slow steps are static coroutines holding a QPointer to the intake, which they test
 * again after a wait, and files that can no longer be delivered go to discardPicked(). Drops are
 * followed from a show of the page on.
 */
#include "app/features/chat/file_intake.h"

#include <chrono>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/send/media_send.h"
#include "app/features/chat/composer/composer.h"
#include "app/features/common/ask.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/in_view.h"
#include "app/features/common/toast.h"
#include "app/features/compose/attach_sheet.h"
#include "app/features/compose/open_picked.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

void logIntake(const QString& message) {
  appLog(logarea::kMedia, QStringLiteral("intake: ") + message);
}

QString insertedExtension(const QString& mime) {
  if (mime == QLatin1String("image/png")) return QStringLiteral("png");
  if (mime == QLatin1String("image/webp")) return QStringLiteral("webp");
  if (mime == QLatin1String("image/gif")) return QStringLiteral("gif");
  // Other types, image/jpeg among them, end up as jpg.
  return QStringLiteral("jpg");
}

// Takes the list by value, because the coroutine may go on after its caller's list is gone.
QCoro::Task<void> discardAll(std::vector<PickedFile> files) {
  // One after another.
  for (const PickedFile& file : files) co_await discardPicked(file);
}

}  // namespace

FileIntake::FileIntake(QWidget* page, QString chatId, Composer* composer, Page hooks)
    : QObject(page), page_(page), chatId_(std::move(chatId)), hooks_(std::move(hooks)) {
  page->installEventFilter(this);
  if (!composer) return;
  // The composer keeps the callbacks below and may call them after the intake is gone, hence the
  // guarded pointer.
  QPointer<FileIntake> self(this);
  composer->setOnAttach([self] {
    if (!self || !self->page_) return;
    // The reply target is read at the click; a change while the sheet is open does not alter what
    // it was given.
    std::optional<std::string> replyTo =
        self->hooks_.replyTo ? self->hooks_.replyTo() : std::nullopt;
    detached(showAttachSheet(
                 self->page_, self->chatId_,
                 [self] {
                   if (self && self->hooks_.fileSent) self->hooks_.fileSent();
                 },
                 std::move(replyTo)),
             logIntake);
  });
  composer->setOnInserted([self](const QByteArray& bytes, const QString& mime) {
    if (self) self->inserted(bytes, mime);
  });
}

FileIntake::~FileIntake() = default;

void FileIntake::follow() {
  if (following_) return;
  ProviderContainer* c = ProviderScope::of(page_);
  if (!c) return;
  // Set only once a container is found, so a show without a scope is tried again at the next one,
  // while later shows do not subscribe twice.
  following_ = true;
  if (FileDrops* drops = c->read(fileDropsProvider)) {
    drops_ = drops->dropped([this](const QStringList& paths) { dropped(paths); });
  }
}

bool FileIntake::covered() const {
  QWidget* area = ModalLayer::areaFor(page_);
  if (area) {
    for (ModalLayer* layer : area->findChildren<ModalLayer*>()) {
      // A sheet on its way out no longer counts as covering the page.
      if (layer->isVisible() && !layer->isClosing()) return true;
    }
  }
  // The dialogs lie over the whole window.
  return dialogShown(page_->window());
}

bool FileIntake::takesFiles() const {
  if (!page_ || !page_->isVisible()) return false;
  // A page that gives no blocked hook counts as not blocked.
  if (hooks_.blocked && hooks_.blocked()) return false;
  return InFront::of(page_) && !covered();
}

void FileIntake::dropped(const QStringList& paths) {
  std::vector<PickedFile> files;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    // Folders, missing paths and broken links are left out without a word.
    if (!info.exists() || !info.isFile()) continue;
    PickedFile file;
    file.path = path;
    file.name = info.fileName();
    files.push_back(file);
  }
  // The list may be empty here; openFiles() then returns silently.
  detached(openFiles(this, std::move(files)), logIntake);
}

QCoro::Task<void> FileIntake::openFiles(QPointer<FileIntake> self, std::vector<PickedFile> files) {
  if (files.empty()) co_return;
  // Tested here and not in the callers, since the page may have been covered or hidden while the
  // clipboard was being read.
  if (!self || !self->takesFiles()) {
    co_await discardAll(std::move(files));
    co_return;
  }
  if (files.size() > 1) {
    toast(self->page_, t(self->page_->locale(), "native.send.oneAtATime"));
    // Of three files, the first is kept and the second and third go.
    std::vector<PickedFile> others(files.begin() + 1, files.end());
    co_await discardAll(std::move(others));
  }
  PickedFile first = files.front();
  // Discarding the others may have outlasted the page, so it is looked at again before anything is
  // opened over it.
  if (!self || !self->page_ || !self->page_->isVisible()) {
    co_await discardPicked(first);
    co_return;
  }
  std::optional<std::string> replyTo = self->hooks_.replyTo ? self->hooks_.replyTo() : std::nullopt;
  std::function<void()> sent = [self] {
    if (self && self->hooks_.fileSent) self->hooks_.fileSent();
  };
  co_await openPicked(self->page_, self->chatId_, std::move(first), PickedFrom::elsewhere,
                      std::move(sent), std::move(replyTo));
}

bool FileIntake::paste() {
  ProviderContainer* c = ProviderScope::of(page_);
  ClipboardFiles* clipboard = c ? c->read(clipboardFilesProvider) : nullptr;
  // False leaves the key with the page, so the field can paste as usual.
  if (!clipboard || !takesFiles()) return false;
  // Text on the clipboard is the field's to paste.
  if (!clipboard->hasFiles()) return false;
  // The key counts as taken before the reading is done; an empty or failed read is told by a toast
  // later.
  detached(readClipboard(this), logIntake);
  return true;
}

QCoro::Task<void> FileIntake::readClipboard(QPointer<FileIntake> self) {
  // The callers pass a living intake, so self is used unchecked up to the first co_await and
  // tested after it.
  ProviderContainer* c = ProviderScope::of(self->page_);
  if (!c) co_return;
  ClipboardFiles* clipboard = c->read(clipboardFilesProvider);
  FolderFunction sendFolder = c->read(sendFolderProvider);
  std::vector<PickedFile> files;
  bool failed = false;
  try {
    SharedFuture<QString> folding = sendFolder();
    const QString folder = co_await folding;
    files = co_await clipboard->read(folder);
  } catch (...) {
    logIntake(QStringLiteral("clipboard: ") +
              QString::fromStdString(errorTypeName(std::current_exception())));
    // A handler cannot co_await, so the failure is only noted here and dealt with below.
    failed = true;
  }
  if (!self || !self->page_) {
    // The files were read for a page that is gone, so they are given back to discardPicked() and
    // not left behind.
    co_await discardAll(std::move(files));
    co_return;
  }
  if (failed || files.empty()) {
    if (self->page_->isVisible()) {
      toast(self->page_, t(self->page_->locale(), failed ? "error.generic" : "media.notAllowed"));
    }
    co_return;
  }
  co_await openFiles(self, std::move(files));
}

void FileIntake::inserted(const QByteArray& bytes, const QString& mime) {
  if (bytes.isEmpty()) return;
  detached(saveInserted(this, bytes, mime), logIntake);
}

QCoro::Task<void> FileIntake::saveInserted(QPointer<FileIntake> self, QByteArray bytes,
                                           QString mime) {
  ProviderContainer* c = ProviderScope::of(self->page_);
  if (!c) co_return;
  FolderFunction sendFolder = c->read(sendFolderProvider);
  const QString extension = insertedExtension(mime);
  std::optional<PickedFile> file;
  try {
    SharedFuture<QString> folding = sendFolder();
    const QString folder = co_await folding;
    // Microseconds in the name keep pictures inserted one after another from sharing a path.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const QString path =
        QDir(folder).filePath(QStringLiteral("keyboard-%1.%2").arg(micros).arg(extension));
    // QSaveFile puts the file at its path only on commit(), so a short or failed write leaves no
    // partial picture there, and file stays empty.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
      throw std::runtime_error("the inserted picture could not be written");
    }
    // The picture goes on under a plain name such as image.png, while its path keeps the keyboard
    // name.
    file = PickedFile{.path = path, .name = "image." + extension, .mime = mime, .copy = true};
  } catch (...) {
    logIntake(QStringLiteral("insert: ") +
              QString::fromStdString(errorTypeName(std::current_exception())));
  }
  if (!self || !self->page_) {
    if (file) co_await discardPicked(*file);
    co_return;
  }
  if (!file) {
    toast(self->page_, t(self->page_->locale(), "media.sendFailed"));
    co_return;
  }
  std::optional<std::string> replyTo = self->hooks_.replyTo ? self->hooks_.replyTo() : std::nullopt;
  std::function<void()> sent = [self] {
    if (self && self->hooks_.fileSent) self->hooks_.fileSent();
  };
  co_await openPicked(self->page_, self->chatId_, std::move(*file), PickedFrom::elsewhere,
                      std::move(sent), std::move(replyTo));
}

bool FileIntake::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_.data() && event->type() == QEvent::Show) follow();
  // The event is only observed; the page still handles its own show.
  return false;
}

}  // namespace mirelvoss

#include "moc_file_intake.cpp"
