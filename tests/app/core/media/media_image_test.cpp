// Pictures of media: decoding at the size shown and within the allocation limit, and the cache
// that shares one load per key, keeps a picture across a renewed address, forgets failures,
// and empties at sign-out.
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include "app/core/config/config.h"
#include "app/core/media/media_fetch.h"
#include "app/core/media/media_image.h"
#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "localservice/media_samples.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

using test::await;
using test::HttpReply;

// The bytes are read before the temporary folder is removed at the return. If the sample cannot be
// written, the path is empty, opening fails and the result is an empty array.
QByteArray sampleBytes(localservice::Sample sample) {
  QTemporaryDir dir;
  std::optional<QString> path = localservice::writeSample(sample, dir.path());
  QFile file(path.value_or(QString()));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checksum that PNG puts at the end of each chunk, worked out bit by bit. Subtracting the low
// bit from 0 gives a mask of all ones or all zeros, so the polynomial is applied exactly when that
// bit is set.
quint32 crc32(const QByteArray& data) {
  quint32 crc = 0xffffffffu;
  for (char c : data) {
    crc ^= static_cast<quint8>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims width x height and whose data is a few bytes.
QByteArray claimedPng(quint32 width, quint32 height) {
  // A chunk is the data's length, the type, the data and the checksum, with both numbers in
  // big-endian order. The length counts the data alone, while the checksum covers type and data.
  auto chunk = [](const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(data.size(), out.data());
    out += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(type + data), crc.data());
    return out + crc;
  };
  QByteArray header(13, '\0');
  // Width fills bytes 0 to 3 and height bytes 4 to 7. The bytes after depth and colour type stay
  // zero, which selects the standard compression and filter and no interlacing.
  qToBigEndian<quint32>(width, header.data());
  qToBigEndian<quint32>(height, header.data() + 4);
  header[8] = 8;  // bit depth
  header[9] = 6;  // RGBA
  // The lengths are given explicitly because the IDAT literal contains zero bytes; read as a C
  // string it would end after three.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", {});
}

TEST(MediaPicture, DecodesAtTheSizeShownAndNeverLarger) {
  auto jpeg = MediaPicture::read(sampleBytes(localservice::Sample::jpeg));
  EXPECT_EQ(jpeg->size(), QSize(96, 64));
  EXPECT_FALSE(jpeg->animated());
  // The picture is fitted into the box with its proportions kept. The smaller of 48/96 and 48/64
  // is one half, which gives 48x32. A box of 500x500 would need enlarging, so the picture keeps
  // its 96x64.
  EXPECT_EQ(jpeg->image(QSize(48, 48)).size(), QSize(48, 32));
  EXPECT_EQ(jpeg->image().size(), QSize(96, 64));
  EXPECT_EQ(jpeg->image(QSize(500, 500)).size(), QSize(96, 64));

  auto turned = MediaPicture::read(sampleBytes(localservice::Sample::jpegExif6));
  // The size is the one after the turn asked for by the orientation tag. With the sides unturned,
  // 80x40 fitted into 20x40 would come out as 20x10.
  EXPECT_EQ(turned->size(), QSize(40, 80));
  EXPECT_EQ(turned->image(QSize(20, 40)).size(), QSize(20, 40));

  auto gif = MediaPicture::read(sampleBytes(localservice::Sample::gif));
  EXPECT_TRUE(gif->animated());
  std::unique_ptr<QMovie> movie = gif->movie(QSize(32, 32));
  EXPECT_TRUE(movie->isValid());
  EXPECT_EQ(movie->frameCount(), 6);
  EXPECT_EQ(movie->scaledSize(), QSize(32, 24));
}

TEST(MediaPicture, AHugeDeclaredPictureIsNotAllocatedAndNonPicturesAreRefused) {
  // At four bytes a pixel this would take 14.4 GB. Reading succeeds because the size comes from
  // the header; decoding then gives a null image, even for a small box. Data that is no picture
  // already fails in read.
  auto huge = MediaPicture::read(claimedPng(60000, 60000));
  EXPECT_EQ(huge->size(), QSize(60000, 60000));
  EXPECT_TRUE(huge->image(QSize(100, 100)).isNull()) << "beyond Qt's allocation limit";
  EXPECT_TRUE(huge->image().isNull());
  EXPECT_THROW(MediaPicture::read("not a picture at all"), std::runtime_error);
}

QCoro::Task<std::optional<QString>> aCookie() {
  co_return QStringLiteral("abc");
}

class ImageCacheTest : public ::testing::Test {
 protected:
  ImageCacheTest() {
    jpeg_ = sampleBytes(localservice::Sample::jpeg);
    fetch = MediaFetch::create(server.base(), std::make_shared<QNetworkAccessManager>(),
                               [] { return aCookie(); }, {});
  }
  // The cache is reached through a free function and outlasts the fixture, so it is emptied here;
  // the tests reuse the id "p" and would otherwise find each other's pictures.
  ~ImageCacheTest() override { mediaImageCache().clear(); }

  MediaImage image(const std::string& id, const std::string& url, bool speech = false) {
    return MediaImage(fetch, MediaTarget{id, url, speech});
  }

  test::HttpTestServer server;
  std::shared_ptr<MediaFetch> fetch;
  QByteArray jpeg_;
};

TEST_F(ImageCacheTest, ARenewedAddressFindsThePictureAlreadyLoaded) {
  server.on("/m/p/thumb", HttpReply{200, {}, jpeg_});
  const MediaImage first = image("p", "/m/p/thumb?e=1&sig=a");
  // Equality and hash leave out the query, host and port. Nothing is scripted at this other port,
  // so the load through it below can succeed only from the cache.
  const MediaImage renewed = image("p", "http://127.0.0.1:1/m/p/thumb?e=2&sig=b");
  EXPECT_EQ(first, renewed);
  EXPECT_EQ(first.hash(), renewed.hash());
  EXPECT_EQ(first.path(), "/m/p/thumb");
  // These three differ from the first in one part of the key each: the id, the speech flag, and
  // the path.
  EXPECT_FALSE(first == image("q", "/m/p/thumb?e=1"));
  EXPECT_FALSE(first == image("p", "/m/p/thumb?e=1", true));
  EXPECT_FALSE(first == image("p", "/m/p/file?e=1"));
  EXPECT_EQ(image("p", "/m/p/thumb", true).toString(), "MediaImage(speech)");

  // Two elements asking at once share one load.
  SharedFuture<PicturePtr> a = first.load();
  SharedFuture<PicturePtr> b = first.load();
  EXPECT_EQ(await(a)->size(), QSize(96, 64));
  // This compares pointers, so both callers hold the very same picture and not two equal ones.
  EXPECT_EQ(await(b), await(a));
  EXPECT_EQ(await(renewed.load()), await(a));
  EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(ImageCacheTest, AFailedLoadIsForgottenSoTheNextRequestLoadsAgain) {
  const MediaImage picture = image("p", "/m/p/thumb?e=1");
  EXPECT_THROW(await(picture.load()), MediaUnavailable);
  // Lets the loop run before the cache is checked, so that a removal queued behind the failure has
  // taken place.
  test::flushEvents();
  EXPECT_FALSE(mediaImageCache().contains(picture));

  server.on("/m/p/thumb", HttpReply{200, {}, "not a picture"});
  // This time the fetch succeeds and decoding fails. The entry must go in this case too, or the
  // good picture scripted next would not be asked for.
  EXPECT_THROW(await(picture.load()), std::runtime_error);
  test::flushEvents();
  EXPECT_FALSE(mediaImageCache().contains(picture));

  server.on("/m/p/thumb", HttpReply{200, {}, jpeg_});
  EXPECT_EQ(await(picture.load())->size(), QSize(96, 64));
  test::flushEvents();
  EXPECT_TRUE(mediaImageCache().contains(picture));
}

TEST_F(ImageCacheTest, SigningOutEmptiesTheCache) {
  server.on("/m/p/thumb", HttpReply{200, {}, jpeg_});
  auto secrets = std::make_shared<test::MemorySecretStore>();
  // The cookie is put in before the session store is created on top of these secrets.
  secrets->values[SessionStore::kCookieKey] = QStringLiteral("abc");
  ProviderContainer container;
  container.overrideWithValue(appConfigProvider,
                              AppConfig{server.base(), AppConfig::realtimeFor(server.base())});
  container.overrideWithValue(sessionStoreProvider, SessionStore::create(secrets));
  container.overrideWithValue(mediaAddressesProvider, MediaAddresses::create(nullptr));
  // This hides the fixture's own fetch: emptying the cache is tied to the provider, so the fetch
  // has to come from the container.
  auto fetch = container.read(mediaFetchProvider);
  ASSERT_NE(fetch, nullptr);
  const MediaImage picture(fetch, MediaTarget{"p", "/m/p/thumb?e=1", false});
  await(picture.load());
  test::flushEvents();
  EXPECT_EQ(mediaImageCache().size(), 1);

  // Missing media addresses stand for being signed out. The provider is read before the cache size
  // is checked, so its new value has been computed by then; the test does not clear the cache
  // itself.
  container.overrideWithValue(mediaAddressesProvider, std::shared_ptr<MediaAddresses>());
  EXPECT_EQ(container.read(mediaFetchProvider), nullptr);
  EXPECT_EQ(mediaImageCache().size(), 0);
}

}  // namespace
}  // namespace mirelvoss
