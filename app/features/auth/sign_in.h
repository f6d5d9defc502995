#pragma once
// The state behind the sign-in screens: asking for a mailed code (a second ask for the same
// address within 30 s that the service answers "too_soon" counts as sent), sending it again,
// verifying it and handing over to the session. Also the small rules other screens share:
// folding a user name, the text key of an error code, whether a text looks like an address.
//
//   auto flow = container.read(signInProvider);
//   std::optional<QString> error = co_await flow->askCode(AuthRequest::signIn(" a@b.co "));
//   if (error) flow->formError(authErrorKey(*error));

#include <cstdint>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include "app/gen/wire.h"
#include "base/clock.h"
#include "base/notifier.h"
#include "base/provider.h"

namespace mirelvoss {

// The sign-up consents. The required ones (age, terms, privacy) have no field: nobody gets
// this far without them, so they are always sent as true.
struct ConsentAnswers {
  bool sensitive = false;

  // {"age": true, "terms": true, "privacy": true, "sensitive": sensitive}; inline, so the
  // consent screen sends it without the sign-in library.
  Json toJson() const {
    return Json{{"age", true}, {"terms", true}, {"privacy", true}, {"sensitive", sensitive}};
  }
  friend bool operator==(const ConsentAnswers&, const ConsentAnswers&) = default;
};

// One request for a code: a sign-in (the address alone) or a sign-up (with a folded user name
// and an invite, and the consents once answered).
struct AuthRequest {
  QString email;  // as typed, trimmed
  std::optional<QString> username;
  std::optional<QString> invite;
  std::optional<ConsentAnswers> consents;

  static AuthRequest signIn(const QString& email);
  static AuthRequest signUp(const QString& email, QString username, QString invite);

  bool signingUp() const { return username.has_value(); }
  AuthRequest withConsents(ConsentAnswers answers) const;
  // {"email", "username" (sign-up), "invite" (sign-up), "uiLang"}
  Json requestBody(const QString& uiLang) const;
  // The request body's members, "code", then "consents" when answered.
  Json verifyBody(const QString& code, const QString& uiLang) const;
  // "AuthRequest(signingUp: <bool>)"; never the address.
  QString toString() const;

  friend bool operator==(const AuthRequest&, const AuthRequest&) = default;
};

struct SignInFlow {
  std::optional<AuthRequest> request;
  // When the code now expected was sent; the code screen counts its 30 s from it.
  std::optional<QDateTime> sentAt;
  // The text key the sign-in form shows.
  std::optional<QString> formError;
  // The address of the last code sent, trimmed and lower-cased, and when it was sent.
  std::optional<QString> foldedEmail;
  std::optional<QDateTime> lastSentAt;

  friend bool operator==(const SignInFlow&, const SignInFlow&) = default;
};

class SignInController : public Notifier<SignInFlow>,
                         public std::enable_shared_from_this<SignInController> {
 public:
  static constexpr std::int64_t kResendAfterMs = 30'000;

  // ref: the build of signInProvider, through which the services are read when used.
  static std::shared_ptr<SignInController> create(Ref ref);

  // Each gives the error code to show, or none when the code was sent (or counts as sent).
  QCoro::Task<std::optional<QString>> askCode(AuthRequest request);
  QCoro::Task<std::optional<QString>> resend();
  QCoro::Task<std::optional<QString>> verify(AuthRequest request, QString code);

  // Makes the request current without asking for a code (the consents come first).
  SignInFlow startSignUp(AuthRequest request);
  SignInFlow formError(std::optional<QString> key);

 private:
  explicit SignInController(Ref ref) : ref_(std::move(ref)) {}

  bool live() const { return ref_.mounted(); }
  void sent(const AuthRequest& request, const QDateTime& at);

  Ref ref_;
};

// A code was verified and a session cookie is stored, but the account could not be fetched
// yet: the router then shows the unreachable page instead of sign-in.
class SignInPending : public Notifier<bool> {
 public:
  void wait() { set(true); }
  void clear() { set(false); }
};

// The clock every 30 s window of the sign-in is measured with.
extern const Provider<Clock*> nowProvider;
extern const Provider<std::shared_ptr<SignInController>> signInProvider;
extern const Provider<std::shared_ptr<SignInPending>> signInPendingProvider;

// "İ" becomes "i", the text is lower-cased, accented Latin letters become their base letters,
// everything but a-z, 0-9 and "_" is dropped, and the first 20 characters are kept.
QString foldUsername(const QString& text);
// The text key that shows an error code; "error.generic" for codes without their own.
QString authErrorKey(const QString& code);
// One "@" with text before it and a dot inside the text after it; no blanks anywhere.
bool looksLikeMail(const QString& text);
// The system's locale as a language tag, such as en-US.
QString phoneLanguageTag();

}  // namespace mirelvoss
