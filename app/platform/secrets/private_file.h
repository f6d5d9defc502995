#pragma once
// Writing a small file that only the user may read, so that a crash never leaves half of it:
// the bytes go to "<path>.new" (mode 0600), are flushed to the disk, and the new file is
// renamed over the old one.

#include <QByteArray>
#include <QString>

namespace mirelvoss {

// False when any step failed; the temporary file is then gone and the old file untouched.
bool replacePrivateFile(const QString& path, const QByteArray& bytes);

}  // namespace mirelvoss
