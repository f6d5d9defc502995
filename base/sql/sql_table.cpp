/*
 * Builds the text of INSERT, UPDATE and SELECT statements without running them. Column names,
 * expressions and clauses are pasted in as they stand, while values go to params and leave a
 * numbered placeholder in the text, so both must reach SQLite together.
 */
#include "base/sql/sql_table.h"

#include <stdexcept>

namespace mirelvoss::detail {

namespace {

// Appends the value of one assignment: its variable (the value goes to params) or the
// expression as it stands.
void appendValue(std::string& sql, const SqlAssignments::Entry& entry, SqlParams& params) {
  if (entry.expression) {
    sql += entry.expression;
    return;
  }
  // The value goes in first because its number is the new size: with one value already in params,
  // the next becomes ?2. An expression uses no number.
  params.push_back(entry.value);
  sql += '?';
  sql += std::to_string(params.size());
}

}  // namespace

std::string insertSql(const char* table, const SqlAssignments& values, SqlConflict conflict,
                      SqlParams& params) {
  std::string sql = "INSERT ";
  if (conflict == SqlConflict::Replace) sql += "OR REPLACE ";
  if (conflict == SqlConflict::Ignore) sql += "OR IGNORE ";
  sql += "INTO ";
  sql += table;
  // SQLite accepts no empty column list, so a companion that sets nothing inserts a row of
  // defaults.
  if (values.empty()) return sql + " DEFAULT VALUES";
  sql += " (";
  for (std::size_t i = 0; i < values.entries().size(); ++i) {
    if (i > 0) sql += ", ";
    sql += values.entries()[i].column;
  }
  sql += ") VALUES (";
  for (std::size_t i = 0; i < values.entries().size(); ++i) {
    if (i > 0) sql += ", ";
    appendValue(sql, values.entries()[i], params);
  }
  return sql + ")";
}

// params arrives holding the values of rest, which keep their numbers although rest comes last:
// one such value and columns a, b give "SET a = ?2, b = ?3 WHERE id = ?1".
std::string updateSql(const char* table, const SqlAssignments& values, std::string_view rest,
                      SqlParams& params) {
  if (values.empty())
    throw std::logic_error(std::string("an update of ") + table + " sets nothing");
  std::string sql = "UPDATE ";
  sql += table;
  sql += " SET ";
  for (std::size_t i = 0; i < values.entries().size(); ++i) {
    if (i > 0) sql += ", ";
    sql += values.entries()[i].column;
    sql += " = ";
    appendValue(sql, values.entries()[i], params);
  }
  // With an empty rest the statement changes every row of the table.
  if (!rest.empty()) {
    sql += ' ';
    sql += rest;
  }
  return sql;
}

std::string selectSql(const char* table, const std::vector<const char*>& columns,
                      std::string_view rest) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += columns[i];
  }
  sql += " FROM ";
  sql += table;
  if (!rest.empty()) {
    sql += ' ';
    sql += rest;
  }
  return sql;
}

}  // namespace mirelvoss::detail
