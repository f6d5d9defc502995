/*
 * Forwards to an encoder from the media library that exists only after a successful open; until
 * then write and finish throw, and the queries answer false and zero.
 */
#include "app/core/media/voice/aac_writer.h"

#include <stdexcept>

#include "app/core/media/av_library.h"

namespace mirelvoss {

AacWriter::AacWriter() = default;
AacWriter::~AacWriter() = default;

bool AacWriter::isOpen() const {
  return encoder_ && encoder_->isOpen();
}

std::int64_t AacWriter::samples() const {
  return encoder_ ? encoder_->samples() : 0;
}

void AacWriter::open(const QString& path) {
  // Kept local until open succeeds, so a throw leaves encoder_ as it was.
  std::unique_ptr<AacEncoder> encoder = avLibrary().newAacEncoder();
  encoder->open(path);
  encoder_ = std::move(encoder);
}

void AacWriter::write(std::span<const std::int16_t> samples) {
  if (!encoder_) throw std::logic_error("the writer is not open");
  encoder_->write(samples);
}

void AacWriter::finish() {
  if (!encoder_) throw std::logic_error("the writer is not open");
  encoder_->finish();
}

}  // namespace mirelvoss
