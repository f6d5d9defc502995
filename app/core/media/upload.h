#pragma once
// One resumable chunked upload of a local file: opened at the service, sent in numbered
// parts read from the file as they go out, checked and completed; it keeps going across
// lost connections (retries after 1, 4 and 10 s, then a pause until resume()), rate limits
// (up to six waits of 10 s, then a pause) and restarts of the program (an UploadResume).
//
//   auto upload = startUpload(FileSource(path), input, std::nullopt, slots, transport);
//   Subscription sub = upload->listen([&] { show(upload->state(), upload->progress()); });
//   auto [mediaId, partSize] = co_await upload->opened();
//   UploadEnd end = co_await upload->done();
//
// The upload never touches the database: its owner keeps the media id, the part size and
// the parts received, and hands them back in an UploadResume on the next run. At most as
// many uploads run at once as the shared Slots allow; one that has not opened gives its
// place back while paused. Listeners hear every change of state, problem and queued flag at
// once, and progress at most every 100 ms.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/media/file_source.h"
#include "app/core/media/slots.h"
#include "app/core/media/upload_transport.h"
#include "app/gen/api.h"
#include "base/clock.h"
#include "base/shared_future.h"
#include "base/subscription.h"
#include "base/weak_guard.h"

namespace mirelvoss {

// waiting is never set by an upload: its owner shows it for a file whose upload does not
// exist yet. done, failed and cancelled are final.
enum class UploadState { waiting, starting, uploading, paused, done, failed, cancelled };
enum class UploadEnd { done, failed, cancelled };
// Why an upload waits (limit: the service answered 429) or failed (gone: the service no
// longer knows the upload; the others come from the service's error codes).
enum class UploadProblem {
  limit,
  tooLarge,
  blocked,
  notAllowed,
  invalid,
  ageCheck,
  notFound,
  gone
};

// The names as written: "uploading", "done", "tooLarge", ...
QString nameOf(UploadState state);
QString nameOf(UploadEnd end);
QString nameOf(UploadProblem problem);

// The problem of a refused answer: its "error" code, else by status (413 tooLarge, 404
// notFound, anything else invalid).
UploadProblem problemOf(const UploadAnswer& answer);

// An upload opened in an earlier run.
struct UploadResume {
  std::string mediaId;
  std::int64_t partSize = 0;
  std::vector<int> received;
};

struct UploadOpened {
  std::string mediaId;
  std::int64_t partSize = 0;
  friend bool operator==(const UploadOpened&, const UploadOpened&) = default;
};

// The error of `opened` for an upload that ended without opening; its message is the
// problem's name, or the end's ("tooLarge", "cancelled").
class UploadStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Upload : public std::enable_shared_from_this<Upload> {
 public:
  static constexpr std::int64_t kDefaultPartSize = 8'388'608;
  static constexpr std::int64_t kNotifyEveryMs = 100;
  static constexpr std::int64_t kLimitWaitMs = 10'000;
  static constexpr int kLimitWaits = 6;
  static constexpr std::int64_t kRetryWaitsMs[] = {1'000, 4'000, 10'000};
  static constexpr int kPasses = 3;

  UploadState state() const { return state_; }
  std::optional<UploadProblem> problem() const { return problem_; }
  // Waiting for a place, or held back by a 429, before the service opened the upload.
  bool queued() const { return queued_; }
  // 0..1: the received parts and what was sent of the part in flight, over the size.
  double progress() const;
  // The part numbers the service holds, ascending.
  std::vector<int> received() const;
  const std::optional<std::string>& mediaId() const { return mediaId_; }
  std::int64_t partSize() const { return partSize_; }
  std::int64_t size() const { return input_.size; }

  // Called after every change (see the header comment); released with the subscription.
  Subscription listen(std::function<void()> listener);
  // The media id and part size once the service opened the upload (at once for a resume).
  SharedFuture<UploadOpened> opened() const { return opened_.future(); }
  // How it ended, after the last notification.
  SharedFuture<UploadEnd> done() const { return done_.future(); }

  // Ends it: aborts what is in flight, wakes a pause, removes the upload at the service
  // when it was opened. Nothing once final.
  void cancel();
  // Tries again at once when paused; nothing otherwise.
  void resume();
  // The owner is closing: ends it as cancelled without telling anyone, and leaves the
  // service's copy for a later run to resume.
  void halt();

  // "Upload(<state>)"
  QString toString() const;

 private:
  friend std::shared_ptr<Upload> startUpload(FileSource, UploadInput, std::optional<UploadResume>,
                                             std::shared_ptr<Slots>,
                                             std::shared_ptr<UploadTransport>, Clock&);
  // How a run stops short: failed, paused or cancelled.
  struct Stop {
    UploadState state;
  };
  struct Listener {
    std::function<void()> fn;
    bool active = true;
  };
  using Request = std::function<QCoro::Task<UploadAnswer>()>;

  Upload(FileSource source, UploadInput input, std::optional<UploadResume> resume,
         std::shared_ptr<Slots> gate, std::shared_ptr<UploadTransport> transport, Clock& clock);

  QCoro::Task<void> main();
  QCoro::Task<UploadEnd> loop();
  QCoro::Task<void> run(bool fresh);
  QCoro::Task<void> open();
  QCoro::Task<bool> status();
  QCoro::Task<void> sendPart(int n, int parts);
  QCoro::Task<bool> complete();
  QCoro::Task<UploadAnswer> attempt(Request request, bool abortable = true);
  QCoro::Task<UploadAnswer> race(Request request, bool abortable);
  QCoro::Task<void> wait(std::int64_t ms);
  UploadEnd fail();
  void finish(UploadEnd end);

  [[noreturn]] void stopWith(UploadProblem problem);
  int partCount() const;
  std::int64_t partLength(int n) const;
  void removeAt(const std::string& mediaId);
  void releaseSlot();
  void abortNow() { abort_.complete(); }
  void wakeUp();
  bool isFinal() const;

  void setState(UploadState state);
  void setProblem(std::optional<UploadProblem> problem);
  void setQueued(bool queued);
  void notify();
  void scheduleNotify();

  FileSource source_;
  UploadInput input_;
  std::optional<UploadResume> resume_;
  std::shared_ptr<Slots> slots_;
  std::shared_ptr<UploadTransport> transport_;
  Clock& clock_;

  UploadState state_ = UploadState::starting;
  std::optional<UploadProblem> problem_;
  bool queued_ = false;
  std::optional<std::string> mediaId_;
  std::int64_t partSize_ = kDefaultPartSize;
  std::set<int> received_;
  std::int64_t acked_ = 0;          // bytes taken of the part in flight
  std::uint64_t attemptToken_ = 0;  // the part attempt in flight, 0 for none
  std::uint64_t nextToken_ = 0;

  Completer<void> abort_;
  std::optional<Completer<void>> wake_;
  std::optional<SlotRelease> slot_;
  bool keep_ = false;

  std::map<std::uint64_t, std::shared_ptr<Listener>> listeners_;
  std::uint64_t nextListener_ = 0;
  std::optional<std::int64_t> lastNotifyMs_;
  TimerHandle notifyTimer_;

  Completer<UploadOpened> opened_;
  Completer<UploadEnd> done_;
  WeakGuard guard_;
};

// A new upload, already running (state starting). With a resume it takes over the media id,
// part size and received parts, and `opened` completes at once.
std::shared_ptr<Upload> startUpload(FileSource source, UploadInput input,
                                    std::optional<UploadResume> resume, std::shared_ptr<Slots> gate,
                                    std::shared_ptr<UploadTransport> transport,
                                    Clock& clock = SystemClock::instance());

}  // namespace mirelvoss
