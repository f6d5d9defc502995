// Links open outside only for http and https; sharing copies to the clipboard. The desktop's
// launcher is replaced by a recorder for every scheme the cases use, so nothing starts.
#include "app/platform/link_sharer.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

class Launcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

TEST(PlatformLinkSharer, OpensOnlyWebLinks) {
  Launcher launcher;
  const char* schemes[] = {"http", "https", "mailto", "file", "javascript", "mirelvoss"};
  for (const char* scheme : schemes) QDesktopServices::setUrlHandler(scheme, &launcher, "open");
  PlatformLinkSharer links;
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.test/a?b=1", true},
      {"http://example.test", true},
      {"HTTPS://Example.test/x", true},  // the parser lower-cases the scheme
      {"mailto:ana@example.test", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mirelvoss://chat/1", false},
      {"not a link at all", false},
      {"http://exa mple.test/%zz", false},
      {"", false},
  };
  for (const Case& c : cases) {
    launcher.opened.clear();
    EXPECT_EQ(test::await(links.open(QString::fromLatin1(c.url))), c.opens) << c.url;
    EXPECT_EQ(launcher.opened.size(), c.opens ? 1 : 0) << c.url;
  }
  for (const char* scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
}

TEST(PlatformLinkSharer, ShareCopiesTheText) {
  PlatformLinkSharer links;
  const QString link = QStringLiteral("https://mirelvoss.test/i/abc_DEF-123");
  EXPECT_EQ(test::await(links.share(link)), Shared::copied);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
}

}  // namespace
}  // namespace mirelvoss

#include "link_sharer_test.moc"
