/*
 * Builds the content of four settings pages from the account, and from two sources beside it: the
 * host's autostart setting and the list of blocked people. Each constructor ends with refresh(),
 * and children() turns the present state into new rows, with a waiting row while the account is
 * not there. The switches and language choices keep no value of their own: a change goes out as a
 * one-key save, or to the host for autostart. The language rows lead by route to the choice page,
 * which leaves before it saves.
 */
#include "app/features/settings/pages/account_pages.h"

#include <QPainter>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/notify/start_with_windows_setting.h"
#include "app/features/safety/blocked_state.h"
#include "app/features/settings/pages/read_lang_name.h"
#include "app/features/settings/settings_kit.h"
#include "base/async.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

// Takes the log text of work started with detached(), which nobody awaits.
void pagesLog(const QString& message) {
  appLog(logarea::kAccount, message);
}

// Uses the router's go, where the About page uses push. A widget with no router above it stays
// where it is.
void goTo(QWidget* from, const QString& location) {
  if (Router* router = Router::of(from)) router->go(location);
}

// The check mark of a language option; drawn only on the current one, but always taking its
// place so the titles line up.
class CheckMark : public QWidget {
 public:
  explicit CheckMark(bool visible) : visible_(visible) {
    setObjectName(visible ? "choice-check" : "choice-check-hidden");
    setFixedSize(20, 20);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The mark is left unpainted instead of being hidden, because a Qt layout gives no room to a
    // hidden widget.
    if (!visible_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(lookOf(this).appAccent, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(4, 10.5), QPointF(8.5, 15), QPointF(16, 5.5)}));
  }

 private:
  bool visible_;
};

}  // namespace

// ---- notifications ----

namespace {

// In the desktop's own words: the host writes a Run entry on Windows and an autostart entry
// of the session elsewhere.
#ifdef Q_OS_WIN
constexpr const char* kAutostartLabel = textKey("native.settings.startWithWindows");
#else
constexpr const char* kAutostartLabel = textKey("native.settings.startAtLogin");
#endif

}  // namespace

// The title is translated with the default QLocale(), because the widget's own locale() cannot be
// asked before the base class is constructed.
NotificationsScreen::NotificationsScreen(ProviderContainer& container, QWidget* parent)
    : SettingsPage(container, t(QLocale(), "settings.notifications"),
                   QStringLiteral("notifications"), parent) {
  setObjectName("notifications-screen");
  auto setting = container_.read(startWithWindowsProvider);
  // Autostart is not part of the account, so the page listens to it separately; the refresh()
  // below draws what is known already.
  autostartWatch_ = setting->listen([this](const std::optional<bool>&) { refresh(); });
  // Called from this constructor's body on purpose: while the base constructor runs, a virtual
  // call would not reach this class's children().
  refresh();
}

QList<QWidget*> NotificationsScreen::children(const MeDto* me) {
  const QLocale locale = this->locale();
  auto setting = container_.read(startWithWindowsProvider);
  const std::optional<bool> autostart = setting->value();
  std::function<void(bool)> turn;
  // Off and disabled until the host has said what it holds.
  if (autostart) {
    // The handler captures the setting and not the page. It does not go through saveSettingNow, so
    // the switch works even while the account is still missing.
    turn = [setting](bool on) { detached(setting->set(on), pagesLog); };
  }
  QList<QWidget*> out{new Group(
      {new GroupSwitch(t(locale, kAutostartLabel), autostart.value_or(false), turn,
                       QStringLiteral("settings-startWithWindows"))},
      {}, t(locale, "native.settings.startWithWindowsHint"))};
  // The autostart group is already in the list here, so a missing account holds back only the lock
  // preview.
  if (!me) {
    out.append(new Waiting);
    return out;
  }
  out.append(new Group({new GroupSwitch(
                           t(locale, "settings.lockPreview"), me->lockPreview,
                           [this](bool on) {
                             saveSettingNow(this, container_, Json{{"lockPreview", on}});
                           },
                           QStringLiteral("settings-lockPreview"))},
                       {}, t(locale, "settings.lockPreviewHint")));
  return out;
}

// ---- languages ----

LanguagesScreen::LanguagesScreen(ProviderContainer& container, QWidget* parent)
    : SettingsPage(container, t(QLocale(), "settings.langAndTranslation"),
                   QStringLiteral("languages"), parent) {
  setObjectName("languages-screen");
  refresh();
}

QList<QWidget*> LanguagesScreen::children(const MeDto* me) {
  if (!me) return {new Waiting};
  const QLocale locale = this->locale();
  // LangChoiceScreen::current() passes the stored code through the same pickUiLang, so the
  // language named in this row is the one checked on the choice page.
  const QString uiLang = pickUiLang(QString::fromStdString(me->uiLang)).toString();
  auto* ui =
      new GroupRow({.title = t(locale, "settings.uiLang"),
                    .value = t(locale, "langSelf." + uiLang),
                    .onTap = [this] { goTo(this, QStringLiteral("/home/settings/lang/ui")); },
                    .chevron = true,
                    .key = QStringLiteral("settings-uiLang")});
  auto* read =
      new GroupRow({.title = t(locale, "settings.iRead"),
                    .value = readLangName(locale, QString::fromStdString(me->readLang)),
                    .onTap = [this] { goTo(this, QStringLiteral("/home/settings/lang/read")); },
                    .chevron = true,
                    .key = QStringLiteral("settings-readLang")});
  return {
      new Group({ui}, {}, t(locale, "settings.uiLangHint")),
      new Group({read}, t(locale, "call.translate.translation"), t(locale, "settings.langHint"))};
}

// ---- a language choice ----

LangChoiceScreen::LangChoiceScreen(ProviderContainer& container, QString kind, QWidget* parent)
    : SettingsPage(container,
                   t(QLocale(), kind == QLatin1String("ui") ? "settings.uiLang" : "settings.iRead"),
                   QStringLiteral("choice-") + kind, parent),
      kind_(std::move(kind)) {
  setObjectName("lang-choice-screen");
  // kind_ has to be set by now, since children() chooses its options, hint and saved key through
  // ui().
  refresh();
}

// The code to be checked. The interface language is first mapped by pickUiLang, while the reading
// language is returned as stored, so options() can notice one that is not in uiLangs.
QString LangChoiceScreen::current(const MeDto& me) const {
  if (ui()) return pickUiLang(QString::fromStdString(me.uiLang)).toString();
  return QString::fromStdString(me.readLang);
}

QList<QPair<QString, QString>> LangChoiceScreen::options(const QLocale& locale, bool ui,
                                                         const QString& current) {
  QList<QPair<QString, QString>> out;
  // Without this row a reading language outside uiLangs would have no option to carry the check
  // mark. With current "xx" outside the list, the result starts with ("xx", "xx") and the uiLangs
  // entries follow; for the interface language nothing is added.
  if (!ui && !isUiLang(current)) out.append({current, current});
  for (QStringView lang : uiLangs) {
    const QString code = lang.toString();
    // The prefix decides how a language is named: "langSelf." texts for the interface language,
    // "lang." texts for the reading language.
    out.append({code, t(locale, (ui ? "langSelf." : "lang.") + code)});
  }
  return out;
}

QList<QWidget*> LangChoiceScreen::children(const MeDto* me) {
  if (!me) return {new Waiting};
  const QLocale locale = this->locale();
  // Each row captures this value, so a tap is compared with the language that was checked when the
  // rows were built.
  const QString now = current(*me);
  QList<QWidget*> rows;
  for (const auto& [code, label] : options(locale, ui(), now)) {
    rows.append(new GroupRow({.title = label,
                              .leading = new CheckMark(code == now),
                              .onTap =
                                  [this, code = code, now] {
                                    // Everything the save needs from the page is read into locals
                                    // before leavePage(), so the save below does not reach through
                                    // this after the page has been left.
                                    ProviderContainer& container = container_;
                                    const bool ui = this->ui();
                                    // Where a refusal is told, taken while the page is still in
                                    // place.
                                    SaveTarget target = SaveTarget::of(this);
                                    leavePage(this);
                                    // Choosing the checked language only leaves the page; no
                                    // request is made.
                                    if (code == now) return;
                                    saveSettingNow(
                                        std::move(target), container,
                                        Json{{ui ? "uiLang" : "readLang", code.toStdString()}});
                                  },
                              .key = QStringLiteral("choice-") + code}));
  }
  return {new Group(rows, {}, t(locale, ui() ? "settings.uiLangHint" : "settings.langHint"))};
}

// ---- privacy ----

PrivacyScreen::PrivacyScreen(ProviderContainer& container, QWidget* parent)
    : SettingsPage(container, t(QLocale(), "settings.privacyAndSecurity"),
                   QStringLiteral("privacy"), parent) {
  setObjectName("privacy-screen");
  // A change of the blocked list rebuilds the whole page, because the count is a plain text
  // computed in children().
  blockedWatch_ = container_.listen(
      blockedProvider, [this](const AsyncValue<std::optional<BlockedList>>&) { refresh(); });
  refresh();
}

QList<QWidget*> PrivacyScreen::children(const MeDto* me) {
  const QLocale locale = this->locale();
  QList<QWidget*> out;
  if (!me) {
    // Only the two switches depend on the account. The blocked row comes from its own provider and
    // is added below in either case.
    out.append(new Waiting);
  } else {
    out.append(new Group({new GroupSwitch(
                              t(locale, "settings.seen"), me->showSeen,
                              [this](bool on) {
                                // Each switch sends its own key alone, so changing one does not
                                // send the other's value along.
                                saveSettingNow(this, container_, Json{{"showSeen", on}});
                              },
                              QStringLiteral("settings-seen")),
                          new GroupSwitch(
                              t(locale, "settings.online"), me->showOnline,
                              [this](bool on) {
                                saveSettingNow(this, container_, Json{{"showOnline", on}});
                              },
                              QStringLiteral("settings-online"))},
                         {}, t(locale, "settings.privacyHint")));
  }
  // Three outcomes: no list yet leaves the row without a value, an empty list shows the
  // "settings.blockedNone" text, and three people show "3". An unknown count is therefore never
  // shown as nobody blocked.
  std::optional<QString> count;
  const AsyncValue<std::optional<BlockedList>> blocked = container_.read(blockedProvider);
  if (const std::optional<BlockedList>* list = blocked.value(); list && *list) {
    count = (*list)->empty() ? t(locale, "settings.blockedNone")
                             : QString::number(qulonglong((*list)->size()));
  }
  out.append(new Group({new GroupRow(
      {.title = t(locale, "settings.blocked"),
       .value = count,
       .onTap = [this] { goTo(this, QStringLiteral("/home/settings/privacy/blocked")); },
       .chevron = true,
       .key = QStringLiteral("settings-blocked")})}));
  return out;
}

}  // namespace mirelvoss

#include "moc_account_pages.cpp"
