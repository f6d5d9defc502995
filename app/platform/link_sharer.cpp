#include "app/platform/link_sharer.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace mirelvoss {

QCoro::Task<bool> PlatformLinkSharer::open(QString url) {
  const QUrl parsed(url, QUrl::StrictMode);
  // The parser gives the scheme in lower case; anything but the web (mail, files, custom
  // handlers) could start a program of its own.
  if (!parsed.isValid() || (parsed.scheme() != u"http" && parsed.scheme() != u"https")) {
    co_return false;
  }
  co_return QDesktopServices::openUrl(parsed);
}

QCoro::Task<Shared> PlatformLinkSharer::share(QString text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) co_return Shared::failed;
  clipboard->setText(text, QClipboard::Clipboard);
  // The clipboard reports no refusal; what it gives back tells whether it took the text.
  co_return clipboard->text(QClipboard::Clipboard) == text ? Shared::copied : Shared::failed;
}

}  // namespace mirelvoss
