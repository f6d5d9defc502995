/*
 * Tests the path of a picked photo to the account's avatar: cut to a square PNG, announced to the
 * service, sent in parts, completed, then set by its id. The first tests check the cutting and the
 * choice of error text alone. The others run the whole upload against a scripted server, whose
 * handlers read the fixture's members at each request, so a test can shape the replies after
 * set-up. Real events carry the network traffic, while the waits between retries run on a manual
 * clock and are recorded. A failed upload that had been started is expected to end with a DELETE.
 */
#include "app/features/account/avatar_upload.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QTest>

#include "base/manual_clock.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::HttpReply;
using test::TestRequest;

// A JPEG whose outer thirds of the long side are red and whose middle is blue.
QByteArray photoOf(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::red);
  QPainter p(&image);
  // The blue area is exactly the centred square that should survive the cut. For 3000 x 2000 it
  // covers x from 500 to 2499, with 500 red columns on either side.
  if (size.width() >= size.height()) {
    p.fillRect(QRect((size.width() - size.height()) / 2, 0, size.height(), size.height()),
               Qt::blue);
  } else {
    p.fillRect(QRect(0, (size.height() - size.width()) / 2, size.width(), size.width()), Qt::blue);
  }
  // Painting must be finished before the image is encoded.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(QImageWriter(&buffer, "jpeg").write(image));
  return bytes;
}

HttpReply json(int status, const Json& body) {
  return {status, {}, QByteArray::fromStdString(body.dump())};
}

TEST(SquarePng, TakesTheCentredSquareAtMost1024AndNeverEnlarges) {
  struct Case {
    QSize size;
    int side;
  };
  // A 3000 x 2000 photo gives a square of 2000, reduced to 1024. From 800 x 1200 the square of 800
  // stays as it is, and a single pixel is not enlarged.
  for (const Case& c : {Case{{3000, 2000}, 1024}, Case{{800, 1200}, 800}, Case{{1, 1}, 1}}) {
    std::optional<QByteArray> png = squarePng(photoOf(c.size));
    ASSERT_TRUE(png) << c.size.width();
    QImage square = QImage::fromData(*png, "png");
    EXPECT_EQ(square.size(), QSize(c.side, c.side)) << c.size.width();
    EXPECT_EQ(pngSide(*png), quint32(c.side));
    if (c.side > 1) {
      // Only the blue middle square is left: no red at the edges.
      for (QPoint at : {QPoint(2, c.side / 2), QPoint(c.side - 3, c.side / 2),
                        QPoint(c.side / 2, 2), QPoint(c.side / 2, c.side - 3)}) {
        // JPEG blurs colours where red meets blue, so near the edge a little red is tolerated
        // instead of demanding none.
        EXPECT_LT(square.pixelColor(at).red(), 80) << c.size.width() << " " << at.x();
      }
    }
  }
  EXPECT_FALSE(squarePng("no picture"));
}

TEST(AvatarErrorKey, TheFirstMatchingRuleDecides) {
  // The first two rows share a code and differ only in status: status 0 means no reply came, and
  // that outranks the code. The rows with 403 and 400 lead to the same text, and the rest fall
  // through to the general one.
  const std::pair<ApiException, const char*> cases[] = {
      {ApiException("too_large", 0), "error.offline"},
      {ApiException("too_large", 413), "media.tooLarge"},
      {ApiException("not_allowed", 403), "profile.notImage"},
      {ApiException("invalid", 400), "profile.notImage"},
      {ApiException("bad_response", 200), "me.photoFailed"},
      {ApiException("http_500", 500), "me.photoFailed"},
  };
  for (const auto& [error, key] : cases) EXPECT_EQ(avatarErrorKey(error), key) << error.what();
}

// The service's upload interface, scripted: a start that answers id and parts, parts and the
// complete call answering what the test lists, and every request recorded.
class AvatarUploadTest : public ::testing::Test {
 protected:
  // The id holds a slash and a plus on purpose: in a path they must be escaped as %2F and %2B,
  // while in a JSON body the id travels unchanged.
  static constexpr char kId[] = "a/b+c";
  static constexpr char kPath[] = "/api/media/uploads/a%2Fb%2Bc";

  void SetUp() override {
    api_ = Api::create(server_.base(), store_, container_.read(httpClientProvider));
    server_.on("/api/media/uploads", [this](const TestRequest&) {
      return json(200, {{"mediaId", kId}, {"partSize", partSize_}, {"parts", parts_}});
    });
    for (int n = 1; n <= 3; ++n) {
      server_.on(QString(kPath) + "/parts/" + QString::number(n), [this](const TestRequest&) {
        return partAnswers_.empty() ? json(200, {{"ok", true}}) : next(partAnswers_);
      });
    }
    server_.on(QString(kPath) + "/complete", [this](const TestRequest&) {
      return completeAnswers_.empty()
                 ? json(200, {{"ok", true}, {"state", "ready"}, {"mime", "image/png"}})
                 : next(completeAnswers_);
    });
    // One path serves two requests: DELETE gives the upload up, and the status query reports that
    // only part 1 has arrived.
    server_.on(kPath, [](const TestRequest& r) {
      if (r.method == "DELETE") return json(200, {{"ok", true}});
      return json(200, {{"received", Json::array({1})}});
    });
    server_.on("/api/me/avatar", json(200, test::meJson("u1")));
  }

  static HttpReply next(std::vector<int>& statuses) {
    const int status = statuses.front();
    // The last status stays in the list and repeats for ever. With 409, 409, 200 every call from
    // the third on succeeds, and a list holding just 503 fails each time. The list must not be
    // empty.
    if (statuses.size() > 1) statuses.erase(statuses.begin());
    if (status == 200) return json(200, {{"ok", true}, {"state", "ready"}, {"mime", "image/png"}});
    return json(status, {{"error", status == 409 ? "incomplete" : "busy"}});
  }

  // Runs the upload, answering every wait on the manual clock; the waits in order.
  std::vector<std::int64_t> run(PickedPhoto photo, std::optional<QString>* failure) {
    auto upload = share(uploadAvatar(api_, std::move(photo), clock_));
    std::vector<std::int64_t> waits;
    while (!upload.isFinished()) {
      // Each round lets real events run until the upload ends or sets a timer. The wait is noted
      // before the clock jumps exactly to it, so a schedule of many seconds passes at once. Any
      // other timer on this clock would show up in the list too.
      if (!QTest::qWaitFor([&] { return upload.isFinished() || clock_.pendingTimers() > 0; })) {
        ADD_FAILURE() << "the upload neither ended nor waited";
        break;
      }
      if (clock_.pendingTimers() > 0) {
        waits.push_back(clock_.msUntilNext());
        clock_.advance(clock_.msUntilNext());
      }
    }
    try {
      test::await(upload);
      *failure = std::nullopt;
    } catch (const AvatarFailure& f) {
      *failure = f.key();
    }
    return waits;
  }
  QStringList sent() const {
    QStringList out;
    for (const auto& r : server_.requests) out << QString(r.method) + " " + r.path;
    return out;
  }
  bool gaveUp() {
    // The DELETE may arrive after the upload has already reported its failure, so it is awaited
    // for up to three seconds.
    return QTest::qWaitFor([&] { return sent().contains(QString("DELETE ") + kPath); }, 3000);
  }
  PickedPhoto photo(QSize size = {300, 200}) { return {photoOf(size), "image/jpeg"}; }

  test::HttpTestServer server_;
  ProviderContainer container_;
  ManualClock clock_;
  std::shared_ptr<SessionStore> store_ =
      SessionStore::create(std::make_shared<test::MemorySecretStore>());
  std::shared_ptr<Api> api_;
  qint64 partSize_ = 2'000'000;
  int parts_ = 1;
  std::vector<int> partAnswers_;
  std::vector<int> completeAnswers_;
};

TEST_F(AvatarUploadTest, UploadsTheSquareInPartsAndSetsItByTheIdAsReceived) {
  const QByteArray png = *squarePng(photo().bytes);
  // Rounded up, so that three parts always hold the whole picture: 1000 bytes would give parts of
  // 334, 334 and 332.
  partSize_ = (png.size() + 2) / 3;
  parts_ = 3;
  std::optional<QString> failure;
  EXPECT_TRUE(run(photo(), &failure).empty());
  EXPECT_EQ(failure, std::nullopt);
  const QList<test::TestRequest>& r = server_.requests;
  // One start, three parts, one complete call and the final setting of the avatar make six; a
  // retry or a status query would add to them.
  ASSERT_EQ(r.size(), 6) << sent().join("\n").toStdString();
  EXPECT_EQ(Json::parse(r[0].body.toStdString()).dump(), Json({{"role", "avatar"},
                                                               {"kind", "photo"},
                                                               {"mime", "image/png"},
                                                               {"size", png.size()},
                                                               {"width", 200},
                                                               {"height", 200}})
                                                             .dump());
  QByteArray joined;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(r[i].path, QString(kPath) + "/parts/" + QString::number(i));
    joined += r[i].body;
  }
  EXPECT_EQ(joined, png);
  EXPECT_EQ(r[4].path, QString(kPath) + "/complete");
  EXPECT_EQ(Json::parse(r[5].body.toStdString()), Json({{"mediaId", kId}}));
}

TEST_F(AvatarUploadTest, EachRequestRetriesOnItsOwnScheduleThenGivesUp) {
  struct Case {
    const char* name;
    int status;
    std::vector<std::int64_t> waits;
  };
  // Each wait is followed by one more attempt, so a part is sent seven times when busy, four times
  // when failing and once when refused. The single status repeats, so no attempt ever succeeds.
  const Case cases[] = {
      {"busy", 429, {10'000, 10'000, 10'000, 10'000, 10'000, 10'000}},
      {"failing", 503, {1'000, 4'000, 10'000}},
      {"refused", 404, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.requests.clear();
    partAnswers_ = {c.status};
    std::optional<QString> failure;
    EXPECT_EQ(run(photo(), &failure), c.waits);
    EXPECT_EQ(failure, QString("me.photoFailed"));
    EXPECT_EQ(sent().count("PUT " + QString(kPath) + "/parts/1"), int(c.waits.size()) + 1);
    EXPECT_TRUE(gaveUp());
  }
}

TEST_F(AvatarUploadTest, AnIncompleteUploadResendsOnlyMissingPartsForTwoRounds) {
  struct Case {
    std::vector<int> complete;
    std::optional<QString> failure;
  };
  // Every 409 but the last allowed one leads to a status query and a resend. In the first row the
  // third complete call succeeds after two such rounds; in the second it is refused again and the
  // upload ends.
  const Case cases[] = {
      {{409, 409, 200}, std::nullopt},
      {{409, 409, 409}, QString("me.photoFailed")},
  };
  for (const Case& c : cases) {
    server_.requests.clear();
    parts_ = 2;
    partSize_ = (squarePng(photo().bytes)->size() + 1) / 2;
    completeAnswers_ = c.complete;
    std::optional<QString> failure;
    run(photo(), &failure);
    EXPECT_EQ(failure, c.failure);
    // Both parts once, then only part 2 after each status round ("received" holds 1).
    EXPECT_EQ(sent().count("PUT " + QString(kPath) + "/parts/1"), 1);
    EXPECT_EQ(sent().count("PUT " + QString(kPath) + "/parts/2"), 3);
    EXPECT_EQ(sent().count(QString("GET ") + kPath), 2);
    EXPECT_EQ(sent().contains("PUT /api/me/avatar"), !c.failure);
    if (c.failure) {
      EXPECT_TRUE(gaveUp());
    }
  }
}

TEST_F(AvatarUploadTest, WhatIsNoPictureFailsBeforeAnyRequest) {
  // The first row is a real JPEG refused for its declared type alone. The second has an accepted
  // type, but its bytes cannot be decoded.
  const std::pair<PickedPhoto, const char*> cases[] = {
      {{photoOf({10, 10}), "application/octet-stream"}, "profile.notImage"},
      {{"not a picture", "image/png"}, "profile.notImage"},
  };
  for (const auto& [picked, key] : cases) {
    std::optional<QString> failure;
    run(picked, &failure);
    EXPECT_EQ(failure, QString(key));
  }
  EXPECT_TRUE(server_.requests.isEmpty());
}

TEST_F(AvatarUploadTest, ARefusedStartIsNotGivenUp) {
  server_.on("/api/media/uploads", json(413, {{"error", "too_large"}}));
  std::optional<QString> failure;
  run(photo(), &failure);
  EXPECT_EQ(failure, QString("media.tooLarge"));
  // Lets a DELETE sent after the failure reach the server before counting. The refused start
  // returned no id, so there is nothing to give up.
  test::flushEvents();
  EXPECT_EQ(server_.requests.size(), 1);
}

}  // namespace
}  // namespace mirelvoss
