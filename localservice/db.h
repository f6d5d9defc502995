#pragma once
// A thin layer over the sqlite3 C API. Every value reaches SQL through a bound parameter;
// the statement texts are fixed strings of this module, never built from input.
//
//   Db db(":memory:");
//   db.query("INSERT INTO t (a, b) VALUES (?1, ?2)").bind(1, "x").bind(2, 3).run();
//   for (auto q = db.query("SELECT a FROM t WHERE b > ?1").bind(1, 0); q.next();)
//     use(q.text(0));
//   Db::Transaction tx(db);  ...  tx.commit();   // rolled back unless committed

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace mirelvoss::localservice {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Db;

// One use of a prepared statement: bind, then step with next() or run(). The statement is
// reset and its bindings cleared when the query is destroyed, so it can be used again.
class Query {
 public:
  Query(Query&& other) noexcept;
  Query& operator=(Query&&) = delete;
  ~Query();

  Query& bind(int index, std::string_view text);
  Query& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Query& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Query& bind(int index, std::int64_t value);
  Query& bind(int index, int value) { return bind(index, std::int64_t{value}); }
  Query& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Query& bind(int index, const std::optional<std::string>& text);

  // Steps to the next row; false when there is none.
  bool next();
  // Steps to the end (a write).
  void run();
  // The first column of the first row, or nothing when there is no row.
  std::optional<std::int64_t> intOrNone();
  std::optional<std::string> textOrNone();

  std::string text(int column) const;
  std::optional<std::string> optText(int column) const;
  std::int64_t integer(int column) const;
  bool isNull(int column) const;

 private:
  friend class Db;
  Query(Db& db, sqlite3_stmt* statement) : db_(&db), statement_(statement) {}

  Db* db_;
  sqlite3_stmt* statement_;
};

class Db {
 public:
  // Opens (creating when needed) the database at path; ":memory:" for one in memory.
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs statements without parameters (the schema).
  void exec(const char* sql);
  // A prepared statement for the text sql, kept for the next use of the same text.
  Query query(const char* sql);
  // Rows changed by the last write.
  int changes() const;

  class Transaction {
   public:
    explicit Transaction(Db& db);
    ~Transaction();
    void commit();

   private:
    Db& db_;
    bool done_ = false;
  };

 private:
  friend class Query;
  [[noreturn]] void fail(const char* what) const;

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace mirelvoss::localservice
