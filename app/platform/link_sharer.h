#pragma once
// Links leave the application: a link in a chat opens in the desktop's browser, and an invite
// link is "shared", which on the desktop means copied to the clipboard.
//
//   LinkSharer* links = container.read(linkSharerProvider);
//   if (co_await links->share(link) == Shared::copied) toast(this, t(locale(),
//   "toast.inviteCopied")); co_await links->open(url);   // false for a mail or file link: only
//   http and https open

#include <QCoro/QCoroTask>
#include <QString>

namespace mirelvoss {

enum class Shared { copied, failed };

class LinkSharer {
 public:
  virtual ~LinkSharer() = default;
  // True when an outside application took the link. Only "http" and "https" (in any case);
  // other schemes and text that is no URL open nothing and give false.
  virtual QCoro::Task<bool> open(QString url) = 0;
  // Puts the text on the clipboard; failed when the clipboard did not take it.
  virtual QCoro::Task<Shared> share(QString text) = 0;
};

// Through the toolkit: the desktop's URL launcher and the application clipboard.
class PlatformLinkSharer : public LinkSharer {
 public:
  QCoro::Task<bool> open(QString url) override;
  QCoro::Task<Shared> share(QString text) override;
};

}  // namespace mirelvoss
