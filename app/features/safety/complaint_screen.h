#pragma once
// The complaint page at "/complaints" (also signed out, also at a gate): it asks the service
// for an address to fill in, then shows the form; after one accepted complaint the form gives
// way to the service's confirmation. Refusals are shown in the form's error line and never
// move the session.
//
//   router->push("/complaints?type=decision");   // opens with that type chosen

#include <array>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include "base/future_provider.h"
#include "base/notifier.h"
#include "base/subscription.h"

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace mirelvoss {

class Api;
class ApiException;
class ErrorText;
class GroupedPage;
class PillButton;
class ProviderContainer;

// The address the service has for the visitor; empty when the call fails.
extern const FutureProvider<QString> complaintEmailProvider;

// The complaint codes in the order shown.
inline constexpr std::array<const char*, 5> kComplaintTypes{"report", "decision", "privacy",
                                                            "imageNotRemoved", "other"};

// Whether the trimmed address has the form the service takes (case-sensitive, whole text).
bool isComplaintEmail(const QString& email);
// The key shown for a refused complaint.
QString complaintErrorKey(const ApiException& error);

class ComplaintForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBodyMax = 5000;
  static constexpr int kEmailMax = 254;

  ComplaintForm(std::optional<QString> type, const QString& email, std::shared_ptr<Api> api,
                QWidget* parent = nullptr);

  bool sending() const { return sending_; }

 private:
  void build();
  void setError(std::optional<QString> key);
  QCoro::Task<void> submit();

  std::optional<QString> type_;
  std::shared_ptr<Api> api_;
  std::optional<QString> error_;
  bool sending_ = false;
  Notifier<bool>* cut_;
  QWidget* form_ = nullptr;
  QPlainTextEdit* body_ = nullptr;
  QLineEdit* email_ = nullptr;
  ErrorText* errorLine_ = nullptr;
  PillButton* submit_ = nullptr;
};

class ComplaintScreen : public QWidget {
  Q_OBJECT

 public:
  // type: the location's "type" parameter; a code that is none of the five chooses nothing.
  ComplaintScreen(ProviderContainer& container, std::optional<QString> type,
                  QWidget* parent = nullptr);

 private:
  GroupedPage* page_;
  bool shown_ = false;
  Subscription emailWatch_;
};

}  // namespace mirelvoss
