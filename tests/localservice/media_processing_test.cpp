// What the service makes of completed uploads: thumbnails (turned as EXIF says), a video's
// frame, a GIF's MP4, a voice message's levels, transcript and stand-in speech, and failure
// for a file that does not decode as its kind. The samples are made by the test.
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include "localservice/av_media.h"
#include "localservice/media_processor.h"
#include "localservice/stored_file.h"
#include "tests/localservice/media_fixture.h"

namespace mirelvoss::test {
namespace {

using localservice::Sample;

// Follows media from a completed upload to what both sides of the chat receive. The first test
// calls processMedia directly on sample files and checks the result against known sizes and
// durations. The others go through the service: they upload, send the message, complete the
// upload, and then wait for the updates that report each state. Since the message is sent before
// the upload is completed, processing shows up as changes to a message the clients already have.
// Ben's socket gives the recipient's view and ana's the sender's, which differ for speech.
class MediaProcessingTest : public MediaTest {};

TEST_F(MediaProcessingTest, EverySampleDecodesAsItsKind) {
  // A width of 0 marks a sample without a picture, for which size and thumbnail are not checked.
  struct Case {
    Sample sample;
    int width;
    int height;
    bool hasDuration;
  };
  // Sizes are those of the picture as shown. EXIF orientation 6 means a quarter turn, so the
  // sample expected at 40 by 80 is stored as 80 by 40.
  const Case cases[] = {
      {Sample::jpeg, 96, 64, false}, {Sample::pngAlpha, 64, 64, false},
      {Sample::webp, 64, 48, false}, {Sample::jpegExif6, 40, 80, false},
      {Sample::mp4, 160, 120, true}, {Sample::webm, 160, 120, true},
      {Sample::gif, 64, 48, true},   {Sample::m4a, 0, 0, true},
      {Sample::mp3, 0, 0, true},
  };
  for (const Case& c : cases) {
    const localservice::SampleInfo info = localservice::sampleInfo(c.sample);
    std::optional<QString> path = localservice::writeSample(c.sample, folder.path());
    ASSERT_TRUE(path) << info.fileName;
    EXPECT_LT(QFile(*path).size(), 64 * 1024) << info.fileName;
    localservice::ProcessJob job{.mediaId = "m",
                                 .kind = info.kind,
                                 .data = localservice::StoredFile::single(*path),
                                 .thumbPath = folder.filePath(QStringLiteral("t.jpg")),
                                 .mp4Path = folder.filePath(QStringLiteral("g.mp4")),
                                 .speechPath = folder.filePath(QStringLiteral("s.mp3"))};
    // All cases share one thumbnail path, so the previous picture has to go first. Otherwise a
    // WebM that produced no thumbnail would pass with the one left by the MP4, which is also 160
    // by 120.
    QFile::remove(job.thumbPath);
    const localservice::Processed result = localservice::processMedia(job);
    ASSERT_TRUE(result.ok) << info.fileName;
    if (c.width) {
      EXPECT_EQ(result.width, c.width) << info.fileName;
      EXPECT_EQ(result.height, c.height) << info.fileName;
      // An image that cannot be loaded has size 0 by 0, so a missing thumbnail fails here too.
      EXPECT_EQ(QImage(job.thumbPath, "JPEG").size(), QSize(c.width, c.height)) << info.fileName;
    }
    EXPECT_EQ(result.durationMs.has_value(), c.hasDuration) << info.fileName;
    if (std::string(info.kind) == "voice") {
      EXPECT_FALSE(result.silent) << info.fileName;
      // The number of levels is fixed at 64 for both voice samples.
      EXPECT_EQ(result.waveform.size(), 64u);
      EXPECT_TRUE(result.speechMs);
    }
  }
  // A recording without a sound: no transcript to make, and no voice.
  const QString quiet = folder.filePath(QStringLiteral("quiet.m4a"));
  // A tone of 0 Hz gives a valid AAC track of 800 ms with nothing to hear.
  ASSERT_TRUE(localservice::av::writeClip(
      quiet, {.container = "ipod", .audioCodec = "aac", .audioMs = 800, .toneHz = 0}));
  localservice::ProcessJob silent{.mediaId = "q",
                                  .kind = "voice",
                                  .data = localservice::StoredFile::single(quiet),
                                  .thumbPath = QString(),
                                  .mp4Path = QString(),
                                  .speechPath = folder.filePath(QStringLiteral("q.mp3"))};
  const localservice::Processed heard = localservice::processMedia(silent);
  // Silence is not a failure: the job succeeds and only the speech is left out. A voice job also
  // does without thumbnail and MP4 paths, which are empty here.
  EXPECT_TRUE(heard.ok);
  EXPECT_TRUE(heard.silent);
  EXPECT_FALSE(heard.speechMs);

  // A PDF is only kept; garbage of every kind fails.
  ASSERT_TRUE(localservice::writeSample(Sample::pdf, folder.path()));
  QFile junkFile(folder.filePath(QStringLiteral("junk")));
  ASSERT_TRUE(junkFile.open(QIODevice::WriteOnly));
  junkFile.write(QByteArray(5000, 'x'));
  // Closing writes out the buffer, so all 5000 bytes are on disk before processMedia opens the
  // file by name.
  junkFile.close();
  // The same bytes are tried as each kind, because the job's kind decides how they are decoded.
  for (const char* kind : {"photo", "video", "gif", "voice"}) {
    localservice::ProcessJob job{.mediaId = "j",
                                 .kind = kind,
                                 .data = localservice::StoredFile::single(junkFile.fileName()),
                                 .thumbPath = folder.filePath(QStringLiteral("jt.jpg")),
                                 .mp4Path = folder.filePath(QStringLiteral("jg.mp4")),
                                 .speechPath = folder.filePath(QStringLiteral("js.mp3"))};
    EXPECT_FALSE(localservice::processMedia(job).ok) << kind;
  }
}

TEST_F(MediaProcessingTest, APhotoGoesThroughProcessingToReadyWithAThumb) {
  // Both sockets are open before anything is sent, so the updates arrive as they happen.
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const QByteArray bytes = sample(Sample::jpegExif6);
  const std::string id = upload(bytes, "photo", "image/jpeg");
  sendMedia(ana, id, "c-1");
  ASSERT_EQ(complete(id), 200);
  // Waited for before "ready", since the states come in this order. The media has no address to
  // show yet.
  const MessageDto processing = updatedTo(ben, "processing");
  ASSERT_TRUE(processing.media);
  EXPECT_FALSE(processing.media->url);
  const MessageDto done = updatedTo(ben, "ready");
  // The revision has to grow from one update to the next, which lets a client tell the newer
  // version of a message.
  EXPECT_GT(done.rev, processing.rev);
  // An assertion, because the addresses are dereferenced below.
  ASSERT_TRUE(done.media->url && done.media->thumbUrl && done.media->downloadUrl);
  EXPECT_EQ(done.media->width, 40) << "as shown, turned";
  EXPECT_EQ(done.media->height, 80);

  HttpReply thumb = fetch(*done.media->thumbUrl, benCookie);
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.header("content-type"), "image/jpeg");
  EXPECT_EQ(QImage::fromData(thumb.raw, "JPEG").size(), QSize(40, 80));
  // The turned picture is only the thumbnail; the main address still gives the uploaded bytes
  // unchanged. Comparing inside EXPECT_TRUE keeps a failure from printing the whole file.
  EXPECT_TRUE(fetch(*done.media->url, benCookie).raw == bytes) << "the photo as sent";
}

TEST_F(MediaProcessingTest, MediaThatDoesNotDecodeFailsButCanBeSaved) {
  SocketClient ana(service.socketUrl(), anaCookie);
  const QByteArray bytes(20'000, 'z');
  // The upload and its completion both succeed with bytes that are no video; the failure comes
  // afterwards, as an update of the message.
  const MessageDto failed = ready(ana, bytes, "video", "video/mp4", "c-1", "failed");
  ASSERT_TRUE(failed.media);
  EXPECT_FALSE(failed.media->url);
  EXPECT_FALSE(failed.media->thumbUrl);
  // The download address does not depend on decoding, so the sender can still get back the 20,000
  // bytes exactly as uploaded.
  ASSERT_TRUE(failed.media->downloadUrl);
  EXPECT_TRUE(fetch(*failed.media->downloadUrl, anaCookie).raw == bytes);
  EXPECT_EQ(complete(failed.media->id), 200) << "completing again changes nothing";
  // Asked of the service itself: the second completion must not have put the media back into
  // processing.
  EXPECT_EQ(service.service().uploads().state(failed.media->id), "failed");
}

TEST_F(MediaProcessingTest, AGifComesBackAsAnMp4) {
  SocketClient ana(service.socketUrl(), anaCookie);
  const MessageDto gif = ready(ana, sample(Sample::gif), "gif", "image/gif", "c-1");
  ASSERT_TRUE(gif.media->url && gif.media->thumbUrl);
  EXPECT_TRUE(gif.media->animated);
  // The two addresses lead to different files here: url to the converted MP4, downloadUrl to the
  // uploaded GIF.
  HttpReply video = fetch(*gif.media->url, anaCookie);
  EXPECT_EQ(video.status, 200);
  EXPECT_EQ(video.header("content-type"), "video/mp4");
  // The probe reads from a path, so the fetched bytes are written to disk and the file closed
  // first.
  QFile file(folder.filePath(QStringLiteral("back.mp4")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(video.raw);
  file.close();
  std::optional<localservice::av::Probe> probe = localservice::av::probe(file.fileName());
  ASSERT_TRUE(probe);
  // A search rather than a comparison, so a container string that names mp4 among other formats
  // passes as well.
  EXPECT_NE(probe->container.find("mp4"), std::string::npos) << probe->container;
  EXPECT_EQ(probe->videoCodec, "h264");
  // More than one frame shows that the animation survived and did not shrink to a still picture.
  EXPECT_GT(probe->videoFrames, 1);
  EXPECT_EQ(fetch(*gif.media->downloadUrl, anaCookie).header("content-type"), "image/gif")
      << "the GIF itself is still there to save";
}

TEST_F(MediaProcessingTest, AVoiceMessageGetsLevelsATranscriptAndSpeech) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const std::string id = upload(sample(Sample::m4a), "voice", "audio/mp4");
  const MessageDto sent = sendMedia(ana, id, "c-1");
  EXPECT_EQ(sent.kind, "voice");
  EXPECT_FALSE(sent.transcript) << "nothing to transcribe while it uploads";
  ASSERT_EQ(complete(id), 200);
  const MessageDto pending = updatedTo(ben, "processing");
  EXPECT_EQ(pending.transcript, "pending");
  // Two levels to check: the field may be absent, or present without a value. Both must hold
  // before the status is read.
  ASSERT_TRUE(pending.speech && pending.speech->value);
  EXPECT_EQ(pending.speech->value->status, "pending");

  const MessageDto heard = updatedTo(ben, "ready");
  EXPECT_EQ(heard.transcript, "done");
  // The first letter is left out so that "Transcript" and "transcript" both match.
  EXPECT_NE(heard.body.find("ranscript"), std::string::npos) << heard.body;
  ASSERT_TRUE(heard.media->waveform && heard.media->waveform->value);
  EXPECT_FALSE(heard.media->waveform->value->empty());
  // Integer division accepts 1500 to 1599 ms, which leaves room for a little extra length from
  // encoding. A missing duration counts as 0 and fails.
  EXPECT_EQ(heard.media->durationMs.value_or(0) / 100, 15);
  ASSERT_TRUE(heard.speech && heard.speech->value);
  const SpeechDto& speech = *heard.speech->value;
  EXPECT_EQ(speech.status, "done");
  ASSERT_TRUE(speech.url && speech.durationMs && speech.urlsExpireAt);
  EXPECT_FALSE(heard.speechForThem) << "the reader hears it in their language";
  HttpReply audio = fetch(*speech.url, benCookie);
  EXPECT_EQ(audio.status, 200);
  EXPECT_EQ(audio.header("content-type"), "audio/mpeg");

  // The same update as the sender gets it: the speech is made for ben, so ana finds it under
  // speechForThem and has no speech of her own.
  const MessageDto mine = updatedTo(ana, "ready");
  EXPECT_FALSE(mine.speech);
  ASSERT_TRUE(mine.speechForThem && mine.speechForThem->value);
  EXPECT_EQ(mine.speechForThem->value->status, "done");

  // A renewal of speech addresses goes through "message.fetch".
  clock.advance(60'000);
  // Ben asks, because the speech field is in his view of the message. The clock has moved on a
  // minute since the first address was made, and the new one must differ from it and work.
  ben.send(ClientMessageFetch{.id = heard.id}.toJson());
  const ServerMessageFetched fetched = read<ServerMessageFetched>(ben.waitFor("message.fetched"));
  ASSERT_TRUE(fetched.message && fetched.message->speech && fetched.message->speech->value);
  EXPECT_NE(fetched.message->speech->value->url, speech.url);
  EXPECT_EQ(fetch(*fetched.message->speech->value->url, benCookie).status, 200);
}

}  // namespace
}  // namespace mirelvoss::test
