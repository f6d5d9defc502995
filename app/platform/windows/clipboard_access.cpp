/*
 * Takes a picture or a file list from the Windows clipboard, and leaves it alone when text is
 * present. takeClipboardContent reads inside open, which holds the clipboard while the action
 * runs; bytes and files depend on that, since GetClipboardData needs an open clipboard.
 * clipboardHasFiles only asks which formats are offered, so it needs no open, and its yes does not
 * promise that the content can be read.
 */
#include "app/platform/windows/clipboard_access.h"

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstring>

#include "app/platform/dib/bmp_of_dib.h"

namespace mirelvoss {

void Win32ClipboardAccess::open(const std::function<void()>& action) {
  bool opened = false;
  for (int attempt = 0; attempt < kClipboardOpenTries && !opened; ++attempt) {
    if (attempt > 0) Sleep(kClipboardRetryMs);
    opened = OpenClipboard(nullptr) != 0;
  }
  if (!opened) throw ClipboardBusy();
  // Declared after the busy check, so it closes only a clipboard that was opened, also when the
  // action throws.
  struct Closer {
    ~Closer() { CloseClipboard(); }
  } closer;
  action();
}

std::optional<ClipboardBytes> Win32ClipboardAccess::bytes(unsigned format) {
  HANDLE handle = GetClipboardData(format);
  if (!handle) return std::nullopt;
  const SIZE_T size = GlobalSize(handle);
  const void* data = GlobalLock(handle);
  if (!data) return std::nullopt;
  std::optional<ClipboardBytes> copy;
  // Allocating the copy can throw, and the block must be unlocked on that path too.
  try {
    if (size > 0) {
      copy.emplace(size);
      std::memcpy(copy->data(), data, size);
    }
  } catch (...) {
    GlobalUnlock(handle);
    throw;
  }
  GlobalUnlock(handle);
  return copy;
}

std::vector<std::u16string> Win32ClipboardAccess::files() {
  std::vector<std::u16string> paths;
  auto drop = static_cast<HDROP>(GetClipboardData(kClipboardFileList));
  if (!drop) return paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    // The length leaves out the terminating null, which the call also writes; resize drops it
    // again.
    std::wstring path(length + 1, L'\0');
    const UINT read = DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(read);
    paths.emplace_back(path.begin(), path.end());
  }
  return paths;
}

unsigned Win32ClipboardAccess::pngFormat() {
  return RegisterClipboardFormatW(L"PNG");
}

bool Win32ClipboardAccess::has(unsigned format) {
  // Registering a format gives 0 on failure, which counts as absent here.
  return format != 0 && IsClipboardFormatAvailable(format);
}

bool clipboardHasFiles(ClipboardAccess& clipboard) {
  if (clipboard.has(kClipboardUnicodeText)) return false;
  return clipboard.has(clipboard.pngFormat()) || clipboard.has(kClipboardDibV5) ||
         clipboard.has(kClipboardDib) || clipboard.has(kClipboardFileList);
}

ClipboardContent takeClipboardContent(ClipboardAccess& clipboard) {
  ClipboardContent content;
  clipboard.open([&] {
    if (clipboard.has(kClipboardUnicodeText)) return;
    const unsigned png = clipboard.pngFormat();
    if (clipboard.has(png)) {
      content.png = clipboard.bytes(png);
      if (content.png && content.png->empty()) content.png.reset();
    }
    if (content.png) return;
    for (unsigned format : {kClipboardDibV5, kClipboardDib}) {
      if (!clipboard.has(format)) continue;
      const auto dib = clipboard.bytes(format);
      if (!dib) continue;
      // A DIB that does not convert lets the next format be tried. The break leaves only the loop,
      // so a file list is still taken beside a BMP, but not beside a PNG.
      if ((content.bmp = bmpOfDib(*dib))) break;
    }
    if (clipboard.has(kClipboardFileList)) content.files = clipboard.files();
  });
  return content;
}

}  // namespace mirelvoss
