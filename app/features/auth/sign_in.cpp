/*
 * Runs the exchange that signs a user in with a mailed code: it builds the JSON bodies, posts them
 * and keeps the outcome in a SignInFlow that the screens read. A request enters the flow through
 * askCode() or startSignUp(); resend() repeats the stored one, while verify() is handed its
 * request by the caller. Failures the service reports come back as error codes, which
 * authErrorKey() turns into text keys. The three coroutines hold a shared pointer to the
 * controller while they wait, and check live() before they write the flow or the pending flag.
 */
#include "app/features/auth/sign_in.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"

namespace mirelvoss {

namespace {

QString fold(const QString& email) {
  return email.trimmed().toLower();
}

// Base letters of the accented Latin letters that user names fold to.
const QHash<char32_t, char16_t>& baseLetters() {
  // Built on the first call and kept. Only lower-case letters are listed, so a caller has to
  // lower-case its text before looking letters up.
  static const QHash<char32_t, char16_t> kTable = [] {
    const std::pair<char16_t, const char16_t*> rows[] = {
        {u'a', u"àáâãäåāăąǎǟǡǻȁȃȧḁạảấầẩẫậắằẳẵặ"},
        {u'b', u"ḃḅḇ"},
        {u'c', u"çćĉċčḉ"},
        {u'd', u"ďḋḍḏḑḓ"},
        {u'e', u"èéêëēĕėęěȅȇȩḕḗḙḛḝẹẻẽếềểễệ"},
        {u'f', u"ḟ"},
        {u'g', u"ĝğġģǧǵḡ"},
        {u'h', u"ĥȟḣḥḧḩḫẖ"},
        {u'i', u"ìíîïĩīĭįǐȉȋḭḯỉịı"},
        {u'j', u"ĵǰ"},
        {u'k', u"ķǩḱḳḵ"},
        {u'l', u"ĺļľḷḹḻḽ"},
        {u'm', u"ḿṁṃ"},
        {u'n', u"ñńņňǹṅṇṉṋ"},
        {u'o', u"òóôõöōŏőơǒǫǭȍȏȫȭȯȱṍṏṑṓọỏốồổỗộớờởỡợ"},
        {u'p', u"ṕṗ"},
        {u'r', u"ŕŗřȑȓṙṛṝṟ"},
        {u's', u"śŝşšșṡṣṥṧṩ"},
        {u't', u"ţťțṫṭṯṱẗ"},
        {u'u', u"ùúûüũūŭůűųưǔǖǘǚǜȕȗṳṵṷṹṻụủứừửữự"},
        {u'v', u"ṽṿ"},
        {u'w', u"ŵẁẃẅẇẉẘ"},
        {u'x', u"ẋẍ"},
        {u'y', u"ýÿŷȳẏẙỳỵỷỹ"},
        {u'z', u"źżžẑẓẕ"},
    };
    QHash<char32_t, char16_t> table;
    for (const auto& [base, letters] : rows) {
      for (char32_t letter : QStringView(letters).toUcs4()) table.insert(letter, base);
    }
    return table;
  }();
  return kTable;
}

}  // namespace

// ---- requests ----

AuthRequest AuthRequest::signIn(const QString& email) {
  return AuthRequest{email.trimmed(), std::nullopt, std::nullopt, std::nullopt};
}

AuthRequest AuthRequest::signUp(const QString& email, QString username, QString invite) {
  return AuthRequest{email.trimmed(), std::move(username), std::move(invite), std::nullopt};
}

AuthRequest AuthRequest::withConsents(ConsentAnswers answers) const {
  AuthRequest next = *this;
  next.consents = answers;
  return next;
}

// A sign-in leaves "username" and "invite" out altogether instead of sending them empty or null.
// verifyBody() starts from this body, so a sign-up repeats both members together with the code.
Json AuthRequest::requestBody(const QString& uiLang) const {
  Json body = Json::object();
  body["email"] = email.toStdString();
  if (username) body["username"] = username->toStdString();
  if (invite) body["invite"] = invite->toStdString();
  body["uiLang"] = uiLang.toStdString();
  return body;
}

Json AuthRequest::verifyBody(const QString& code, const QString& uiLang) const {
  Json body = requestBody(uiLang);
  body["code"] = code.toStdString();
  if (consents) body["consents"] = consents->toJson();
  return body;
}

QString AuthRequest::toString() const {
  return QStringLiteral("AuthRequest(signingUp: ") +
         (signingUp() ? QStringLiteral("true") : QStringLiteral("false")) + ')';
}

// ---- the flow ----

std::shared_ptr<SignInController> SignInController::create(Ref ref) {
  // The constructor is private, which std::make_shared cannot reach. The controller must be owned
  // by a shared_ptr because the coroutines call shared_from_this().
  return std::shared_ptr<SignInController>(new SignInController(std::move(ref)));
}

// Replaces the whole flow, so a form error still standing is dropped as well. Both times start out
// equal; startSignUp() may later change the request while they stay.
void SignInController::sent(const AuthRequest& request, const QDateTime& at) {
  set(SignInFlow{request, at, std::nullopt, fold(request.email), at});
}

QCoro::Task<std::optional<QString>> SignInController::askCode(AuthRequest request) {
  // Keeps the controller alive until the coroutine ends, even if its other owners let go during
  // the wait.
  auto self = shared_from_this();
  auto api = ref_.read(apiProvider);
  Clock* clock = ref_.read(nowProvider);
  std::optional<ApiException> failure;
  try {
    co_await api->send<OkResponse>(QStringLiteral("POST"), QStringLiteral("/api/auth/request"),
                                   request.requestBody(phoneLanguageTag()), readRecord<OkResponse>);
  } catch (const ApiException& e) {
    failure = e;
  }
  // Taken after the answer, so the time spent waiting for the service does not shorten the 30 s.
  QDateTime at = clock->now();
  if (failure) {
    // The service refuses a second code so soon; for the same address it was already sent.
    const SignInFlow& flow = value();
    std::optional<QDateTime> previous;
    if (flow.foldedEmail == fold(request.email)) previous = flow.lastSentAt;
    if (failure->error() != QLatin1String("too_soon") || !previous ||
        previous->msecsTo(at) >= kResendAfterMs) {
      co_return failure->error();
    }
    at = *previous;
  }
  if (live()) sent(request, at);
  co_return std::nullopt;
}

// Unlike askCode(), this passes "too_soon" on as an error. A failure leaves the flow as it was, so
// the earlier countdown start stays valid.
QCoro::Task<std::optional<QString>> SignInController::resend() {
  auto self = shared_from_this();
  if (!value().request) co_return QStringLiteral("unexpected");
  // A copy, because the flow may be replaced while the answer is awaited.
  const AuthRequest request = *value().request;
  auto api = ref_.read(apiProvider);
  Clock* clock = ref_.read(nowProvider);
  std::optional<QString> failure;
  try {
    co_await api->send<OkResponse>(QStringLiteral("POST"), QStringLiteral("/api/auth/request"),
                                   request.requestBody(phoneLanguageTag()), readRecord<OkResponse>);
  } catch (const ApiException& e) {
    failure = e.error();
  }
  if (failure) co_return failure;
  if (live()) sent(request, clock->now());
  co_return std::nullopt;
}

// Gives no error in two cases: the session now knows the user, or it does not yet but a cookie is
// stored, in which case the pending flag is raised.
QCoro::Task<std::optional<QString>> SignInController::verify(AuthRequest request, QString code) {
  auto self = shared_from_this();
  auto api = ref_.read(apiProvider);
  std::optional<QString> failure;
  try {
    co_await api->send<VerifyResponse>(QStringLiteral("POST"), QStringLiteral("/api/auth/verify"),
                                       request.verifyBody(code, phoneLanguageTag()),
                                       readRecord<VerifyResponse>);
  } catch (const ApiException& e) {
    failure = e.error();
  }
  if (failure) co_return failure;

  // The answer stored the session cookie; the router moves on once the session knows it.
  co_await ref_.read(sessionProvider)->refresh();
  // Null when the session holds no value. That case and a signed-out session both fall through to
  // the cookie check.
  const SessionState* state = ref_.read(sessionProvider)->value().value();
  if (state && !state->isSignedOut()) co_return std::nullopt;

  std::optional<QString> cookie;
  try {
    cookie = co_await ref_.read(sessionStoreProvider)->cookie();
  } catch (...) {
    // The secret store is locked: the cookie cannot be confirmed either.
  }
  if (!cookie) co_return QStringLiteral("unexpected");
  if (live()) ref_.read(signInPendingProvider)->wait();
  co_return std::nullopt;
}

// Keeps the sending times and the folded address, so a later askCode() can still recognise a code
// sent shortly before.
SignInFlow SignInController::startSignUp(AuthRequest request) {
  SignInFlow next = value();
  next.request = std::move(request);
  next.formError.reset();
  set(next);
  return next;
}

SignInFlow SignInController::formError(std::optional<QString> key) {
  SignInFlow next = value();
  next.formError = std::move(key);
  set(next);
  return next;
}

// ---- shared rules ----

QString foldUsername(const QString& text) {
  // Order matters: lower-casing comes before the table, which has no capitals, and the table
  // before the filter, which would otherwise drop accented letters. "Çelik İz-7" becomes
  // "celikiz7". The limit of 20 counts the characters kept, not those typed.
  QString lowered = text;
  lowered.replace(QChar(u'İ'), QChar(u'i'));
  lowered = lowered.toLower();
  const auto& bases = baseLetters();
  QString out;
  for (char32_t c : QStringView(lowered).toUcs4()) {
    if (auto base = bases.constFind(c); base != bases.cend()) c = *base;
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_') {
      out.append(QChar(static_cast<char16_t>(c)));
      if (out.size() == 20) break;
    }
  }
  return out;
}

QString authErrorKey(const QString& code) {
  static const QHash<QString, QString> kKeys = {
      {"invalid_mail", textKey("error.invalidMail")},
      {"username_short", textKey("error.usernameShort")},
      {"username_taken", textKey("error.usernameTaken")},
      {"invite_required", textKey("error.inviteRequired")},
      {"invite_invalid", textKey("error.inviteInvalid")},
      {"too_soon", textKey("error.tooSoon")},
      {"wrong", textKey("error.codeWrong")},
      {"expired", textKey("error.codeExpired")},
      {"locked", textKey("error.codeLocked")},
      {"too_many", textKey("error.tooManyTries")},
      {"network", textKey("error.offline")},
      {"consent_missing", textKey("legal.signup.missing")},
      {"signup_blocked", textKey("error.signupBlocked")},
  };
  // "unexpected", which resend() and verify() can return, has no entry and so ends up here.
  return kKeys.value(code, textKey("error.generic"));
}

bool looksLikeMail(const QString& text) {
  static const QRegularExpression kMail(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"),
                                        QRegularExpression::UseUnicodePropertiesOption);
  return kMail.match(text).hasMatch();
}

QString phoneLanguageTag() {
  const QLocale locale = QLocale::system();
  // The C locale has no language to name, so English stands in for it.
  if (locale.language() == QLocale::C) return QStringLiteral("en");
  return locale.name().replace(u'_', u'-');
}

// ---- providers ----

const Provider<Clock*> nowProvider("now", [](Ref) -> Clock* { return &SystemClock::instance(); });

const Provider<std::shared_ptr<SignInController>> signInProvider("signIn", [](Ref ref) {
  return SignInController::create(ref);
});

const Provider<std::shared_ptr<SignInPending>> signInPendingProvider("signInPending", [](Ref) {
  return std::make_shared<SignInPending>();
});

}  // namespace mirelvoss
