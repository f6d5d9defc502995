#pragma once
// Values, rows and errors of the SQL layer (base/sql/sql_database.h).
//
//   SqlParams params{chatId, seq, std::optional<std::string>()};   // bound as ?1, ?2, ?3
//   for (const SqlRow& row : rows) {
//     std::int64_t seq = row.integer(0);
//     std::optional<std::string> clientId = row.get<std::optional<std::string>>("client_id");
//   }
//
// Text is UTF-8 in a std::string (it may hold NUL bytes); a QString converts on the way in.
// Getters are strict: asking for an integer from a text column, or for a non-optional value
// from NULL, throws SqlError with the code SQLITE_MISMATCH; only an integer widens to a double.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QSet>
#include <QString>

namespace mirelvoss {

// The error of every failed statement: SQLite's own message and its extended result code.
class SqlError : public std::runtime_error {
 public:
  SqlError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // SQLite's extended result code, e.g. 2067 (SQLITE_CONSTRAINT_UNIQUE).
  int code() const { return code_; }
  // The primary result code, e.g. 19 (SQLITE_CONSTRAINT).
  int primaryCode() const { return code_ & 0xff; }

 private:
  int code_;
};

// Codes the layer itself uses for errors that do not come from SQLite.
inline constexpr int kSqlMisuse = 21;    // SQLITE_MISUSE: the database is closed
inline constexpr int kSqlMismatch = 20;  // SQLITE_MISMATCH: a getter of the wrong type
inline constexpr int kSqlNotADb = 26;    // SQLITE_NOTADB
inline constexpr int kSqlCorrupt = 11;   // SQLITE_CORRUPT

// Names of tables (lower case), as a write announces them and a watched query declares them.
using SqlTableSet = QSet<QString>;

// The tables a write may change, or a watched query reads: SqlTables("notes") or just
// "notes" where a parameter takes SqlTables; SqlTables("notes", "tags") for more.
class SqlTables {
 public:
  SqlTables() = default;
  SqlTables(const char* table) { add(QString::fromUtf8(table)); }
  SqlTables(const QString& table) { add(table); }
  SqlTables(const SqlTableSet& tables) {
    for (const QString& table : tables) add(table);
  }
  template <class... More>
  SqlTables(const char* first, const char* second, More... more) {
    for (const char* table : {first, second, static_cast<const char*>(more)...}) {
      add(QString::fromUtf8(table));
    }
  }

  const SqlTableSet& set() const { return set_; }
  SqlTableSet take() && { return std::move(set_); }

 private:
  void add(const QString& table) { set_.insert(table.toLower()); }
  SqlTableSet set_;
};

// Not an aggregate on purpose: g++ 12 destroys an aggregate temporary in a co_await
// expression twice.
struct SqlBlob {
  explicit SqlBlob(QByteArray data = {}) : bytes(std::move(data)) {}
  QByteArray bytes;
  friend bool operator==(const SqlBlob&, const SqlBlob&) = default;
};

class SqlValue {
 public:
  enum class Type { Null, Integer, Real, Text, Blob };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  SqlValue(std::nullopt_t) {}
  template <std::integral I>
  SqlValue(I value) : value_(static_cast<std::int64_t>(value)) {}
  SqlValue(double value) : value_(value) {}
  SqlValue(std::string value) : value_(std::move(value)) {}
  SqlValue(std::string_view value) : value_(std::string(value)) {}
  SqlValue(const char* value) : value_(std::string(value)) {}
  SqlValue(const QString& value) : value_(value.toStdString()) {}
  SqlValue(SqlBlob value) : value_(std::move(value)) {}
  template <class T>
  SqlValue(const std::optional<T>& value) {
    if (value) *this = SqlValue(*value);
  }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool isNull() const { return type() == Type::Null; }

  // Strict readers; label names the value in the error ("column 2 (seq)").
  std::int64_t toInteger(std::string_view label = "value") const;
  double toReal(std::string_view label = "value") const;
  const std::string& toText(std::string_view label = "value") const;
  const QByteArray& toBlob(std::string_view label = "value") const;

  friend bool operator==(const SqlValue&, const SqlValue&) = default;

 private:
  [[noreturn]] void mismatch(std::string_view label, const char* wanted) const;

  std::variant<std::monostate, std::int64_t, double, std::string, SqlBlob> value_;
};

using SqlParams = std::vector<SqlValue>;

namespace detail {
template <class A>
void appendParam(SqlParams& params, A&& arg) {
  if constexpr (std::is_same_v<std::decay_t<A>, SqlParams>) {
    params.insert(params.end(), arg.begin(), arg.end());
  } else {
    params.emplace_back(std::forward<A>(arg));
  }
}
}  // namespace detail

// The values of ?1, ?2, ... from the arguments in order; an argument that is a SqlParams
// (a list of ids) gives all its values in its place.
template <class... Args>
SqlParams sqlParams(Args&&... args) {
  SqlParams params;
  params.reserve(sizeof...(args));
  (detail::appendParam(params, std::forward<Args>(args)), ...);
  return params;
}

// One result row. Cheap to move; the column names are shared by the rows of one result.
class SqlRow {
 public:
  SqlRow() = default;
  SqlRow(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SqlValue> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  int size() const { return static_cast<int>(values_.size()); }
  // The index of a column by name, or -1.
  int indexOf(std::string_view name) const;
  const std::string& columnName(int i) const;

  const SqlValue& operator[](int i) const;
  const SqlValue& operator[](std::string_view name) const { return (*this)[column(name)]; }

  bool isNull(int i) const { return (*this)[i].isNull(); }
  // Strict readers; the error names the column.
  std::int64_t integer(int i) const;
  double real(int i) const;
  const std::string& text(int i) const;
  const QByteArray& blob(int i) const;
  // A 0/1 flag column.
  bool flag(int i) const { return integer(i) != 0; }

  // get<T>: T is std::int64_t, int, bool, double, std::string, QString, QByteArray, or
  // std::optional of one of them (NULL gives nullopt).
  template <class T>
  T get(int i) const;
  template <class T>
  T get(std::string_view name) const {
    return get<T>(column(name));
  }

  friend bool operator==(const SqlRow& a, const SqlRow& b) { return a.values_ == b.values_; }

 private:
  int column(std::string_view name) const;
  std::string label(int i) const;

  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<SqlValue> values_;
};

using SqlRows = std::vector<SqlRow>;

// What a write did: rows changed by the statement, and the rowid of the last insert.
struct SqlWrite {
  std::int64_t changes = 0;
  std::int64_t lastInsertId = 0;
};

// "?<first>, ?<first+1>, ..." for count variables: the way to pass a list of ids into
// "... IN (...)", one bound variable per id; never splice values into SQL text.
std::string sqlPlaceholders(std::size_t count, int first = 1);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
}  // namespace detail

template <class T>
T SqlRow::get(int i) const {
  if constexpr (detail::IsOptional<T>::value) {
    if (isNull(i)) return std::nullopt;
    return get<typename detail::IsOptional<T>::Inner>(i);
  } else if constexpr (std::is_same_v<T, bool>) {
    return flag(i);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(integer(i));
  } else if constexpr (std::is_same_v<T, double>) {
    return real(i);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return text(i);
  } else if constexpr (std::is_same_v<T, QString>) {
    return QString::fromStdString(text(i));
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    return blob(i);
  } else {
    static_assert(sizeof(T) == 0, "SqlRow::get: unsupported type");
  }
}

}  // namespace mirelvoss
