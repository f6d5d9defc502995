// HEIC, HEIF and AVIF pictures through libheif, with its size limit on.
#include "app/core/media/av/av_parts.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <libheif/heif.h>

#include "app/core/media/decode_picture.h"

namespace mirelvoss::av {
namespace {

// Pictures wider or taller than this are refused before their pixels are decoded.
constexpr int kHeifLargestSide = 16384;

// One deleter serves the four libheif types by overload. The locals below are destroyed in reverse
// order, so the image and the handle go before the context they came from.
struct HeifFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif_image_release(i); }
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Only the caller's short text reaches the PictureError; libheif's own message is dropped.
void checkHeif(heif_error error, const char* what) {
  if (error.code != heif_error_Ok) throw PictureError(what);
}

}  // namespace

Picture decodeHeifPicture(const QByteArray& bytes, int largestSide) {
  std::unique_ptr<heif_context, HeifFree> context(heif_context_alloc());
  if (!context) throw PictureError("no picture");
  // Set before the read, so that the limit already holds while libheif parses the file.
  heif_context_set_maximum_image_size_limit(context.get(), kHeifLargestSide);
  // The context keeps pointing into bytes instead of copying them, so bytes must stay unchanged
  // until the context is freed at the end of this function.
  checkHeif(heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                       std::size_t(bytes.size()), nullptr),
            "no picture");
  heif_image_handle* rawHandle = nullptr;
  checkHeif(heif_context_get_primary_image_handle(context.get(), &rawHandle), "no picture");
  // Wrapped only after the check, when the call has succeeded and there is a handle to release.
  std::unique_ptr<heif_image_handle, HeifFree> handle(rawHandle);
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (width < 1 || height < 1) throw PictureError("no picture");

  std::unique_ptr<heif_decoding_options, HeifFree> options(heif_decoding_options_alloc());
  heif_image* rawImage = nullptr;
  checkHeif(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGBA, options.get()),
            "no pixels");
  std::unique_ptr<heif_image, HeifFree> image(rawImage);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int planeWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int planeHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || planeWidth < 1 || planeHeight < 1) throw PictureError("no pixels");

  // Copied out of libheif's buffer, which goes with the image.
  QImage full = QImage(plane, planeWidth, planeHeight, stride, QImage::Format_RGBA8888).copy();
  // The scale comes from the handle's size, the one reported in Picture. With largestSide 1000, a
  // 4000 x 3000 picture gets 0.25 and becomes 1000 x 750; a smaller one stays at 1.0.
  const double scale = std::min(1.0, double(largestSide) / double(std::max(width, height)));
  Picture picture;
  picture.width = width;
  picture.height = height;
  if (scale < 1.0) {
    // A very thin picture could round to zero: 10000 x 3 at 0.01 would give a height of 0, so each
    // side is held at 1 or more.
    const QSize target(std::max(1, int(std::lround(width * scale))),
                       std::max(1, int(std::lround(height * scale))));
    picture.pixels = full.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  } else {
    picture.pixels = std::move(full);
  }
  // Smooth scaling may hand back another pixel format, while Picture promises straight RGBA.
  if (picture.pixels.format() != QImage::Format_RGBA8888) {
    picture.pixels.convertTo(QImage::Format_RGBA8888);
  }
  return picture;
}

}  // namespace mirelvoss::av
