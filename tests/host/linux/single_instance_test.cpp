/*
 * Checks how a starting program finds out whether another copy already runs, and what it then does
 * with its arguments. The fixture tests play both sides in one process over a lock file and a
 * socket in a temporary folder: a first port owns the lock, a server listens, and a second port
 * negotiates from another thread. The name tests look at where the lock and socket paths fall.
 * With MIRELVOSS_PROGRAM defined, the last tests start the built program as child processes, each
 * in its own temporary home.
 */
#include "host/linux/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <future>

namespace mirelvoss::host {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  // Has to stay below dir_: members are initialised in declaration order, and this initializer
  // reads dir_.path().
  InstanceNames names_ = InstanceNames::in(dir_.path(), QStringLiteral("Mirelvoss-test"));
};

// A second start runs on its own thread while this one's loop serves the first instance.
template <class Fn>
auto onOtherThread(Fn fn) {
  // The explicit launch policy matters. A deferred task would run only inside get(), wait_for
  // would keep answering deferred, and the loop below would not end.
  auto result = std::async(std::launch::async, std::move(fn));
  // Blocking in get() would leave the server's socket events unhandled on this thread, so the wait
  // is cut into 5 ms slices with event processing between them.
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    QCoreApplication::processEvents();
  }
  return result.get();
}

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsOverAndLeaves) {
  LinuxInstancePort first(names_, {});
  ASSERT_EQ(first.createLock(), InstancePort::Created::Owned);
  // Kept in a local until the test ends, so the second start finds the lock taken.
  auto lock = first.takeLock();
  QStringList received;
  InstanceServer server(names_.socketPath, [&](QStringList a) { received = a; });
  ASSERT_TRUE(server.listen());

  // The space in the first argument and the option-like second one show that the list arrives as
  // the same two strings, neither split nor interpreted.
  const QStringList args{QStringLiteral("mirelvoss://invite/ab c"), QStringLiteral("--x")};
  const StartDecision decision = onOtherThread([&] {
    LinuxInstancePort second(names_, args);
    return negotiateInstance(second);
  });
  EXPECT_EQ(decision, StartDecision::Exit);
  EXPECT_EQ(received, args);
}

TEST_F(SingleInstanceTest, ASecondStartTakesOverWhenTheFirstEndsMeanwhile) {
  LinuxInstancePort first(names_, {});
  ASSERT_EQ(first.createLock(), InstancePort::Created::Owned);
  auto lock = first.takeLock();
  // The first instance is quitting: it takes the link, then lets go of its lock.
  InstanceServer server(names_.socketPath, [&](QStringList) { lock.reset(); });
  ASSERT_TRUE(server.listen());
  // The handler runs while the second start is still negotiating. With the lock freed in between,
  // the second start must end up owning it, since nobody else is left to act on the link.
  const StartDecision decision = onOtherThread([&] {
    LinuxInstancePort second(names_, {QStringLiteral("mirelvoss://x")});
    return negotiateInstance(second);
  });
  EXPECT_EQ(decision, StartDecision::RunWithLock);
}

TEST_F(SingleInstanceTest, ALockLeftByADeadProcessIsTakenOver) {
  // A child takes the lock and dies without letting go of it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit runs no destructors, so QLockFile does not get to remove its file. The exit code
    // carries whether the lock was taken: 0 for yes, 1 for no.
    QLockFile lock(names_.lockPath);
    ::_exit(lock.tryLock(0) ? 0 : 1);
  }
  int status = 0;
  // Waiting also reaps the child. Until then its process id still exists as a zombie, and a check
  // for a living owner could find it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(QFile::exists(names_.lockPath));
  LinuxInstancePort port(names_, {});
  EXPECT_EQ(port.createLock(), InstancePort::Created::Owned);
}

TEST_F(SingleInstanceTest, NothingListeningMeansNoHandOver) {
  EXPECT_FALSE(handArgumentsOver(names_.socketPath, {QStringLiteral("x")}, 200));
}

TEST(InstanceNames, OnePerInstallationFolder) {
  auto a = InstanceNames::forProgram(QStringLiteral("/opt/Mirelvoss/Mirelvoss"));
  EXPECT_EQ(a.lockPath,
            InstanceNames::forProgram(QStringLiteral("/opt/mirelvoss/MIRELVOSS")).lockPath);
  // Letter case alone must not separate two names, but a different folder must.
  EXPECT_NE(a.lockPath, InstanceNames::forProgram(QStringLiteral("/home/ana/Mirelvoss")).lockPath);
  EXPECT_TRUE(a.lockPath.contains(QStringLiteral("Mirelvoss-")));
  EXPECT_TRUE(a.socketPath.endsWith(QStringLiteral(".socket")));
}

// Without a runtime folder from the session, the lock and the socket still go where only
// this user can write: never straight into the shared temporary folder.
TEST(InstanceNames, WithoutARuntimeFolderStayInAPrivateOne) {
  // The environment belongs to the whole process, so the old value is put back right after the
  // names are made. A null value means the variable was not set, and it then stays unset.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("XDG_RUNTIME_DIR");
  const InstanceNames names = InstanceNames::forProgram(QStringLiteral("/opt/Mirelvoss/Mirelvoss"));
  if (!runtime.isNull()) qputenv("XDG_RUNTIME_DIR", runtime);
  const QFileInfo folder(QFileInfo(names.lockPath).absolutePath());
  EXPECT_NE(folder.absoluteFilePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
  // The test does not create this folder, so its existence shows that making the names did.
  EXPECT_TRUE(folder.isDir());
  EXPECT_EQ(folder.ownerId(), ::getuid());
  // Masks out everything but the two write bits: 0700 leaves nothing, while 0775 would leave
  // WriteGroup and fail.
  EXPECT_EQ(folder.permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
}

#ifdef MIRELVOSS_PROGRAM
// The program itself, twice: the second start finds the first, hands its link over and
// leaves with 0 while the first keeps running.
TEST(MirelvossProgram, SecondStartLeavesWhileTheFirstRuns) {
  QTemporaryDir home;
  ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("run")));
  QFile::setPermissions(home.filePath(QStringLiteral("run")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  auto start = [&](QProcess& p, QStringList args) {
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MIRELVOSS_PROGRAM), args);
    return p.waitForStarted(10000);
  };
  QProcess first;
  ASSERT_TRUE(start(first, {QStringLiteral("--tray")}));
  // A started process is not yet a listening one, so the socket file is the sign to wait for.
  // QDir::System is needed because entryList leaves sockets out otherwise.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !QDir(home.filePath(QStringLiteral("run")))
                    .entryList({QStringLiteral("*.socket")}, QDir::System)
                    .isEmpty();
      },
      20000));
  QProcess second;
  ASSERT_TRUE(start(second, {QStringLiteral("mirelvoss://invite/abc")}));
  EXPECT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  first.kill();
  first.waitForFinished(5000);
}

// The lock is taken but nobody takes the link: after 10 seconds of trying the start says
// that the link is lost and fails.
TEST(MirelvossProgram, AStartNobodyAnswersGivesUpAndFails) {
  QTemporaryDir home;
  const QString run = home.filePath(QStringLiteral("run"));
  ASSERT_TRUE(QDir().mkpath(run));
  QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
  // The held lock blocks the program only if both derive the same name from its path, so links in
  // the path are resolved before hashing.
  const QString program = QFileInfo(QStringLiteral(MIRELVOSS_PROGRAM)).canonicalFilePath();
  const InstanceNames names = InstanceNames::in(
      run, QString::fromStdString(instanceBaseName(instanceHash(program.toStdU16String()))));
  // This living process holds the lock but runs no server, so the lock is not stale and the link
  // finds no taker.
  QLockFile held(names.lockPath);
  ASSERT_TRUE(held.tryLock(0));

  QProcess start;
  start.setProcessEnvironment(env);
  start.start(QStringLiteral(MIRELVOSS_PROGRAM), {QStringLiteral("mirelvoss://invite/abc")});
  ASSERT_TRUE(start.waitForFinished(30000));
  EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(start.exitCode(), 1);
  EXPECT_TRUE(start.readAllStandardError().contains("the link is lost"));
}
#endif

}  // namespace
}  // namespace mirelvoss::host
