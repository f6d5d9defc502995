/*
 * Reads typed values out of result rows and reports what does not fit. A row getter finds the
 * value by index, checks its type, and spells a label for the column only when the read is about
 * to fail. A wrong type ends in SqlError with kSqlMismatch, a missing column in std::out_of_range.
 */
#include "base/sql/sql_value.h"

namespace mirelvoss {

namespace {

const char* typeName(SqlValue::Type type) {
  switch (type) {
    case SqlValue::Type::Null:
      return "NULL";
    case SqlValue::Type::Integer:
      return "an integer";
    case SqlValue::Type::Real:
      return "a real";
    case SqlValue::Type::Text:
      return "text";
    case SqlValue::Type::Blob:
      return "a blob";
  }
  return "?";
}

}  // namespace

// Throws on every path, which is why the readers below end with this call and no return.
void SqlValue::mismatch(std::string_view label, const char* wanted) const {
  throw SqlError(kSqlMismatch,
                 std::string(label) + " holds " + typeName(type()) + ", not " + wanted);
}

std::int64_t SqlValue::toInteger(std::string_view label) const {
  if (const auto* v = std::get_if<std::int64_t>(&value_)) return *v;
  mismatch(label, "an integer");
}

// Integers are widened, so 3 reads as 3.0, though beyond 2^53 the result may be rounded. The
// reverse does not hold: toInteger refuses a real, even 3.0.
double SqlValue::toReal(std::string_view label) const {
  if (const auto* v = std::get_if<double>(&value_)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*v);
  mismatch(label, "a real");
}

// The reference points into this value, so it must not outlive it.
const std::string& SqlValue::toText(std::string_view label) const {
  if (const auto* v = std::get_if<std::string>(&value_)) return *v;
  mismatch(label, "text");
}

const QByteArray& SqlValue::toBlob(std::string_view label) const {
  if (const auto* v = std::get_if<SqlBlob>(&value_)) return v->bytes;
  mismatch(label, "a blob");
}

// Names must match exactly, case included; when two columns share a name, the first wins. A row
// without column names gives -1.
int SqlRow::indexOf(std::string_view name) const {
  if (!columns_) return -1;
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == name) return static_cast<int>(i);
  }
  return -1;
}

const std::string& SqlRow::columnName(int i) const {
  // Static, so that the returned reference stays valid after the call.
  static const std::string kNone;
  if (!columns_ || i < 0 || i >= static_cast<int>(columns_->size())) return kNone;
  return (*columns_)[i];
}

const SqlValue& SqlRow::operator[](int i) const {
  // Checked here because the vector's own indexing is not: in a row of two, only 0 and 1 pass.
  if (i < 0 || i >= size()) {
    throw std::out_of_range("SqlRow: no column " + std::to_string(i) + " in a row of " +
                            std::to_string(size()));
  }
  return values_[i];
}

int SqlRow::column(std::string_view name) const {
  int i = indexOf(name);
  if (i < 0) throw std::out_of_range("SqlRow: no column named " + std::string(name));
  return i;
}

// The label of a column is spelled only for an error: reads of many rows would spend more on
// it than on the value.
std::int64_t SqlRow::integer(int i) const {
  const SqlValue& value = (*this)[i];
  return value.type() == SqlValue::Type::Integer ? value.toInteger() : value.toInteger(label(i));
}

double SqlRow::real(int i) const {
  const SqlValue& value = (*this)[i];
  // Has to accept the same types as toReal, or good values would pay for a label.
  const bool number =
      value.type() == SqlValue::Type::Real || value.type() == SqlValue::Type::Integer;
  return number ? value.toReal() : value.toReal(label(i));
}

const std::string& SqlRow::text(int i) const {
  const SqlValue& value = (*this)[i];
  return value.type() == SqlValue::Type::Text ? value.toText() : value.toText(label(i));
}

const QByteArray& SqlRow::blob(int i) const {
  const SqlValue& value = (*this)[i];
  return value.type() == SqlValue::Type::Blob ? value.toBlob() : value.toBlob(label(i));
}

std::string SqlRow::label(int i) const {
  // Indexes count from 0. For a column seq the full error reads "column 2 (seq) holds text, not an
  // integer".
  std::string text = "column " + std::to_string(i);
  if (const std::string& name = columnName(i); !name.empty()) text += " (" + name + ")";
  return text;
}

// A count of 3 from first 2 gives "?2, ?3, ?4"; a count of 0 gives empty text.
std::string sqlPlaceholders(std::size_t count, int first) {
  std::string text;
  // Six characters fit "?999, "; longer numbers merely make the string grow.
  text.reserve(count * 6);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += '?';
    text += std::to_string(first + static_cast<int>(i));
  }
  return text;
}

}  // namespace mirelvoss
