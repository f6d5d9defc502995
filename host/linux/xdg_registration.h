#pragma once
// The URL scheme and autostart on a freedesktop desktop: desktop entries in the user's XDG
// folders. The scheme is a hidden entry that handles x-scheme-handler/mirelvoss and is made
// the default handler in mimeapps.list; autostart is an entry in the autostart folder,
// which the desktop's start-up settings turn off with Hidden=true (or the GNOME key).

#include <QString>

#include "host/common/registration.h"

namespace mirelvoss::host {

struct XdgFolders {
  QString data;    // $XDG_DATA_HOME, else ~/.local/share
  QString config;  // $XDG_CONFIG_HOME, else ~/.config

  static XdgFolders fromEnvironment();
  QString schemeEntry() const;     // <data>/applications/mirelvoss.desktop
  QString mimeApps() const;        // <config>/mimeapps.list
  QString autostartEntry() const;  // <config>/autostart/mirelvoss.desktop
};

inline constexpr char kSchemeEntryName[] = "mirelvoss.desktop";
inline constexpr char kSchemeMimeType[] = "x-scheme-handler/mirelvoss";

// The program path as one argument of an Exec line: quoted, with the characters that must
// be escaped inside quotes escaped and "%" doubled.
QString execArgument(const QString& programPath);
// `"P" --tray` as an Exec line.
std::u16string xdgAutostartCommand(const QString& programPath);

// The value of a key in a desktop entry's [Desktop Entry] group, with the string escapes
// undone; empty when the file or the key is missing.
QString desktopEntryValue(const QString& file, const QString& key);

class XdgUrlScheme : public UrlSchemePort {
 public:
  explicit XdgUrlScheme(XdgFolders folders) : folders_(std::move(folders)) {}
  // `"P" %u`.
  std::u16string openCommand(std::u16string_view programPath) const override;
  std::u16string storedOpenCommand() override;
  bool write(std::u16string_view programPath) override;

 private:
  XdgFolders folders_;
};

class XdgAutostart : public AutostartPort {
 public:
  explicit XdgAutostart(XdgFolders folders) : folders_(std::move(folders)) {}
  std::u16string storedCommand() override;
  void writeCommand(std::u16string_view command) override;
  void deleteCommand() override;
  bool turnedOff() override;
  void deleteOffMark() override;

 private:
  XdgFolders folders_;
};

}  // namespace mirelvoss::host
