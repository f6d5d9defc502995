// The program "Mirelvoss": one instance per installation (a second start hands its link
// over and leaves), the URL scheme registered, the engine started with the application
// library placed next to the program, and the window with its tray and notifications.

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

#include "engine/engine.h"
#include "host/common/hand_over.h"
#include "host/common/instance.h"
#include "host/linux/linux_host.h"
#include "host/linux/single_instance.h"

namespace {

using namespace mirelvoss;

std::vector<std::u16string> toUnits(const QStringList& list) {
  std::vector<std::u16string> units;
  for (const auto& item : list) units.push_back(item.toStdU16String());
  return units;
}

engine::Project projectBesideProgram(const QStringList& arguments) {
  QDir here(QCoreApplication::applicationDirPath());
  engine::Project project;
  project.assetsPath = here.filePath(QStringLiteral("data/assets")).toStdString();
  project.applicationLibraryPath = here.filePath(QStringLiteral("libapp.so")).toStdString();
  project.entryArguments = host::entryArguments(toUnits(arguments));
  return project;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(host::kProgramName));
  QGuiApplication::setDesktopFileName(QStringLiteral("mirelvoss"));
  // Closing the window hides it in the tray; only a quit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  const QStringList arguments = QCoreApplication::arguments().mid(1);
  const QString programPath = QCoreApplication::applicationFilePath();
  const host::InstanceNames names = host::InstanceNames::forProgram(programPath);
  host::LinuxInstancePort instance(names, arguments);
  const host::StartDecision decision = host::negotiateInstance(instance);
  if (const char* message = host::startDecisionMessage(decision)) {
    std::fprintf(stderr, "Mirelvoss: %s\n", message);
  }
  if (decision == host::StartDecision::Exit || decision == host::StartDecision::GiveUp) {
    return host::leavingExitCode(decision);
  }
  // Held until the program ends; a later start waits for it or hands over.
  auto lock = instance.takeLock();

  host::LinuxHostOptions options;
  options.programPath = programPath;
  options.startHidden = host::startsHidden(toUnits(arguments));
  host::XdgUrlScheme scheme(options.folders);
  host::registerUrlScheme(scheme, programPath.toStdU16String());

  engine::Engine engine(projectBesideProgram(arguments));
  auto links = std::make_shared<engine::DeepLinks>();
  for (const auto& argument : arguments) {
    if (host::isSchemeLink(argument.toStdU16String())) links->open(argument.toStdString());
  }
  engine.plugins().add(engine::kDeepLinksPlugin, links);

  // The host's channels exist before the application starts, so its first calls find them.
  host::LinuxHost linuxHost(engine.view(), engine.messenger(), options);
  linuxHost.setDeepLinks(links.get());
  QObject::connect(&linuxHost.window(), &host::HostWindow::ended, &app, &QApplication::quit);

  host::InstanceServer server(
      names.socketPath, [&linuxHost](const QStringList& handed) { linuxHost.handOver(handed); });
  if (lock && !server.listen()) {
    std::fprintf(stderr, "Mirelvoss: later starts cannot reach this one (%s)\n",
                 qPrintable(names.socketPath));
  }

  if (!engine.run()) {
    std::fprintf(stderr, "Mirelvoss: the application did not start: %s\n",
                 qPrintable(engine.errorString()));
    return 1;
  }
  QTimer::singleShot(0, [&linuxHost] { linuxHost.firstFrame(); });
  return app.exec();
}
