// mirelvoss-localservice: the local stand-in for the service, for running the application
// on one machine and for tests that start it as a child process.
//
//   mirelvoss-localservice [--port N] [--state FILE] [--demo] [--call-media] [--test-routes]
//       [--tls-cert PEM --tls-key PEM [--tls-port N]]
//       [--update-installer FILE [--update-version V] [--update-build N] [--update-minimum-build
//       N]]
//
// Listens on 127.0.0.1 only. Once it listens it prints "listening on http://127.0.0.1:<port>"
// on standard output (and with TLS a second line, "tls on https://127.0.0.1:<port>"); the
// log, with the sign-in codes, goes to standard error. Exits with 2 when a port cannot be
// opened. With an installer, the update manifest and the installer are offered over TLS at
// /download/files/.
#include <cstdio>
#include <exception>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "localservice/db.h"
#include "localservice/demo.h"
#include "localservice/service.h"

using namespace mirelvoss::localservice;

// Runs in a fixed order: the options are read and checked, then the service is built, started and,
// if asked, seeded, and only then is the listening line printed and the event loop entered. A bad
// value or an exception ends with 1, a failed start with 2, and otherwise the event loop's own
// exit code is returned.
int main(int argc, char** argv) {
  // Has to exist before the parser reads its arguments and before the service is built; its loop
  // runs at the very end.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("mirelvoss-localservice"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Local stand-in for the Mirelvoss service."));
  parser.addHelpOption();
  // The default goes through the same check as a given value, so a missing option needs no path of
  // its own. With 0 the system picks the port, which is why the listening line prints the
  // service's address and not this number.
  QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any)."),
                          QStringLiteral("port"), QStringLiteral("0"));
  QCommandLineOption state(QStringLiteral("state"),
                           QStringLiteral("SQLite file of the state (default: in memory)."),
                           QStringLiteral("file"), QStringLiteral(":memory:"));
  QCommandLineOption demo(QStringLiteral("demo"),
                          QStringLiteral("Seed the demo account and its scripted peers."));
  QCommandLineOption callMedia(
      QStringLiteral("call-media"),
      QStringLiteral("The scripted peer and the agent's voice send real media in calls."));
  QCommandLineOption testRoutes(QStringLiteral("test-routes"),
                                QStringLiteral("Serve the test-only routes under /api/test."));
  QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                             QStringLiteral("PEM certificate for HTTPS on a second port."),
                             QStringLiteral("file"));
  QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                            QStringLiteral("PEM key of that certificate."), QStringLiteral("file"));
  QCommandLineOption tlsPort(QStringLiteral("tls-port"), QStringLiteral("HTTPS port (0: any)."),
                             QStringLiteral("port"), QStringLiteral("0"));
  QCommandLineOption updateInstaller(QStringLiteral("update-installer"),
                                     QStringLiteral("Offer this file as the Windows update."),
                                     QStringLiteral("file"));
  QCommandLineOption updateVersion(QStringLiteral("update-version"),
                                   QStringLiteral("Version shown for the update."),
                                   QStringLiteral("text"), QStringLiteral("0.1.2"));
  QCommandLineOption updateBuild(QStringLiteral("update-build"),
                                 QStringLiteral("Build number of the update."), QStringLiteral("n"),
                                 QStringLiteral("3"));
  QCommandLineOption updateMinimum(QStringLiteral("update-minimum-build"),
                                   QStringLiteral("Lowest build still allowed to run."),
                                   QStringLiteral("n"), QStringLiteral("1"));
  parser.addOptions({port, state, demo, callMedia, testRoutes, tlsCert, tlsKey, tlsPort,
                     updateInstaller, updateVersion, updateBuild, updateMinimum});
  // Ends the process itself for --help and for an unknown option, so the code below sees only
  // options that parsed.
  parser.process(app);

  bool portOk = false;
  const uint portNumber = parser.value(port).toUInt(&portOk);
  // toUInt() refuses empty, negative and non-numeric text but takes numbers far above a port.
  // Without the range check 70000 would be cut to 4464 by the cast to quint16 below.
  if (!portOk || portNumber > 65535) {
    std::fprintf(stderr, "mirelvoss-localservice: not a port: %s\n",
                 qPrintable(parser.value(port)));
    return 1;
  }
  // Checked even when no certificate is given; the default 0 passes.
  const uint tlsPortNumber = parser.value(tlsPort).toUInt(&portOk);
  if (!portOk || tlsPortNumber > 65535) {
    std::fprintf(stderr, "mirelvoss-localservice: not a port: %s\n",
                 qPrintable(parser.value(tlsPort)));
    return 1;
  }
  // Stays empty without --update-installer, and the other three update options are then not read.
  std::optional<UpdateOffer> update;
  if (parser.isSet(updateInstaller)) {
    QFile installer(parser.value(updateInstaller));
    bool buildOk = false;
    bool minimumOk = false;
    // Both numbers are parsed while the offer is filled, so their flags are tested only
    // afterwards. The offered name is the last part of the path: "/tmp/out/setup.exe" is offered
    // as "setup.exe".
    update = UpdateOffer{.version = parser.value(updateVersion).toStdString(),
                         .build = parser.value(updateBuild).toLongLong(&buildOk),
                         .minimumBuild = parser.value(updateMinimum).toLongLong(&minimumOk),
                         .file = QFileInfo(installer).fileName().toStdString()};
    // Tested from left to right, so the file is opened only once both numbers have parsed. The
    // name must also pass the check that Downloads applies to file names.
    if (!buildOk || !minimumOk || !installer.open(QIODevice::ReadOnly) ||
        !Downloads::isFileName(update->file)) {
      std::fprintf(stderr, "mirelvoss-localservice: the update cannot be offered\n");
      return 1;
    }
    // The whole installer is held in memory from here on; the file itself closes at the end of
    // this block.
    update->installer = installer.readAll();
  }
  // The service lives inside this block, through the whole event loop, and is destroyed before
  // app. Exceptions from building, starting or seeding it end in the handler below.
  try {
    // The casts cannot cut anything off, since both numbers were checked against 65535. File
    // options that were not given arrive as empty strings.
    Service service({.statePath = parser.value(state).toStdString(),
                     .port = static_cast<quint16>(portNumber),
                     .testRoutes = parser.isSet(testRoutes),
                     .tlsCertificate = parser.value(tlsCert).toStdString(),
                     .tlsKey = parser.value(tlsKey).toStdString(),
                     .tlsPort = static_cast<quint16>(tlsPortNumber),
                     .update = update,
                     .callMedia = parser.isSet(callMedia)});
    QString error;
    // A failed start comes back as false with its text in error, not as an exception, which lets
    // it have its own exit code.
    if (!service.start(&error)) {
      std::fprintf(stderr, "mirelvoss-localservice: cannot listen on port %u (%s)\n", portNumber,
                   qPrintable(error));
      return 2;
    }
    // Seeding comes before the listening line, so a parent process that waits for that line does
    // not go on before seedDemo() has returned.
    if (parser.isSet(demo)) {
      seedDemo(service);
      std::fprintf(stderr, "mirelvoss-localservice: demo account %s\n", kDemoEmail);
    }
    std::printf("listening on %s\n", qPrintable(service.baseUrl()));
    // A TLS port of 0 after the start means there is no second address to print.
    if (service.tlsPort() != 0) std::printf("tls on %s\n", qPrintable(service.tlsBaseUrl()));
    // Standard output is buffered when it is a pipe. Without the flush a parent process could wait
    // for the line as long as the event loop runs.
    std::fflush(stdout);
    return app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirelvoss-localservice: %s\n", e.what());
    return 1;
  }
}
