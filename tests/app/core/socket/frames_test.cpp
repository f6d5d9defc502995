/*
 * Checks the WebSocket framing code in both directions, without a connection. Outgoing frames from
 * clientFrame are compared with headers written out by hand and then unmasked again. Incoming
 * bytes are built with RawServer::frame, fed to a FrameReader and drained through readAll, after
 * which the tests compare either the frames or the close code of the ProtocolError thrown. Each
 * reader has a size limit and keeps bytes between feeds, so the tests create a new one for each
 * independent stream.
 */
#include "app/core/socket/frames.h"

#include <gtest/gtest.h>

#include "tests/app/core/socket/test_servers.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss::ws {
namespace {

using test::RawServer;

// Stops when next() has no complete frame to give. A ProtocolError passes through, and the frames
// read before it are lost with the vector.
std::vector<Frame> readAll(FrameReader& reader) {
  std::vector<Frame> frames;
  while (std::optional<Frame> frame = reader.next()) frames.push_back(std::move(*frame));
  return frames;
}

TEST(ClientFrame, PicksTheLengthFormAndMasksThePayload) {
  struct Case {
    qsizetype length;
    QByteArray header;  // after the first byte, before the mask key
  };
  // The lengths sit on both sides of each change of form. The byte is the mask bit 0x80 plus the
  // length: 125 gives 0xFD, while 126 gives 0xFE and two length bytes, 00 7E. The explicit sizes
  // keep the zero bytes, at which a plain literal would end.
  const Case cases[] = {
      {0, QByteArray("\x80", 1)},
      {125, QByteArray("\xFD", 1)},
      {126, QByteArray("\xFE\x00\x7E", 3)},
      {65535, QByteArray("\xFE\xFF\xFF", 3)},
      {65536, QByteArray("\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 9)},
  };
  const MaskKey key{'\x01', '\x7F', '\x80', '\xFF'};
  for (const Case& c : cases) {
    QByteArray payload(c.length, 'a');
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 7);
    const QByteArray frame = clientFrame(Opcode::text, payload, key);
    // For 126 bytes this is 1 + 3 + 4 + 126 = 134. It asserts, because the checks below index into
    // the frame.
    ASSERT_EQ(frame.size(), 1 + c.header.size() + 4 + c.length) << c.length;
    EXPECT_EQ(quint8(frame[0]), 0x81) << c.length;
    EXPECT_EQ(frame.mid(1, c.header.size()), c.header) << c.length;
    const qsizetype at = 1 + c.header.size();
    EXPECT_EQ(frame.mid(at, 4), QByteArray(key.data(), 4));
    QByteArray unmasked = frame.mid(at + 4);
    // XOR with the same key byte undoes the masking; i & 3 walks the four key bytes in turn.
    for (qsizetype i = 0; i < unmasked.size(); ++i) unmasked[i] = unmasked[i] ^ key[i & 3];
    EXPECT_EQ(unmasked, payload) << c.length;
  }
}

TEST(CloseCode, ReadsTheFirstTwoBytesBigEndian) {
  EXPECT_EQ(closeCodeOf(QByteArray()), std::nullopt);
  EXPECT_EQ(closeCodeOf(closePayload(1012)), 1012);
  EXPECT_EQ(closeCodeOf(closePayload(4001) + "session ended"), 4001);
  EXPECT_THROW(closeCodeOf(QByteArray("\x03", 1)), ProtocolError);
}

TEST(FrameReader, ReadsTheSameFramesHoweverTheBytesArrive) {
  // Over 65535, so this frame needs the eight-byte length; the 300-byte one needs two bytes and
  // the others none.
  const QByteArray big(70'000, 'b');
  const QByteArray stream =
      RawServer::frame(Opcode::text, "{\"a\":1}") + RawServer::frame(Opcode::ping, "p") +
      RawServer::frame(Opcode::binary, QByteArray(300, 'x')) + RawServer::frame(Opcode::text, big) +
      RawServer::frame(Opcode::close, closePayload(1012));

  FrameReader whole(1 << 20);
  whole.feed(stream);
  const std::vector<Frame> expected = readAll(whole);
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(expected[0].payload, "{\"a\":1}");
  EXPECT_EQ(expected[1].opcode, Opcode::ping);
  EXPECT_EQ(expected[2].payload.size(), 300);
  EXPECT_EQ(expected[3].payload, big);
  EXPECT_EQ(expected[4].opcode, Opcode::close);
  EXPECT_EQ(whole.buffered(), 0);

  FrameReader bytewise(1 << 20);
  std::vector<Frame> got;
  // Splits the stream at every position, inside headers and lengths as well as payloads.
  for (char byte : stream) {
    bytewise.feed(QByteArrayView(&byte, 1));
    for (Frame& f : readAll(bytewise)) got.push_back(std::move(f));
  }
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].opcode, expected[i].opcode) << i;
    EXPECT_EQ(got[i].payload, expected[i].payload) << i;
  }
}

TEST(FrameReader, JoinsFragmentsAndPassesControlFramesBetweenThem) {
  FrameReader reader(1024);
  // The ping comes out first, since the text is complete only with its third fragment.
  reader.feed(
      RawServer::frame(Opcode::text, "{\"type\":", false) + RawServer::frame(Opcode::ping, "") +
      RawServer::frame(Opcode::continuation, "\"x\"", false) +
      RawServer::frame(Opcode::continuation, "}", true) + RawServer::frame(Opcode::text, "next"));
  const std::vector<Frame> frames = readAll(reader);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].opcode, Opcode::ping);
  EXPECT_EQ(frames[1].opcode, Opcode::text);
  EXPECT_EQ(frames[1].payload, "{\"type\":\"x\"}");
  EXPECT_EQ(frames[2].payload, "next");
}

TEST(FrameReader, FailsTheConnectionOnBrokenFrames) {
  struct Case {
    const char* name;
    QByteArray bytes;
    int code;
  };
  const QByteArray hugeLength = QByteArray("\x81\x7F\x80\x00\x00\x00\x00\x00\x00\x00", 10);
  // 1002 is for broken framing, 1009 for size. The joined case has two fragments of 600 bytes,
  // each under the limit of 1024 but 1200 together.
  const Case cases[] = {
      {"reserved bit", RawServer::frame(Opcode::text, "x", true, 4), 1002},
      {"masked by the server", RawServer::frame(Opcode::text, "x", true, 0, true), 1002},
      {"unknown opcode", RawServer::frame(static_cast<Opcode>(3), "x"), 1002},
      {"fragmented ping", RawServer::frame(Opcode::ping, "x", false), 1002},
      {"long ping", RawServer::frame(Opcode::ping, QByteArray(126, 'p')), 1002},
      {"lone continuation", RawServer::frame(Opcode::continuation, "x"), 1002},
      {"text inside a fragmented text",
       RawServer::frame(Opcode::text, "a", false) + RawServer::frame(Opcode::text, "b"), 1002},
      {"length with the top bit", hugeLength, 1002},
      // Refused from its header alone, before any of its payload arrived.
      {"announced over the limit", RawServer::frame(Opcode::binary, QByteArray(2000, 'x')).left(4),
       1009},
      {"joined over the limit",
       RawServer::frame(Opcode::text, QByteArray(600, 'a'), false) +
           RawServer::frame(Opcode::continuation, QByteArray(600, 'a')),
       1009},
  };
  for (const Case& c : cases) {
    FrameReader reader(1024);
    reader.feed(c.bytes);
    try {
      readAll(reader);
      ADD_FAILURE() << c.name << ": read without error";
    } catch (const ProtocolError& e) {
      EXPECT_EQ(e.closeCode(), c.code) << c.name;
    }
  }
}

}  // namespace
}  // namespace mirelvoss::ws
