#pragma once
// Typed tables over the SQL layer: a table names its columns; its row type reads a result
// row in that order and its companion holds the columns to write, each absent or set.
//
//   struct MetaRow { std::string key; std::string value;
//                    static MetaRow fromRow(const SqlRow& r); };
//   struct MetaCompanion { std::optional<std::string> key, value;
//                          void assign(SqlAssignments& out) const; };
//   const SqlTable<MetaRow, MetaCompanion> meta{"meta", {"key", "value"}};
//
//   co_await db.insertInto(meta, MetaCompanion{.key = "owner", .value = id});
//   std::vector<MetaRow> rows = co_await db.selectFrom(meta, "WHERE key = ?1", {"owner"});
//
// A column that is absent takes its default on insert and is left alone on update. The
// table and column names and the clauses come from code; every value is bound.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/sql/sql_value.h"

namespace mirelvoss {

// A piece of SQL written into a statement as it stands ("attempts + 1"). It can only be
// made from a string literal, so text from outside never becomes one.
class SqlExpression {
 public:
  consteval explicit SqlExpression(const char* sql) : sql_(sql) {}
  const char* sql() const { return sql_; }
  friend bool operator==(const SqlExpression& a, const SqlExpression& b) {
    return std::string_view(a.sql_) == std::string_view(b.sql_);
  }

 private:
  const char* sql_;
};

// The columns a companion sets, in column order.
class SqlAssignments {
 public:
  struct Entry {
    const char* column;
    SqlValue value;                    // bound, unless
    const char* expression = nullptr;  // the column is set to this expression
  };

  template <class T>
  void add(const char* column, const std::optional<T>& field) {
    if (field) entries_.push_back(Entry{column, SqlValue(*field)});
  }
  template <class T>
  void add(const char* column, const std::optional<std::variant<T, SqlExpression>>& field) {
    if (!field) return;
    if (const auto* expression = std::get_if<SqlExpression>(&*field)) {
      entries_.push_back(Entry{column, SqlValue(), expression->sql()});
    } else {
      entries_.push_back(Entry{column, SqlValue(std::get<T>(*field))});
    }
  }

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

template <class Row, class Companion>
struct SqlTable {
  const char* name;
  std::vector<const char*> columns;  // the order in which Row::fromRow reads them
};

enum class SqlConflict { Abort, Replace, Ignore };

namespace detail {
// "INSERT [OR ...] INTO t (a, b) VALUES (?1, ?2)"; the values go to params.
std::string insertSql(const char* table, const SqlAssignments& values, SqlConflict conflict,
                      SqlParams& params);
// "UPDATE t SET a = ?<n+1>, ... <rest>"; params holds the n values of rest and gets the others.
std::string updateSql(const char* table, const SqlAssignments& values, std::string_view rest,
                      SqlParams& params);
// "SELECT a, b FROM t <rest>"
std::string selectSql(const char* table, const std::vector<const char*>& columns,
                      std::string_view rest);
}  // namespace detail

}  // namespace mirelvoss
