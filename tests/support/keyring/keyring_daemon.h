#pragma once
// GNOME Keyring's daemon, the desktop's Secret Service, for tests: on a session bus of the
// test program's own (which this process then uses), on which nothing else starts but the
// prompter, with its keyrings, home and settings in folders of the test's.
// Its prompts are gcr's prompter windows on the test's X display, which the test answers or
// dismisses as a person would, with the keyboard (xdotool).
//
//   test::KeyringDaemon keyring;
//   ASSERT_TRUE(keyring.start());                   // no keyring yet
//   ... something stores a secret: the desktop asks for the new keyring's password ...
//   ASSERT_TRUE(keyring.choosePassword("pw"));
//   keyring.lock();                                 // as after a screen lock
//   keyring.kill();                                 // gone mid-run
//
// The daemon it started ends with it, by process id; the bus, with the test program.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace mirelvoss::test {

class PrivateBus;

class KeyringDaemon {
 public:
  KeyringDaemon();
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // Starts the daemon. With a password it starts as at a desktop login: the login keyring
  // is made (or unlocked) with it and is the default one.
  bool start(const QByteArray& loginPassword = {});
  // Ends the daemon at once (SIGKILL), as when it crashes.
  void kill();
  bool running() const { return daemon_.state() == QProcess::Running; }
  // Locks the default keyring.
  bool lock();
  // Ends the prompter as it ends itself once no prompt came for ten seconds; the next prompt
  // starts another.
  bool quitPrompter();

  // Waits for a prompt window, running the event loop meanwhile.
  bool waitForPrompt(int timeoutMs = 20'000);
  // "Choose password for new keyring": the password, typed twice, and Enter.
  bool choosePassword(const QString& password);
  // "Unlock Keyring": the password and Enter.
  bool unlock(const QString& password);
  // Escape, as a person who does not want to answer.
  bool dismiss();
  // The number of prompts the desktop showed so far.
  int prompts() const { return prompts_; }

 private:
  // A shown prompt: the prompter's process and its window. The two together name one prompt:
  // a prompter started after one that quit draws its first window under the same id.
  struct Prompt {
    quint32 pid = 0;
    QString window;
    bool shown() const { return !window.isEmpty(); }
    friend bool operator==(const Prompt&, const Prompt&) = default;
  };

  bool answer(const QList<QStringList>& steps);
  Prompt shownPrompt();
  // The next prompt that is not the last one answered; none when none came in time.
  Prompt nextPrompt(int timeoutMs);

  QTemporaryDir root_;
  PrivateBus* bus_;
  QProcess daemon_;
  QByteArray oldAddress_;
  bool hadAddress_ = false;
  void* connection_ = nullptr;  // this process's session bus (GDBusConnection)
  Prompt last_;
  int prompts_ = 0;
};

}  // namespace mirelvoss::test
