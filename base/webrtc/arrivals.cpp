#include "base/webrtc/arrivals.h"

#include <algorithm>
#include <ctime>

#include <gst/rtp/gstrtpbuffer.h>

namespace mirelvoss {

namespace {

// The two computers' clocks drift apart a little; the least lag follows that much.
constexpr double kDrift = 0.001;

}  // namespace

bool Arrivals::fresh(GstBuffer* buffer) {
  if (clockRate_ <= 0) return true;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return true;
  const guint32 stamp = gst_rtp_buffer_get_timestamp(&rtp);
  gst_rtp_buffer_unmap(&rtp);
  // Sleep included: media sent while the computer slept is not early.
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  return fresh(stamp, static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9);
}

bool Arrivals::fresh(std::uint32_t stamp, double now) {
  if (clockRate_ <= 0) return true;
  guint64 extended = extended_;
  const double media = static_cast<double>(gst_rtp_buffer_ext_timestamp(&extended, stamp)) /
                       static_cast<double>(clockRate_);
  extended_ = extended;
  const double offset = now - media;
  if (!least_ || offset < *least_) least_ = offset;
  if (previous_) *least_ += std::min(offset - *least_, (now - *previous_) * kDrift);
  previous_ = now;
  if (offset - *least_ <= kFreshLagS) {
    lateSince_.reset();
    return true;
  }
  if (!lateSince_) lateSince_ = now;
  if (now - *lateSince_ < kMovedS) return false;
  least_ = offset;
  lateSince_.reset();
  return true;
}

}  // namespace mirelvoss
