#pragma once
// The Windows clipboard as the paste of files and images reads it: opened briefly with a
// few tries, one format's bytes, the copied files' paths. Qt-free, so that the cross build
// tests it; the application turns what it finds into files to send.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirelvoss {

using ClipboardBytes = std::vector<std::uint8_t>;

// Clipboard formats of the system.
inline constexpr unsigned kClipboardUnicodeText = 13;
inline constexpr unsigned kClipboardDib = 8;
inline constexpr unsigned kClipboardDibV5 = 17;
inline constexpr unsigned kClipboardFileList = 15;

inline constexpr int kClipboardOpenTries = 5;
inline constexpr int kClipboardRetryMs = 20;

// Another program holds the clipboard open.
class ClipboardBusy : public std::runtime_error {
 public:
  ClipboardBusy() : std::runtime_error("ClipboardBusy") {}
};

class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // Runs `action` while the clipboard is open and closes it afterwards, also when the action
  // throws. Throws `ClipboardBusy` when it could not be opened.
  virtual void open(const std::function<void()>& action) = 0;
  // The bytes of a format; none when it is missing, unreadable or empty. Only while open.
  virtual std::optional<ClipboardBytes> bytes(unsigned format) = 0;
  // The copied files' paths in the clipboard's order; empty when there are none. Only while
  // open.
  virtual std::vector<std::u16string> files() = 0;
  // The registered format "PNG"; 0 when it could not be registered.
  virtual unsigned pngFormat() = 0;
  // Whether a format is there, without opening the clipboard; false for format 0.
  virtual bool has(unsigned format) = 0;
};

// Tries `kClipboardOpenTries` times, `kClipboardRetryMs` apart (the calling thread sleeps),
// without an owner window.
class Win32ClipboardAccess : public ClipboardAccess {
 public:
  void open(const std::function<void()>& action) override;
  std::optional<ClipboardBytes> bytes(unsigned format) override;
  std::vector<std::u16string> files() override;
  unsigned pngFormat() override;
  bool has(unsigned format) override;
};

// Whether a paste means files: never while there is text; otherwise a PNG image, a packed
// bitmap or copied files.
bool clipboardHasFiles(ClipboardAccess& clipboard);

// What a paste takes, all read while the clipboard is open once.
struct ClipboardContent {
  std::optional<ClipboardBytes> png;  // the image as a PNG file
  std::optional<ClipboardBytes> bmp;  // only without PNG: a packed bitmap as a BMP file
  std::vector<std::u16string> files;  // only without PNG
};
// Nothing at all when there is text. Throws `ClipboardBusy`.
ClipboardContent takeClipboardContent(ClipboardAccess& clipboard);

}  // namespace mirelvoss
