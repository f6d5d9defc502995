#include "app/features/shell/shell.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/page_stack.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/ancestry.h"
#include "app/features/common/in_view.h"
#include "app/features/common/look.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/shell/routes.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

// A full-height line in the surface's line colour.
class Divider : public QWidget {
 public:
  Divider() {
    setObjectName("shell-divider");
    setFixedWidth(1);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), lookOf(this).colours().line);
  }
};

// The translate glyph: a written sign and a letter A, overlapping.
class TranslateGlyph : public QWidget {
 public:
  TranslateGlyph() {
    setObjectName("empty-pane-glyph");
    setFixedSize(40, 40);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width() / 24.0, height() / 24.0);
    p.setPen(QPen(lookOf(this).colours().muted, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The sign: a bar, a stem and a crossing stroke.
    p.drawLine(QPointF(2, 5), QPointF(15, 5));
    p.drawLine(QPointF(8.5, 2.5), QPointF(8.5, 5));
    QPainterPath sweep;
    sweep.moveTo(12.5, 5);
    sweep.cubicTo(11.5, 9.5, 8, 13.5, 3.5, 16.5);
    p.drawPath(sweep);
    QPainterPath back;
    back.moveTo(5.5, 9);
    back.cubicTo(7, 11.5, 9, 13.5, 12, 15);
    p.drawPath(back);
    // The letter.
    p.drawLine(QPointF(12.5, 22), QPointF(17, 10.5));
    p.drawLine(QPointF(17, 10.5), QPointF(21.5, 22));
    p.drawLine(QPointF(14.2, 18), QPointF(19.8, 18));
  }
};

QLabel* centredLabel(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

class StackHost : public PageHost {
 public:
  StackHost() : stack_(new PageStack) {}
  ~StackHost() override {
    if (stack_ && !stack_->parent()) delete stack_;
  }
  QWidget* widget() override { return stack_; }
  void push(QWidget* page, bool fullscreenDialog, bool animated) override {
    stack_->push(page, {.fullscreenDialog = fullscreenDialog}, animated);
  }
  void pop() override {
    if (!stack_->pop()) stack_->remove(stack_->current());
  }
  void remove(QWidget* page) override { stack_->remove(page); }

 private:
  QPointer<PageStack> stack_;
};

Route page(QString path, Route::Build build, std::vector<Route> routes = {}) {
  return Route::page(std::move(path), std::move(build), std::move(routes));
}

}  // namespace

// ---- the route ----

std::unique_ptr<PageHost> makePageStackHost() {
  return std::make_unique<StackHost>();
}

Route chatRoutes(HomePages pages) {
  auto listPane = pages.listPane;
  std::vector<Route> settings = {
      page("me", pages.me),
      page("look", pages.look),
      page("notifications", pages.notifications),
      page("lang", pages.languages, {page(":kind", pages.langChoice)}),
      page("privacy", pages.privacy, {page("blocked", pages.blocked)}),
      page("about", pages.about),
  };
  std::vector<Route> home = {
      page("chat/:id", pages.chat, {page("profile", pages.person)}),
      page("find", pages.find),
      page("settings", pages.settings, std::move(settings)),
  };
  return Route::shell(
      [pages](const RouteState& state, QWidget* navigator) -> QWidget* {
        return new ChatsShell(pages, chatIdOf(state.location), new InFront(navigator));
      },
      {page(
          "/home", [listPane](const RouteState&) -> QWidget* { return new HomePage(listPane); },
          std::move(home))},
      [](QWidget* shell, const RouteState& state) {
        static_cast<ChatsShell*>(shell)->setSelectedChatId(chatIdOf(state.location));
      });
}

// ---- the shell ----

ChatsShell::ChatsShell(const HomePages& pages, std::optional<QString> selectedChatId,
                       QWidget* child, QWidget* parent)
    : QWidget(parent), pages_(pages), selected_(std::move(selectedChatId)) {
  setObjectName("chats-shell");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  listColumn_ = new QWidget;
  listColumn_->setObjectName("chat-list-column");
  listColumn_->setFixedWidth(kListWidth);
  listColumn_->setAutoFillBackground(true);
  ScreenLook::attach(listColumn_, ScreenTheme::rest);
  auto* column = new QVBoxLayout(listColumn_);
  column->setContentsMargins(0, 0, 0, 0);
  list_ = pages_.listPane ? pages_.listPane(selected_) : nullptr;
  if (list_) column->addWidget(list_);

  divider_ = new Divider;
  ScreenLook::attach(divider_, ScreenTheme::rest);

  row->addWidget(listColumn_);
  row->addWidget(divider_);
  row->addWidget(child, 1);
  if (list_ && !list_->isComplete() && pages_.loading) {
    loading_ = pages_.loading();
    loading_->setParent(this);
    connect(list_, &ListPane::complete, this, [this] {
      // Hidden now and deleted after this turn: the list may be complete while the toolkit
      // shows this shell's children, and it goes on through the list of them it took.
      if (QWidget* page = loading_.data()) {
        loading_ = nullptr;
        page->hide();
        page->deleteLater();
      }
      // The title bar reads the surface under it again at the next frame.
      update();
    });
  }
  layOut();
}

void ChatsShell::setSelectedChatId(std::optional<QString> chatId) {
  if (chatId == selected_) return;
  selected_ = std::move(chatId);
  if (list_) list_->setSelectedChatId(selected_);
  // Another chat: the list is fetched again, without waiting for it (a failure is the chat
  // list's to log).
  if (ProviderContainer* container = ProviderScope::of(this)) {
    if (auto chats = container->read(chatsRepoProvider)) chats->refresh();
  }
}

void ChatsShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (container_) return;
  container_ = ProviderScope::of(this);
  if (!container_) return;
  // The socket of now, and each one after it (a new session makes a new socket).
  follow(container_->read(chatSocketProvider));
  socketWatch_ = container_->listen(
      chatSocketProvider, [this](const std::shared_ptr<ChatSocket>& socket) { follow(socket); });
}

void ChatsShell::follow(const std::shared_ptr<ChatSocket>& socket) {
  received_ = {};
  if (!socket) return;
  received_ = socket->listenReceived(this, [this](const ReceivedEvent& received) {
    // A message the service refused because of a block: say so, and have every open chat
    // read its profile (and so its block) again.
    const auto* refused = received.event.as<ServerMessageRefused>();
    if (!refused || !refused->reason || refused->reason->value != "blocked") return;
    toast(this, t(locale(), "toast.blockedSend"));
    if (pages_.chatProfiles && container_) container_->invalidate(*pages_.chatProfiles);
  });
}

void ChatsShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void ChatsShell::placeLoading() {
  if (!loading_) return;
  // The narrow layout shows the home page's own list, which the loading page does not wait for.
  loading_->setVisible(wide_);
  loading_->setGeometry(rect());
  loading_->raise();
}

void ChatsShell::layOut() {
  const bool wide = width() >= kWideFrom;
  listColumn_->setVisible(wide);
  divider_->setVisible(wide);
  // Within this resize: a page beside the list is never drawn across the whole width first.
  layout()->activate();
  const bool flipped = wide != wide_;
  wide_ = wide;
  placeLoading();
  if (flipped) emit wideChanged(wide);
}

bool ChatsShell::isWide(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* shell = qobject_cast<const ChatsShell*>(w)) return shell->wide();
  }
  return false;
}

namespace {

// Follows the nearest shell above a widget, found again whenever the widget or a widget above
// it moves.
class WideWatch : public QObject {
 public:
  WideWatch(QWidget* widget, std::function<void(bool)> fn)
      : QObject(widget), widget_(widget), fn_(std::move(fn)) {
    followAncestry(widget, [this] { resolve(); });
  }

 private:
  void resolve() {
    ChatsShell* shell = nullptr;
    for (QWidget* w = widget_; w && !shell; w = w->parentWidget()) {
      shell = qobject_cast<ChatsShell*>(w);
    }
    if (shell != shell_) {
      shell_ = shell;
      watch_ = shell ? Subscription::connect(shell, &ChatsShell::wideChanged, this,
                                             [this](bool) { tell(); })
                     : Subscription();
    }
    tell();
  }

  void tell() {
    const bool now = ChatsShell::isWide(widget_);
    if (told_ == now) return;
    told_ = now;
    fn_(now);
  }

  QWidget* widget_;
  std::function<void(bool)> fn_;
  QPointer<ChatsShell> shell_;
  Subscription watch_;
  std::optional<bool> told_;
};

}  // namespace

void ChatsShell::followWide(QWidget* widget, std::function<void(bool)> fn) {
  new WideWatch(widget, std::move(fn));
}

// ---- the home page and the empty pane ----

HomePage::HomePage(std::function<ListPane*(const std::optional<QString>&)> listPane,
                   QWidget* parent)
    : QWidget(parent), listPane_(std::move(listPane)) {
  setObjectName("home-page");
  setAutoFillBackground(true);
  ScreenLook::attach(this, ScreenTheme::rest);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ChatsShell::followWide(this, [this](bool wide) { place(wide); });
}

void HomePage::place(bool wide) {
  if (showing_ == wide) return;
  showing_ = wide;
  delete content_;
  if (wide) {
    content_ = new EmptyPane;
  } else {
    content_ = listPane_ ? listPane_(std::nullopt) : new QWidget;
  }
  layout()->addWidget(content_);
}

EmptyPane::EmptyPane(QWidget* parent) : QWidget(parent) {
  setObjectName("empty-pane");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);
  outer->addStretch(1);
  auto* glyph = new TranslateGlyph;
  outer->addWidget(glyph, 0, Qt::AlignHCenter);
  outer->addSpacing(12);
  auto* title = centredLabel(t(locale(), "pane.emptyTitle"), "empty-pane-title");
  auto* text = centredLabel(t(locale(), "pane.emptyText"), "empty-pane-text");
  outer->addWidget(title);
  outer->addSpacing(4);
  outer->addWidget(text);
  outer->addStretch(1);
  textStyle(title, &SurfaceColours::ink, 17, QFont::Bold);
  textStyle(text, &SurfaceColours::muted, 14);
}

}  // namespace mirelvoss

#include "moc_shell.cpp"
