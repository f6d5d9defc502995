#pragma once
// Toasts as desktop notifications (org.freedesktop.Notifications on the session bus). The
// toast document's texts become the summary and body, its buttons the notification's
// actions, and its reply field an inline reply where the server offers one; clicks come
// back as toast activations. Only the notification server's own signals about
// notifications shown here count.

#include <QDBusConnection>
#include <QObject>
#include <deque>
#include <functional>
#include <map>

#include "host/common/toasts.h"
#include "host/linux/toast_document.h"

namespace mirelvoss::host {

inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
inline constexpr char kNotificationsInterface[] = "org.freedesktop.Notifications";

// Codes of the refusal texts, as the toast system's errors are coded elsewhere.
inline constexpr std::uint32_t kToastBadDocument = 0x80070057;   // invalid argument
inline constexpr std::uint32_t kToastSystemFailed = 0x80004005;  // unspecified failure

class DbusToasts : public QObject, public ToastPort {
  Q_OBJECT

 public:
  DbusToasts(QDBusConnection bus, ActivationQueue& activations, QObject* parent = nullptr);

  void show(const std::u16string& xml, const std::u16string& tag, const std::u16string& group,
            bool quiet, Shown done) override;
  bool remove(const std::u16string& tag, const std::u16string& group) override;
  bool removeGroup(const std::u16string& group) override;
  std::vector<std::string> history() override;

 private Q_SLOTS:
  void actionInvoked(uint id, const QString& actionKey);
  void replied(uint id, const QString& text);
  void closed(uint id, uint reason);

 private:
  struct Toast {
    QString group;
    QString tag;
    ToastDocument document;
  };

  void whenCapabilitiesKnown(std::function<void()> then);
  void notify(ToastDocument document, QString tag, QString group, bool quiet, Shown done);
  void close(uint id);
  uint idOf(const QString& group, const QString& tag) const;

  QDBusConnection bus_;
  ActivationQueue& activations_;
  bool capabilitiesKnown_ = false;
  bool inlineReply_ = false;
  bool bodyMarkup_ = false;
  std::deque<std::function<void()>> waiting_;
  std::map<uint, Toast> shown_;  // by the server's id
};

}  // namespace mirelvoss::host
