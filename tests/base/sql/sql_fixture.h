#pragma once
// A database in a fresh temporary folder with two small tables, notes and tags.

#include <memory>

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "base/sql/sql_database.h"

namespace mirelvoss::test {

class SqlFixture : public ::testing::Test {
 protected:
  static void schema(SqlConnection& c) {
    c.execute("CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT, n INTEGER)");
    c.execute("CREATE TABLE IF NOT EXISTS tags (id INTEGER PRIMARY KEY, name TEXT)");
  }

  QString path() const { return dir_.filePath("test.sqlite"); }

  std::unique_ptr<SqlDatabase> open(SqlDatabaseOptions options = {}) {
    if (options.file.isEmpty()) options.file = path();
    if (!options.onOpen) options.onOpen = schema;
    return std::make_unique<SqlDatabase>(std::move(options));
  }

  QTemporaryDir dir_;
};

}  // namespace mirelvoss::test
