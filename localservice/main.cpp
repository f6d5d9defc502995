// mirelvoss-localservice: the local stand-in for the service, for running the application
// on one machine and for tests that start it as a child process.
//
//   mirelvoss-localservice [--port N] [--state FILE] [--demo] [--test-routes]
//
// Listens on 127.0.0.1 only. Once it listens it prints "listening on http://127.0.0.1:<port>"
// on standard output; the log, with the sign-in codes, goes to standard error. Exits with 2
// when the port cannot be opened.
#include <cstdio>
#include <exception>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "localservice/db.h"
#include "localservice/demo.h"
#include "localservice/service.h"

using namespace mirelvoss::localservice;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("mirelvoss-localservice"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Local stand-in for the Mirelvoss service."));
  parser.addHelpOption();
  QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any)."),
                          QStringLiteral("port"), QStringLiteral("0"));
  QCommandLineOption state(QStringLiteral("state"),
                           QStringLiteral("SQLite file of the state (default: in memory)."),
                           QStringLiteral("file"), QStringLiteral(":memory:"));
  QCommandLineOption demo(QStringLiteral("demo"),
                          QStringLiteral("Seed the demo account and its scripted peers."));
  QCommandLineOption testRoutes(QStringLiteral("test-routes"),
                                QStringLiteral("Serve the test-only routes under /api/test."));
  parser.addOptions({port, state, demo, testRoutes});
  parser.process(app);

  bool portOk = false;
  const uint portNumber = parser.value(port).toUInt(&portOk);
  if (!portOk || portNumber > 65535) {
    std::fprintf(stderr, "mirelvoss-localservice: not a port: %s\n",
                 qPrintable(parser.value(port)));
    return 1;
  }
  try {
    Service service({.statePath = parser.value(state).toStdString(),
                     .port = static_cast<quint16>(portNumber),
                     .testRoutes = parser.isSet(testRoutes)});
    QString error;
    if (!service.start(&error)) {
      std::fprintf(stderr, "mirelvoss-localservice: cannot listen on port %u (%s)\n", portNumber,
                   qPrintable(error));
      return 2;
    }
    if (parser.isSet(demo)) {
      seedDemo(service);
      std::fprintf(stderr, "mirelvoss-localservice: demo account %s\n", kDemoEmail);
    }
    std::printf("listening on %s\n", qPrintable(service.baseUrl()));
    std::fflush(stdout);
    return app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirelvoss-localservice: %s\n", e.what());
    return 1;
  }
}
