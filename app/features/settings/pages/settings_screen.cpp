/*
 * Builds the settings root as a list of groups, made afresh on each refresh() apart from the
 * update card, which is the same widget every time. The account only adds to the list: without it
 * the profile group is left out and the language row has no value, while the other rows stay. Taps
 * on page rows go through go() to the router; the two account-leaving rows start detached tasks
 * instead.
 */
#include "app/features/settings/pages/settings_screen.h"

#include "app/core/config/config.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/session/session.h"
#include "app/features/account/leave.h"
#include "app/features/common/look.h"
#include "app/features/settings/pages/read_lang_name.h"
#include "app/features/settings/settings_kit.h"
#include "app/features/update/update_screens.h"
#include "base/async.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

void settingsLog(const QString& message) {
  appLog(logarea::kAccount, message);
}

}  // namespace

// card_ is created in the initialiser list because the refresh() at the end already puts it at the
// head of the page.
SettingsScreen::SettingsScreen(ProviderContainer& container, QWidget* parent)
    : SettingsPage(container, t(QLocale(), "settings.title"), QStringLiteral("settings"), parent),
      card_(new UpdateCard(container)) {
  setObjectName("settings-screen");
  // This asks the session to check the account and does not wait. The refresh() after it is the
  // page's own, which draws what is known now; a later publication from the session redraws it.
  detached(container_.read(sessionProvider)->refresh(), settingsLog);
  refresh();
}

void SettingsScreen::go(const QString& location) {
  // Without a router above the page the tap does nothing.
  if (Router* router = Router::of(this)) router->go(location);
}

QList<QWidget*> SettingsScreen::children(const MeDto* me) {
  const QLocale locale = this->locale();
  // The card has to be in every list returned here. GroupedPage::setChildren() deletes a child
  // that is not given again, and card_ would then point to a destroyed widget.
  QList<QWidget*> out{card_};
  if (me) {
    const QString name = QString::fromStdString(me->displayName);
    out.append(new Group(
        {new GroupRow({.title = name,
                       .value = QStringLiteral("@") + QString::fromStdString(me->username),
                       .valueDirection = Qt::LeftToRight,
                       .leading = new Avatar(name, false, 44),
                       .onTap = [this] { go(QStringLiteral("/home/settings/me")); },
                       .chevron = true,
                       .key = QStringLiteral("settings-me")})}));
  }
  out.append(new Group(
      {new GroupRow({.title = t(locale, "settings.appearance"),
                     .onTap = [this] { go(QStringLiteral("/home/settings/look")); },
                     .chevron = true,
                     .key = QStringLiteral("settings-look")}),
       new GroupRow({.title = t(locale, "settings.notifications"),
                     .onTap = [this] { go(QStringLiteral("/home/settings/notifications")); },
                     .chevron = true,
                     .key = QStringLiteral("settings-notifications")})}));
  std::optional<QString> readLang;
  // While the account is unknown readLang stays empty rather than an empty string, so GroupRow
  // creates no value label and the title gets the whole width.
  if (me) readLang = readLangName(locale, QString::fromStdString(me->readLang));
  out.append(
      new Group({new GroupRow({.title = t(locale, "settings.langAndTranslation"),
                               .value = readLang,
                               .onTap = [this] { go(QStringLiteral("/home/settings/lang")); },
                               .chevron = true,
                               .key = QStringLiteral("settings-lang")}),
                 new GroupRow({.title = t(locale, "settings.privacyAndSecurity"),
                               .onTap = [this] { go(QStringLiteral("/home/settings/privacy")); },
                               .chevron = true,
                               .key = QStringLiteral("settings-privacy")})}));
  out.append(
      new Group({new GroupRow({.title = t(locale, "legal.about.title"),
                               .value = t(locale, "native.about.version",
                                          {{"version", QString::fromLatin1(kVersionText)}}),
                               .onTap = [this] { go(QStringLiteral("/home/settings/about")); },
                               .chevron = true,
                               .key = QStringLiteral("settings-about")})},
                QStringLiteral("Mirelvoss")));
  ProviderContainer* container = &container_;
  // The tap handler returns at once: the task runs detached with this page as its context, and
  // messages from it go to settingsLog.
  out.append(new Group({new GroupRow(
      {.title = t(locale, "me.logout"),
       .onTap = [this, container] { detached(logOut(this, *container), settingsLog); },
       .danger = true,
       .key = QStringLiteral("settings-logout")})}));
  out.append(new Group({new GroupRow(
      {.title = t(locale, "me.deleteAccount"),
       .onTap = [this, container] { detached(deleteAccount(this, *container), settingsLog); },
       .danger = true,
       .key = QStringLiteral("settings-delete")})}));
  return out;
}

}  // namespace mirelvoss

#include "moc_settings_screen.cpp"
