// The program "Mirelvoss": starts the engine with the application library placed next to
// it and shows the window.

#include <QApplication>
#include <QDir>
#include <cstdio>

#include "engine/engine.h"
#include "host/linux/host_window.h"

namespace {

mirelvoss::engine::Project projectBesideProgram() {
  QDir here(QCoreApplication::applicationDirPath());
  mirelvoss::engine::Project project;
  project.assetsPath = here.filePath(QStringLiteral("data/assets")).toStdString();
  project.applicationLibraryPath = here.filePath(QStringLiteral("libapp.so")).toStdString();
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    project.entryArguments.push_back(arguments[i].toStdString());
  }
  return project;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(mirelvoss::host::kWindowTitle));

  mirelvoss::engine::Engine engine(projectBesideProgram());
  mirelvoss::host::HostWindow window(engine.view(), engine.messenger());
  // The host's channels exist before the application starts, so its first calls find them.
  if (!engine.run()) {
    std::fprintf(stderr, "Mirelvoss: the application did not start: %s\n",
                 qPrintable(engine.errorString()));
    return 1;
  }
  window.show();
  return app.exec();
}
