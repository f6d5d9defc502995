#pragma once
// Reporting one message or the other person of a chat, in one bottom sheet: one of ten
// reasons, optional details, and for a person not yet blocked the choice to block them in the
// same report. The service answers with the key of the confirmation, shown as a long toast
// once the sheet has closed; a refusal is shown as a toast and leaves the sheet open with what
// was entered. While the report is being sent the sheet cannot be closed.
//
//   std::optional<bool> blocked = co_await showReportSheet(this, PersonReport{name, chatId,
//                                                                          userId, false});
//   if (blocked.value_or(false)) blockChanged(*container, chats);

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include "app/gen/api.h"
#include "base/notifier.h"

class QAbstractButton;
class QCheckBox;
class QPlainTextEdit;

namespace mirelvoss {

class Api;
class ApiException;
class PillButton;

// name: the other person's name as the caller shows it (empty when unknown).
struct MessageReport {
  QString name;
  QString messageId;
};
struct PersonReport {
  QString name;
  QString chatId;
  QString userId;
  bool blocked = false;  // blocked already: the sheet offers no block
};
using ReportTarget = std::variant<MessageReport, PersonReport>;

// The reason codes in the order shown.
inline constexpr std::array<const char*, 10> kReportReasons{
    "child",  "myImage", "otherImage",    "threat", "hate",
    "terror", "fraud",   "impersonation", "spam",   "other"};

// The body of POST "/api/reports" in its fixed key order; details already trimmed.
Json reportBody(const ReportTarget& target, const QString& reason, const QString& details,
                bool alsoBlock);
// The key shown for a refused report: empty for the refusals the session handles itself (a
// 403 "consent_required", a 401 "account_restricted").
QString reportErrorKey(const ApiException& error);

// Sends the body and gives the service's answer (POST "/api/reports" in the application).
using ReportSend = std::function<QCoro::Task<ReportResponse>(Json body)>;
ReportSend reportSendOf(std::shared_ptr<Api> api);

class ReportSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDetailsMax = 2000;
  static constexpr std::int64_t kSentToastMs = 6000;

  // result receives the value the sheet closes with after a sent report.
  ReportSheet(ReportTarget target, ReportSend send, std::shared_ptr<std::optional<bool>> result,
              QWidget* parent = nullptr);

  bool ready() const;
  bool sending() const { return sending_; }
  // Whether the report also blocks the person.
  bool alsoBlock() const;

 private:
  void refresh();
  QCoro::Task<void> submit();

  ReportTarget target_;
  ReportSend send_;
  std::shared_ptr<std::optional<bool>> result_;
  QString reason_;
  bool sending_ = false;
  Notifier<bool>* cut_;
  QPlainTextEdit* details_ = nullptr;
  QCheckBox* mine_ = nullptr;
  QCheckBox* block_ = nullptr;
  PillButton* submit_ = nullptr;
};

// Hides the toast shown, opens the sheet over the context's area and completes when it has
// closed: true after a person report that also blocked, false after any other sent report,
// none when the user dismissed the sheet.
QCoro::Task<std::optional<bool>> showReportSheet(QWidget* context, ReportTarget target);

}  // namespace mirelvoss
