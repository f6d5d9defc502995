#pragma once
// The WebSocket framing (RFC 6455) as the client side speaks it: frames written by the
// client are masked; frames read from the server must not be. The reader reassembles
// fragmented messages and hands out whole messages and control frames.
//
//   ws::FrameReader reader(maxMessageBytes);
//   reader.feed(socket.readAll());
//   while (std::optional<ws::Frame> frame = reader.next()) { ... }   // may throw ProtocolError

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QByteArrayView>

namespace mirelvoss::ws {

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

// Close codes the client itself sends.
inline constexpr int kNormalClosure = 1000;
inline constexpr int kProtocolError = 1002;
inline constexpr int kInvalidPayload = 1007;
inline constexpr int kMessageTooBig = 1009;

// The server broke the protocol; the connection is to be failed with closeCode.
class ProtocolError : public std::runtime_error {
 public:
  ProtocolError(int closeCode, const char* what)
      : std::runtime_error(what), closeCode_(closeCode) {}
  int closeCode() const { return closeCode_; }

 private:
  int closeCode_;
};

// A whole message (text or binary, fragments joined) or one control frame.
struct Frame {
  Opcode opcode;
  QByteArray payload;
};

using MaskKey = std::array<char, 4>;

// One final frame from the client, its payload masked with key.
QByteArray clientFrame(Opcode opcode, QByteArrayView payload, MaskKey key);

// The payload of a close frame carrying code.
QByteArray closePayload(int code);
// The code of a received close frame's payload: none when it is empty. ProtocolError for a
// payload of one byte or a code no endpoint may send (1002), or a reason that is not UTF-8
// (1007).
std::optional<int> closeCodeOf(QByteArrayView payload);
// Whether a peer may put code in a close frame: the defined codes, not those that only
// stand for a missing code or a broken link (1005, 1006, 1015), and the ranges kept for
// libraries and applications.
bool isSendableCloseCode(int code);
// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or truncated sequences).
bool isUtf8(QByteArrayView bytes);

class FrameReader {
 public:
  explicit FrameReader(qint64 maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

  void feed(QByteArrayView bytes);
  // The next message or control frame, or none until more bytes arrive. Throws ProtocolError
  // (1002, 1007 for a text message that is not UTF-8, or 1009 for a message longer than the
  // limit); the reader is not usable after that.
  std::optional<Frame> next();
  // Bytes fed and not yet handed out as part of a frame.
  qint64 buffered() const { return buffer_.size() - pos_ + message_.size(); }

 private:
  qint64 maxMessageBytes_;
  QByteArray buffer_;
  qsizetype pos_ = 0;
  // A fragmented message being joined.
  std::optional<Opcode> messageOpcode_;
  QByteArray message_;
};

}  // namespace mirelvoss::ws
