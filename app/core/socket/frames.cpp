/*
 * Builds masked client frames and takes the server's byte stream apart. feed() appends to one
 * buffer and next() parses from pos_, which moves only once a whole frame is there, so a frame may
 * arrive in pieces of any size. Fragments of a message gather in message_, while a control frame
 * between them is returned at once. Header rules and the size limit are checked before the payload
 * is awaited; UTF-8 is checked on the joined text.
 */
#include "app/core/socket/frames.h"

#include <utility>

#include <QStringDecoder>

namespace mirelvoss::ws {

namespace {

// Masks for the first two header bytes. For example 0x81 0x05 is a final frame (0x80) with opcode
// text (0x01), unmasked, with 5 payload bytes.
constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kReserved = 0x70;
constexpr std::uint8_t kOpcodeBits = 0x0F;
constexpr std::uint8_t kMasked = 0x80;
constexpr std::uint8_t kLengthBits = 0x7F;
constexpr qint64 kMaxControlPayload = 125;

// Bit 3 divides the opcodes: ping, 0x9, has it and binary, 0x2, does not.
bool isControl(std::uint8_t opcode) {
  return opcode & 0x8;
}

// Any four-bit value may be cast to Opcode; one without an enumerator, such as 0x3, matches no
// case and gives false.
bool isKnown(std::uint8_t opcode) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::continuation:
    case Opcode::text:
    case Opcode::binary:
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
      return true;
  }
  return false;
}

// char may be signed, and a byte such as 0x81 would then spread its sign bit through the shifts
// and ors of the length.
std::uint8_t byteAt(const QByteArray& bytes, qsizetype i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// A whole text message must be UTF-8; a sequence may be split across fragments, so the
// message is judged once joined.
Frame checked(Frame frame) {
  if (frame.opcode == Opcode::text && !isUtf8(frame.payload)) {
    throw ProtocolError(kInvalidPayload, "a text message that is not UTF-8");
  }
  return frame;
}

}  // namespace

QByteArray clientFrame(Opcode opcode, QByteArrayView payload, MaskKey key) {
  const qsizetype length = payload.size();
  QByteArray frame;
  // The longest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask key.
  frame.reserve(length + 14);
  frame.append(static_cast<char>(kFin | static_cast<std::uint8_t>(opcode)));
  // Lengths up to 125 fit the second byte; 126 and 127 there announce 2 or 8 length bytes, high
  // byte first. A payload of 300 is written as 126, 0x01, 0x2C.
  if (length < 126) {
    frame.append(static_cast<char>(kMasked | length));
  } else if (length <= 0xFFFF) {
    frame.append(static_cast<char>(kMasked | 126));
    frame.append(static_cast<char>(length >> 8));
    frame.append(static_cast<char>(length & 0xFF));
  } else {
    frame.append(static_cast<char>(kMasked | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.append(static_cast<char>((static_cast<quint64>(length) >> shift) & 0xFF));
    }
  }
  frame.append(key.data(), 4);
  const qsizetype start = frame.size();
  frame.append(payload.data(), length);
  char* out = frame.data() + start;
  // The key index starts at the payload's first byte and repeats every four: byte 5 is combined
  // with key[1].
  for (qsizetype i = 0; i < length; ++i) out[i] = static_cast<char>(out[i] ^ key[i & 3]);
  return frame;
}

QByteArray closePayload(int code) {
  // High byte first: 1000 becomes 0x03 0xE8.
  QByteArray payload(2, '\0');
  payload[0] = static_cast<char>((code >> 8) & 0xFF);
  payload[1] = static_cast<char>(code & 0xFF);
  return payload;
}

std::optional<int> closeCodeOf(QByteArrayView payload) {
  if (payload.isEmpty()) return std::nullopt;
  if (payload.size() == 1) throw ProtocolError(kProtocolError, "a close frame of one byte");
  const int code =
      (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
  if (!isSendableCloseCode(code)) throw ProtocolError(kProtocolError, "an invalid close code");
  // With only the two code bytes present the reason is empty, which passes.
  if (!isUtf8(payload.sliced(2))) throw ProtocolError(kInvalidPayload, "a close reason not UTF-8");
  return code;
}

bool isSendableCloseCode(int code) {
  if (code >= 1000 && code <= 1003) return true;
  if (code >= 1007 && code <= 1014) return true;
  return code >= 3000 && code <= 4999;
}

bool isUtf8(QByteArrayView bytes) {
  // Stateless makes a sequence cut off at the end an error instead of keeping it for a next call.
  // The decoding runs when the result is converted to QString, so hasError() is meaningful only
  // after that.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder(bytes);
  return !decoder.hasError();
}

void FrameReader::feed(QByteArrayView bytes) {
  // Drop what was read once it is most of the buffer, so the buffer does not grow without end.
  if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
    // Waiting until half is read keeps the bytes moved down in proportion to those dropped,
    // instead of shifting the rest for each small frame.
    buffer_.remove(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes.data(), bytes.size());
}

std::optional<Frame> FrameReader::next() {
  for (;;) {
    const qsizetype available = buffer_.size() - pos_;
    if (available < 2) return std::nullopt;
    const std::uint8_t first = byteAt(buffer_, pos_);
    const std::uint8_t second = byteAt(buffer_, pos_ + 1);
    const bool fin = first & kFin;
    const std::uint8_t opcode = first & kOpcodeBits;
    // No extension was agreed, so no reserved bit may be set.
    if (first & kReserved) throw ProtocolError(kProtocolError, "reserved bits set");
    if (!isKnown(opcode)) throw ProtocolError(kProtocolError, "unknown opcode");
    if (second & kMasked) throw ProtocolError(kProtocolError, "a masked frame from the server");

    qsizetype header = 2;
    quint64 length = second & kLengthBits;
    // Returning for a short header leaves pos_ alone, so the next call parses the same header from
    // its start.
    if (length == 126) {
      if (available < 4) return std::nullopt;
      length = (quint64(byteAt(buffer_, pos_ + 2)) << 8) | byteAt(buffer_, pos_ + 3);
      header = 4;
    } else if (length == 127) {
      if (available < 10) return std::nullopt;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | byteAt(buffer_, pos_ + 2 + i);
      // The protocol forbids this bit, and such a length would turn negative as a qsizetype.
      if (length >> 63) throw ProtocolError(kProtocolError, "a length with its top bit set");
      header = 10;
    }

    if (isControl(opcode)) {
      if (!fin) throw ProtocolError(kProtocolError, "a fragmented control frame");
      if (length > kMaxControlPayload) throw ProtocolError(kProtocolError, "a long control frame");
    } else {
      const bool continuing = static_cast<Opcode>(opcode) == Opcode::continuation;
      // A continuation is valid exactly while a message is open, and a text or binary frame
      // exactly while none is, so any mismatch is an error.
      if (continuing != messageOpcode_.has_value()) {
        throw ProtocolError(kProtocolError, continuing ? "a continuation without a message"
                                                       : "a new message inside a fragmented one");
      }
      // Judged before the payload arrives, so an announced giant is refused at once.
      if (length > quint64(maxMessageBytes_) ||
          quint64(message_.size()) + length > quint64(maxMessageBytes_)) {
        throw ProtocolError(kMessageTooBig, "a message over the size limit");
      }
    }

    if (quint64(available - header) < length) return std::nullopt;
    const qsizetype start = pos_ + header;
    pos_ = start + qsizetype(length);

    // message_ and messageOpcode_ are untouched, so a ping between two fragments does not disturb
    // the message being joined.
    if (isControl(opcode)) {
      return Frame{static_cast<Opcode>(opcode), buffer_.mid(start, qsizetype(length))};
    }
    if (fin && !messageOpcode_) {
      return checked(Frame{static_cast<Opcode>(opcode), buffer_.mid(start, qsizetype(length))});
    }
    // Only the first fragment names the type; later ones carry opcode 0. Text "He" without fin,
    // then a continuation "llo" with fin, comes out as one text frame "Hello".
    if (!messageOpcode_) messageOpcode_ = static_cast<Opcode>(opcode);
    message_.append(buffer_.constData() + start, qsizetype(length));
    if (fin) {
      Frame frame{*messageOpcode_, std::exchange(message_, {})};
      messageOpcode_.reset();
      return checked(std::move(frame));
    }
  }
}

}  // namespace mirelvoss::ws
