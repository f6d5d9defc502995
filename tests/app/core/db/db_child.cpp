// A process that opens the store in a folder as the application's start does (migrating a file
// of an older version), for the test that kills it in the middle of the migration:
//
//   db_child <cache folder>
//
// It prints "opened" once the first statement has run, and ends.
#include <cstdio>

#include <QCoreApplication>

#include "app/core/db/database.h"
#include "base/async.h"

using namespace mirelvoss;

namespace {

QCoro::Task<void> open(QString folder) {
  auto database = AppDatabase::app(folder);
  co_await database->metaValue();
  co_await database->close();
  std::printf("opened\n");
  std::fflush(stdout);
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (app.arguments().size() != 2) {
    std::fprintf(stderr, "usage: db_child cache\n");
    return 2;
  }
  detached(open(app.arguments()[1]), [](const QString& message) {
    std::fprintf(stderr, "db_child: %s\n", qPrintable(message));
    QCoreApplication::exit(1);
  });
  return app.exec();
}
