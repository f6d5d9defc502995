/*
 * Registers the URL scheme and the start at login by writing desktop entries and one line of
 * mimeapps.list in the user's folders. A command passes through two layers on its way to disk:
 * execArgument quotes the path for the Exec syntax, then escapeValue escapes the whole value for
 * the file format. Reading undoes just the second layer, so a stored command comes back in the
 * form in which it was built. Files are read into lines, changed in memory and written back whole.
 */
#include "host/linux/xdg_registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace mirelvoss::host {

namespace {

// Desktop entry string escapes.
QString escapeValue(const QString& value) {
  QString out;
  for (QChar c : value) {
    if (c == u'\\') {
      out += QStringLiteral("\\\\");
    } else if (c == u'\n') {
      out += QStringLiteral("\\n");
    } else if (c == u'\t') {
      out += QStringLiteral("\\t");
    } else if (c == u'\r') {
      out += QStringLiteral("\\r");
    } else {
      out += c;
    }
  }
  return out;
}

// Takes escapes in pairs from left to right, so two backslashes followed by n give one backslash
// and the letter n, not a line break. It also accepts \s for a space, which escapeValue does not
// write.
QString unescapeValue(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and stays as it is.
    if (value[i] != u'\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const QChar next = value[++i];
    if (next == u's')
      out += u' ';
    else if (next == u'n')
      out += u'\n';
    else if (next == u't')
      out += u'\t';
    else if (next == u'r')
      out += u'\r';
    else
      out += next;
  }
  return out;
}

QStringList readLines(const QString& path) {
  QFile file(path);
  // A missing file gives no lines, which lets withEntry start mimeapps.list from nothing.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QStringList lines;
  QTextStream in(&file);
  while (!in.atEnd()) lines.append(in.readLine());
  return lines;
}

bool writeLines(const QString& path, const QStringList& lines) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  // The text goes to a temporary file that replaces the target on commit, so a write that fails
  // midway leaves the old file in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  QTextStream out(&file);
  for (const auto& line : lines) out << line << '\n';
  // The stream has its own buffer; without the flush, commit could miss the last lines.
  out.flush();
  return file.commit();
}

bool isGroupHeader(const QString& line) {
  return line.startsWith(u'[');
}

// Sets key=value in a group of an ini-like file, keeping every other line as it was.
QStringList withEntry(QStringList lines, const QString& group, const QString& key,
                      const QString& value) {
  const QString header = u'[' + group + u']';
  const QString entry = key + u'=' + value;
  qsizetype groupAt = lines.indexOf(header);
  if (groupAt < 0) {
    // A blank line sets the new group apart from the one before, unless the file is empty or
    // already ends with one.
    if (!lines.isEmpty() && !lines.last().isEmpty()) lines.append(QString());
    lines.append(header);
    lines.append(entry);
    return lines;
  }
  qsizetype i = groupAt + 1;
  for (; i < lines.size() && !isGroupHeader(lines[i]); ++i) {
    // Spaces around the key do not matter: "key = old" is replaced by "key=value". The search
    // stops at the next group header, so the same key in another group is left alone.
    if (lines[i].section(u'=', 0, 0).trimmed() == key) {
      lines[i] = entry;
      return lines;
    }
  }
  // The new line goes directly below the header, which keeps it in the group even where blank
  // lines or another group follow.
  lines.insert(groupAt + 1, entry);
  return lines;
}

QStringList entryLines(const QString& exec, const QStringList& extra) {
  QStringList lines{QStringLiteral("[Desktop Entry]"), QStringLiteral("Type=Application"),
                    QStringLiteral("Name=Mirelvoss"), QStringLiteral("Exec=") + escapeValue(exec)};
  lines.append(extra);
  return lines;
}

}  // namespace

XdgFolders XdgFolders::fromEnvironment() {
  return XdgFolders{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                    QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
}

QString XdgFolders::schemeEntry() const {
  return QDir(data).filePath(QStringLiteral("applications/") + kSchemeEntryName);
}

QString XdgFolders::mimeApps() const {
  return QDir(config).filePath(QStringLiteral("mimeapps.list"));
}

QString XdgFolders::autostartEntry() const {
  return QDir(config).filePath(QStringLiteral("autostart/mirelvoss.desktop"));
}

QString execArgument(const QString& programPath) {
  QString quoted;
  for (QChar c : programPath) {
    // These four characters keep a special meaning inside double quotes in an Exec line. The path
    // /a$b becomes "/a\$b" here, and escapeValue later doubles that backslash in the file.
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  // A percent sign starts a field code in Exec, so a literal one is doubled: /opt/50%/app becomes
  // "/opt/50%%/app".
  quoted.replace(u'%', QStringLiteral("%%"));
  return u'"' + quoted + u'"';
}

std::u16string xdgAutostartCommand(const QString& programPath) {
  // An empty path would otherwise give a command made of two quotes and --tray.
  if (programPath.isEmpty()) return {};
  return (execArgument(programPath) + QStringLiteral(" --tray")).toStdU16String();
}

// Returns the first match in the main group, so an Exec line of an action group is not taken for
// the program's own. A missing file, a missing key and an empty value give the same empty result.
QString desktopEntryValue(const QString& file, const QString& key) {
  bool inEntry = false;
  for (const QString& line : readLines(file)) {
    if (isGroupHeader(line)) {
      inEntry = line.trimmed() == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inEntry) continue;
    const qsizetype equals = line.indexOf(u'=');
    // The line is split at its first equals sign, so a value may contain more of them.
    if (equals > 0 && line.left(equals).trimmed() == key) {
      // Trimming comes before unescaping, so a space written as \s at either end of the value
      // survives.
      return unescapeValue(line.mid(equals + 1).trimmed());
    }
  }
  return {};
}

std::u16string XdgUrlScheme::openCommand(std::u16string_view programPath) const {
  const QString path = QString::fromStdU16String(std::u16string(programPath));
  // The field code is added after the path was quoted; inside execArgument its percent sign would
  // be doubled, and the desktop would not put the link there.
  return (execArgument(path) + QStringLiteral(" %u")).toStdU16String();
}

std::u16string XdgUrlScheme::storedOpenCommand() {
  return desktopEntryValue(folders_.schemeEntry(), QStringLiteral("Exec")).toStdU16String();
}

bool XdgUrlScheme::write(std::u16string_view programPath) {
  const QString exec = QString::fromStdU16String(openCommand(programPath));
  const QStringList entry =
      entryLines(exec, {QStringLiteral("Terminal=false"), QStringLiteral("NoDisplay=true"),
                        QStringLiteral("MimeType=") + kSchemeMimeType + u';'});
  // The entry is written first, so mimeapps.list does not name an entry that could not be created.
  // If the second write fails, the entry stays and the result is false.
  if (!writeLines(folders_.schemeEntry(), entry)) return false;
  const QStringList mime =
      withEntry(readLines(folders_.mimeApps()), QStringLiteral("Default Applications"),
                QString::fromLatin1(kSchemeMimeType), QString::fromLatin1(kSchemeEntryName));
  return writeLines(folders_.mimeApps(), mime);
}

std::u16string XdgAutostart::storedCommand() {
  return desktopEntryValue(folders_.autostartEntry(), QStringLiteral("Exec")).toStdU16String();
}

void XdgAutostart::writeCommand(std::u16string_view command) {
  // A fresh entry: no mark of an earlier "off" survives.
  writeLines(folders_.autostartEntry(),
             entryLines(QString::fromStdU16String(std::u16string(command)),
                        {QStringLiteral("Terminal=false")}));
}

void XdgAutostart::deleteCommand() {
  QFile::remove(folders_.autostartEntry());
}

// Either mark is enough, and it must match exactly in lower case. With neither key present, or no
// file, the result is false.
bool XdgAutostart::turnedOff() {
  const QString file = folders_.autostartEntry();
  return desktopEntryValue(file, QStringLiteral("Hidden")).compare(u"true") == 0 ||
         desktopEntryValue(file, QStringLiteral("X-GNOME-Autostart-enabled")).compare(u"false") ==
             0;
}

void XdgAutostart::deleteOffMark() {
  const QString file = folders_.autostartEntry();
  QStringList lines = readLines(file);
  // Without this file there is no mark to delete, and none is created.
  if (lines.isEmpty()) return;
  const qsizetype before = lines.size();
  // Lines are matched by key whatever their value, so Hidden=false goes as well; the Exec line and
  // the rest stay in order.
  lines.removeIf([](const QString& line) {
    const QString key = line.section(u'=', 0, 0).trimmed();
    return key == QStringLiteral("Hidden") || key == QStringLiteral("X-GNOME-Autostart-enabled");
  });
  // The file is rewritten only when a line was dropped.
  if (lines.size() != before) writeLines(file, lines);
}

}  // namespace mirelvoss::host
