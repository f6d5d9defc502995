/*
 * Runs one upload as a coroutine: loop repeats run, and a run takes a place at the gate, opens the
 * upload with the service, sends the parts not yet received and asks to complete. These requests
 * go through attempt, which retries and waits, and race, which lets the abort signal win. A Stop
 * thrown in a run carries the next state up to loop, which pauses or ends. cancel, halt and resume
 * act on the shared state and signals while the coroutine is suspended, so the state has to be
 * looked at again after an await.
 */
#include "app/core/media/upload.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>

#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

// The abort signal won over a request in flight.
struct Aborted {};

// The part numbers among whole numbers. One beyond int names no part; converted, it would
// wrap onto a real part's number, so it is dropped.
template <class Numbers>
std::set<int> partNumbers(const Numbers& numbers) {
  std::set<int> out;
  for (std::int64_t n : numbers) {
    if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
      out.insert(static_cast<int>(n));
    }
  }
  return out;
}

// The whole numbers of a JSON list, each checked before it is converted; anything else in the
// list is skipped, and anything but a list gives none.
std::set<int> wholeNumbers(const Json& list) {
  std::vector<std::int64_t> numbers;
  if (!list.is_array()) return {};
  for (const Json& item : list) {
    try {
      numbers.push_back(json::readInt(item, "received[]"));
    } catch (const json::FormatError&) {
    }
  }
  return partNumbers(numbers);
}

// One try of a part's PUT. It holds nothing of the upload, so a try that lost the race
// against an abort can finish after the upload has gone.
QCoro::Task<UploadAnswer> putPart(std::shared_ptr<UploadTransport> transport, QString path,
                                  std::shared_ptr<PartReader> part, std::int64_t length,
                                  OnSent onSent) {
  UploadBody body = UploadBody::of(part, length);
  UploadAnswer answer =
      co_await transport->part(std::move(path), std::move(body), std::move(onSent));
  // A file that ended inside the part broke the request off: that is the file's fault.
  part->checkWhole();
  co_return answer;
}

}  // namespace

QString nameOf(UploadState state) {
  switch (state) {
    case UploadState::waiting:
      return QStringLiteral("waiting");
    case UploadState::starting:
      return QStringLiteral("starting");
    case UploadState::uploading:
      return QStringLiteral("uploading");
    case UploadState::paused:
      return QStringLiteral("paused");
    case UploadState::done:
      return QStringLiteral("done");
    case UploadState::failed:
      return QStringLiteral("failed");
    case UploadState::cancelled:
      return QStringLiteral("cancelled");
  }
  return {};
}

QString nameOf(UploadEnd end) {
  switch (end) {
    case UploadEnd::done:
      return QStringLiteral("done");
    case UploadEnd::failed:
      return QStringLiteral("failed");
    case UploadEnd::cancelled:
      return QStringLiteral("cancelled");
  }
  return {};
}

QString nameOf(UploadProblem problem) {
  switch (problem) {
    case UploadProblem::limit:
      return QStringLiteral("limit");
    case UploadProblem::tooLarge:
      return QStringLiteral("tooLarge");
    case UploadProblem::blocked:
      return QStringLiteral("blocked");
    case UploadProblem::notAllowed:
      return QStringLiteral("notAllowed");
    case UploadProblem::invalid:
      return QStringLiteral("invalid");
    case UploadProblem::ageCheck:
      return QStringLiteral("ageCheck");
    case UploadProblem::notFound:
      return QStringLiteral("notFound");
    case UploadProblem::gone:
      return QStringLiteral("gone");
  }
  return {};
}

// The service's own error code goes before the HTTP status: a 413 whose body says "blocked" is
// blocked, a 413 without a known code is tooLarge. What neither explains is invalid.
UploadProblem problemOf(const UploadAnswer& answer) {
  if (answer.body && answer.body->is_object()) {
    const Json& error = json::field(*answer.body, "error");
    if (error.is_string()) {
      const std::string& code = error.get_ref<const std::string&>();
      if (code == "too_large") return UploadProblem::tooLarge;
      if (code == "blocked") return UploadProblem::blocked;
      if (code == "not_allowed") return UploadProblem::notAllowed;
      if (code == "invalid" || code == "size_mismatch") return UploadProblem::invalid;
      if (code == "age_check") return UploadProblem::ageCheck;
      if (code == "not_found") return UploadProblem::notFound;
    }
  }
  if (answer.status == 413) return UploadProblem::tooLarge;
  if (answer.status == 404) return UploadProblem::notFound;
  return UploadProblem::invalid;
}

std::shared_ptr<Upload> startUpload(FileSource source, UploadInput input,
                                    std::optional<UploadResume> resume, std::shared_ptr<Slots> gate,
                                    std::shared_ptr<UploadTransport> transport, Clock& clock) {
  std::shared_ptr<Upload> upload(new Upload(std::move(source), std::move(input), std::move(resume),
                                            std::move(gate), std::move(transport), clock));
  // main starts only now because it calls shared_from_this, which needs the shared_ptr above. A
  // QCoro task runs at once up to its first suspension, so the state may have moved on before this
  // returns.
  detached(upload->main(), [](const QString& message) {
    appLog("media", QStringLiteral("an upload broke off (") + message + ')');
  });
  return upload;
}

Upload::Upload(FileSource source, UploadInput input, std::optional<UploadResume> resume,
               std::shared_ptr<Slots> gate, std::shared_ptr<UploadTransport> transport,
               Clock& clock)
    : source_(std::move(source)),
      input_(std::move(input)),
      resume_(std::move(resume)),
      slots_(std::move(gate)),
      transport_(std::move(transport)),
      clock_(clock) {
  // A resumed upload is already open, so opened_ completes here and run skips open. The received
  // parts only serve progress until status replaces them.
  if (resume_) {
    mediaId_ = resume_->mediaId;
    partSize_ = resume_->partSize;
    received_.insert(resume_->received.begin(), resume_->received.end());
    opened_.complete(UploadOpened{resume_->mediaId, resume_->partSize});
  }
}

QString Upload::toString() const {
  return QStringLiteral("Upload(") + nameOf(state_) + ')';
}

bool Upload::isFinal() const {
  return state_ == UploadState::done || state_ == UploadState::failed ||
         state_ == UploadState::cancelled;
}

// ---- what the owner reads and calls ----

int Upload::partCount() const {
  if (partSize_ <= 0 || input_.size < 0) throw std::invalid_argument("no part count");
  // Rounded up: 10 bytes in parts of 4 give (10 + 3) / 4 = 3. An empty file gives 0, which is
  // raised below to one part of length 0.
  const std::int64_t parts = (input_.size + partSize_ - 1) / partSize_;
  if (parts > std::numeric_limits<int>::max()) throw std::invalid_argument("no part count");
  return std::max<int>(1, static_cast<int>(parts));
}

std::int64_t Upload::partLength(int n) const {
  if (partSize_ <= 0 || n < 1) return 0;
  const std::int64_t parts = std::max<std::int64_t>(1, (input_.size + partSize_ - 1) / partSize_);
  if (n < parts) return partSize_;
  if (n == parts) return input_.size - (parts - 1) * partSize_;
  // A part the file does not have: counted whole, the fraction is capped anyway.
  return partSize_;
}

double Upload::progress() const {
  if (state_ == UploadState::done) return 1.0;
  if (input_.size <= 0) return 0.0;
  std::int64_t bytes = acked_;
  for (int n : received_) bytes += partLength(n);
  return std::min(1.0, static_cast<double>(bytes) / static_cast<double>(input_.size));
}

std::vector<int> Upload::received() const {
  return {received_.begin(), received_.end()};
}

Subscription Upload::listen(std::function<void()> listener) {
  const std::uint64_t id = nextListener_++;
  auto entry = std::make_shared<Listener>(Listener{std::move(listener)});
  listeners_.emplace(id, entry);
  return Subscription([this, alive = guard_.watch(), id, entry] {
    // notify may be walking a copy that still holds this entry, so the flag silences it at once;
    // the map is touched only while the upload is alive.
    entry->active = false;
    if (alive) listeners_.erase(id);
  });
}

void Upload::cancel() {
  if (isFinal()) return;
  // Set before the signals go out, so that whatever they resume finds the upload cancelled
  // already.
  state_ = UploadState::cancelled;
  abortNow();
  wakeUp();
  // While the POST of open is under way there is no id yet; open then removes the upload itself
  // once the answer brings one.
  if (mediaId_) removeAt(*mediaId_);
  notify();
}

void Upload::resume() {
  if (state_ == UploadState::paused) wakeUp();
}

// Ends the upload here but leaves it with the service: no DELETE is sent, and keep_ stops open
// from sending one for an answer still on its way. Listeners are told by finish.
void Upload::halt() {
  if (isFinal()) return;
  state_ = UploadState::cancelled;
  keep_ = true;
  abortNow();
  wakeUp();
}

void Upload::wakeUp() {
  if (wake_) wake_->complete();
}

// ---- notifications ----

void Upload::setState(UploadState state) {
  if (state_ == state) return;
  state_ = state;
  notify();
}

void Upload::setProblem(std::optional<UploadProblem> problem) {
  if (problem_ == problem) return;
  problem_ = problem;
  notify();
}

void Upload::setQueued(bool queued) {
  if (queued_ == queued) return;
  queued_ = queued;
  notify();
}

void Upload::notify() {
  notifyTimer_.cancel();
  lastNotifyMs_ = clock_.nowMs();
  // A listener added meanwhile hears the next one; one released meanwhile hears no more.
  std::vector<std::shared_ptr<Listener>> now;
  now.reserve(listeners_.size());
  for (const auto& [id, entry] : listeners_) now.push_back(entry);
  for (const auto& entry : now) {
    if (entry->active) entry->fn();
  }
}

void Upload::scheduleNotify() {
  // Only progress is held back to one notice per kNotifyEveryMs; state changes go straight to
  // notify. A pending timer is enough, since a notice carries no figures and listeners read the
  // newest.
  if (notifyTimer_.isActive()) return;
  const std::int64_t now = clock_.nowMs();
  if (!lastNotifyMs_ || now - *lastNotifyMs_ >= kNotifyEveryMs) {
    notify();
    return;
  }
  notifyTimer_ = clock_.singleShot(kNotifyEveryMs - (now - *lastNotifyMs_), [this] { notify(); });
}

// ---- the main loop ----

QCoro::Task<void> Upload::main() {
  // Holds the upload until finish is through, even if the owner lets it go before.
  auto self = shared_from_this();
  UploadEnd end = co_await loop();
  finish(end);
}

QCoro::Task<UploadEnd> Upload::loop() {
  bool fresh = !resume_;
  for (;;) {
    std::optional<UploadState> stop;
    // co_await is not allowed inside a catch block, so the outcome is noted there and handled
    // after it.
    std::exception_ptr broken;
    try {
      co_await run(fresh);
    } catch (const Stop& s) {
      stop = s.state;
    } catch (...) {
      // A file error, a reply that does not read, anything unexpected.
      broken = std::current_exception();
    }
    if (!stop && !broken) {
      setState(UploadState::done);
      co_return UploadEnd::done;
    }
    // Asked before the error, so that a request or file that breaks during a cancel does not end
    // as failed.
    if (state_ == UploadState::cancelled || stop == UploadState::cancelled) {
      co_return UploadEnd::cancelled;
    }
    if (broken) {
      appLog("media", QStringLiteral("an upload failed (") + errorMessage(broken) + ')');
      setProblem(UploadProblem::invalid);
      co_return fail();
    }
    if (stop == UploadState::failed) co_return fail();

    // Paused: an upload that has not opened lets another have its place meanwhile.
    if (!mediaId_) releaseSlot();
    setState(UploadState::paused);
    wake_ = Completer<void>();
    SharedFuture<void> woken = wake_->future();
    co_await woken;
    wake_.reset();
    if (state_ == UploadState::cancelled) co_return UploadEnd::cancelled;
    abort_ = Completer<void>();
    setState(mediaId_ ? UploadState::uploading : UploadState::starting);
    // The service may hold a part whose answer was lost, so the next run asks for the status
    // before it sends.
    fresh = false;
  }
}

UploadEnd Upload::fail() {
  if (mediaId_) removeAt(*mediaId_);
  setState(UploadState::failed);
  return UploadEnd::failed;
}

void Upload::finish(UploadEnd end) {
  releaseSlot();
  queued_ = false;
  notifyTimer_.cancel();
  // Whoever awaits opened_ would otherwise wait for ever. The error is named after the problem, or
  // after the end when there is none.
  if (end != UploadEnd::done && !opened_.isCompleted()) {
    const QString why = problem_ ? nameOf(*problem_) : nameOf(end);
    opened_.fail(std::make_exception_ptr(UploadStateError(why.toStdString())));
  }
  notify();
  // Last, so that the place is given back and the listeners are told before anyone awaiting the
  // end goes on.
  done_.complete(end);
}

void Upload::releaseSlot() {
  // slot_ is emptied before the release is called, so a second call finds nothing to give back.
  if (auto release = std::exchange(slot_, std::nullopt)) (*release)();
}

// Does not return. A listener told of the problem may cancel; loop looks at the state first, so
// the upload then ends as cancelled, not failed.
void Upload::stopWith(UploadProblem problem) {
  setProblem(problem);
  throw Stop{UploadState::failed};
}

// Sent once, with its failure ignored. It goes round attempt, which sends nothing once the state
// is cancelled, and it holds nothing of the upload.
void Upload::removeAt(const std::string& mediaId) {
  detached(transport_->json(QStringLiteral("DELETE"), uploadPath(mediaId), std::nullopt),
           [](const QString&) {});
}

// ---- one run ----

QCoro::Task<void> Upload::run(bool fresh) {
  if (!slot_) {
    if (std::optional<SlotRelease> now = slots_->tryAcquire()) {
      slot_ = std::move(now);
    } else {
      if (!mediaId_) setQueued(true);
      SharedFuture<void> abort = abort_.future();
      bool aborted = false;
      try {
        slot_ = co_await slots_->acquire(abort);
      } catch (const SlotAborted&) {
        aborted = true;
      }
      if (aborted) throw Stop{UploadState::cancelled};
      // With a limit problem the mark stays: attempt set it for a 429, and a free place here does
      // not lift the service's limit. open clears it once it has an answer.
      if (problem_ != UploadProblem::limit) setQueued(false);
    }
    // The place may have been given just before the cancel. It is in slot_ by now, so finish gives
    // it back.
    if (state_ == UploadState::cancelled) throw Stop{UploadState::cancelled};
  }
  if (!mediaId_) {
    co_await open();
    fresh = true;
  }
  setState(UploadState::uploading);
  if (!fresh) {
    const bool known = co_await status();
    if (!known) {
      // The service may have finished it before it could say so.
      const bool completed = co_await complete();
      if (completed) co_return;
      stopWith(UploadProblem::gone);
    }
  }
  const int parts = partCount();
  for (int pass = 0;; ++pass) {
    // Each refusal by complete replaces received_, and the next pass sends only what that list
    // lacks. The limit keeps a service that never agrees from being sent the file for ever.
    if (pass >= kPasses) stopWith(UploadProblem::invalid);
    for (int n = 1; n <= parts; ++n) {
      if (!received_.contains(n)) co_await sendPart(n, parts);
    }
    const bool completed = co_await complete();
    if (completed) co_return;
  }
}

QCoro::Task<void> Upload::open() {
  std::shared_ptr<UploadTransport> transport = transport_;
  const Json body = input_.toJson();
  Request request = [transport, body] {
    return transport->json(QStringLiteral("POST"), QStringLiteral("/api/media/uploads"), body);
  };
  // Not abortable: if a cancel dropped this answer, the service would keep an upload whose id
  // nobody knows. The answer is waited for, and its id is used for the removal below.
  UploadAnswer answer = co_await attempt(request, false);
  setQueued(false);
  if (answer.status != 200) stopWith(problemOf(answer));
  const UploadStartResponse started = UploadStartResponse::fromJson(answer.body.value_or(Json()));
  if (state_ == UploadState::cancelled) {
    if (!keep_) removeAt(started.mediaId);
    throw Stop{UploadState::cancelled};
  }
  // Both are set before opened_ completes, since whoever awaits it may ask for the part count at
  // once.
  mediaId_ = started.mediaId;
  partSize_ = started.partSize;
  opened_.complete(UploadOpened{started.mediaId, started.partSize});
}

QCoro::Task<bool> Upload::status() {
  std::shared_ptr<UploadTransport> transport = transport_;
  const QString path = uploadPath(*mediaId_);
  Request request = [transport, path] {
    return transport->json(QStringLiteral("GET"), path, std::nullopt);
  };
  UploadAnswer answer = co_await attempt(request);
  if (answer.status != 200) co_return false;
  const UploadStatusResponse status = UploadStatusResponse::fromJson(answer.body.value_or(Json()));
  // Replaced, not merged: a part the service does not list is sent again, whatever was noted here.
  received_ = partNumbers(status.received);
  scheduleNotify();
  co_return true;
}

// True once the service has accepted the whole; false for a 409, which makes run start another
// pass. A 409 without a readable list leaves received_ empty, so every part is sent again. Other
// answers stop the upload.
QCoro::Task<bool> Upload::complete() {
  std::shared_ptr<UploadTransport> transport = transport_;
  const QString path = uploadPath(*mediaId_, QStringLiteral("/complete"));
  Request request = [transport, path] {
    return transport->json(QStringLiteral("POST"), path, std::nullopt);
  };
  UploadAnswer answer = co_await attempt(request);
  if (answer.status == 200) co_return true;
  if (answer.status == 404) stopWith(UploadProblem::gone);
  if (answer.status != 409) stopWith(problemOf(answer));
  // Parts are missing: the service says which it holds.
  received_ = answer.body && answer.body->is_object()
                  ? wholeNumbers(json::field(*answer.body, "received"))
                  : std::set<int>();
  scheduleNotify();
  co_return false;
}

QCoro::Task<void> Upload::sendPart(int n, int parts) {
  // Widened before the product: part 501 of parts of 5,000,000 bytes starts at 2,500,000,000,
  // beyond a 32-bit int.
  const std::int64_t offset = static_cast<std::int64_t>(n - 1) * partSize_;
  const std::int64_t length = n < parts ? partSize_ : input_.size - offset;
  std::shared_ptr<UploadTransport> transport = transport_;
  const QString path = uploadPath(*mediaId_, QStringLiteral("/parts/") + QString::number(n));
  Request request = [this, transport, path, offset, length]() -> QCoro::Task<UploadAnswer> {
    acked_ = 0;
    // Marks this try as the current one. A late report from an earlier try carries an older
    // number, and onSent drops it.
    const std::uint64_t token = ++nextToken_;
    attemptToken_ = token;
    // Opened for this try and read as the connection takes it; never held whole.
    std::shared_ptr<PartReader> part = source_.read(offset, length);
    std::weak_ptr<PartReader> reader = part;
    abort_.future().onFinished([reader] {
      if (auto open = reader.lock()) open->abort();
    });
    OnSent onSent = [this, alive = guard_.watch(), token, length](qint64 sent) {
      if (!alive || attemptToken_ != token || isFinal()) return;
      // A listener told of the progress may let the upload go.
      auto keep = shared_from_this();
      acked_ = std::min<std::int64_t>(sent, length);
      scheduleNotify();
    };
    // The task is returned, not awaited, so this lambda is no coroutine and its captures need not
    // outlive the call; putPart has its own copies.
    return putPart(transport, path, part, length, onSent);
  };
  std::exception_ptr error;
  UploadAnswer answer;
  try {
    answer = co_await attempt(request);
  } catch (...) {
    error = std::current_exception();
  }
  // Done on success and on error alike. No try has the number 0, so late reports are dropped, and
  // the part's bytes are not counted both here and in received_.
  attemptToken_ = 0;
  acked_ = 0;
  if (error) std::rethrow_exception(error);
  if (answer.status == 404) stopWith(UploadProblem::gone);
  if (answer.status != 200) stopWith(problemOf(answer));
  received_.insert(n);
  scheduleNotify();
}

// ---- requests ----

QCoro::Task<UploadAnswer> Upload::race(Request request, bool abortable) {
  if (!abortable) {
    UploadAnswer answer = co_await request();
    co_return answer;
  }
  SharedFuture<UploadAnswer> sent = share(request());
  // Settled by the answer or by the abort, whichever comes first. A request that loses runs on in
  // the background; attempt meets Aborted as a failure and turns it into a Stop through the state.
  Completer<UploadAnswer> first;
  SharedFuture<UploadAnswer> outcome = first.future();
  sent.onFinished([sent, first]() mutable {
    if (sent.hasError()) {
      first.fail(sent.error());
    } else {
      first.complete(sent.result());
    }
  });
  abort_.future().onFinished([first]() mutable { first.fail(std::make_exception_ptr(Aborted{})); });
  UploadAnswer answer = co_await outcome;
  co_return answer;
}

// Repeats a request until its answer is worth handing back. Status 0, 408, 425 and 500 or more are
// tried again after the waits in kRetryWaitsMs, a 429 after kLimitWaitMs, each with its own count.
// When either count runs out the upload pauses and keeps its parts.
QCoro::Task<UploadAnswer> Upload::attempt(Request request, bool abortable) {
  int tries = 0;
  int limited = 0;
  while (state_ != UploadState::cancelled) {
    UploadAnswer answer;
    bool failed = false;
    try {
      answer = co_await race(request, abortable);
    } catch (const std::filesystem::filesystem_error&) {
      // The file, not the connection: retrying cannot help.
      throw;
    } catch (...) {
      failed = true;
    }
    if (failed && state_ == UploadState::cancelled) throw Stop{UploadState::cancelled};
    if (failed) answer = UploadAnswer{};
    // A 200 to a request that is not abortable passes even after a cancel, because open needs the
    // id in it to remove the upload.
    if (state_ == UploadState::cancelled && (abortable || answer.status != 200))
      throw Stop{UploadState::cancelled};

    if (answer.status == 429) {
      setProblem(UploadProblem::limit);
      if (!mediaId_ && !queued_) setQueued(true);
      if (limited >= kLimitWaits) throw Stop{UploadState::paused};
      co_await wait(kLimitWaitMs);
      ++limited;
      continue;
    }
    if (problem_ == UploadProblem::limit) setProblem(std::nullopt);
    const int status = answer.status;
    if (status != 0 && status != 408 && status != 425 && status < 500) co_return answer;
    // With three waits in the table a request goes out four times before the upload pauses.
    if (tries >= static_cast<int>(std::size(kRetryWaitsMs))) throw Stop{UploadState::paused};
    co_await wait(kRetryWaitsMs[tries]);
    ++tries;
  }
  throw Stop{UploadState::cancelled};
}

// Ends with the timer or the abort, whichever comes first, and does not say which: the loop in
// attempt finds out from the state.
QCoro::Task<void> Upload::wait(std::int64_t ms) {
  Completer<void> over;
  SharedFuture<void> ended = over.future();
  TimerHandle timer = clock_.singleShot(ms, [over]() mutable { over.complete(); });
  abort_.future().onFinished([over]() mutable { over.complete(); });
  co_await ended;
}

}  // namespace mirelvoss
