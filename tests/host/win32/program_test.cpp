// The program itself, started as separate processes: the hand-over from a second start, a
// lock left by an instance that died, and a start that nobody answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstring>

#include "host/common/instance.h"
#include "host/common/text.h"
#include "host/win32/single_instance.h"
#include "host/win32/utilities.h"
#include "tests/host/win32/message_loop.h"

namespace mirelvoss::host::win32 {
namespace {

using testing::besideTest;
using testing::waitFor;

// Returns the file's bytes, or an empty string when it can't be opened, so the polling helpers can
// call it before the file exists.
std::string readAll(const std::wstring& path) {
  // A running instance still has its log open for writing; without FILE_SHARE_WRITE here this open
  // would fail until that instance ends.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  std::string text(std::size_t(size.QuadPart), '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr);
  CloseHandle(file);
  // ReadFile may deliver fewer bytes than the size announced, and the rest would stay zero bytes.
  text.resize(read);
  return text;
}

// The colour the screen shows at a point.
COLORREF screenPixel(POINT at) {
  // A null window gives the device context of the whole screen, so another window covering the
  // point is what gets read.
  HDC screen = GetDC(nullptr);
  const COLORREF colour = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  return colour;
}

// Writes the screen to a 32-bit BMP file, for looking at the window. The screen has no
// alpha: every pixel is written opaque.
void saveScreen(const std::wstring& path) {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  // GetDIBits needs a bitmap that is not selected into a device context, so the old one goes back
  // first.
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height stores the rows bottom-up, which bmpPixel relies on.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  // With 4 bytes a pixel the rows need no padding: 800 by 600 gives 1,920,000 bytes.
  std::string pixels(std::size_t(width) * height * 4, '\0');
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  for (std::size_t alpha = 3; alpha < pixels.size(); alpha += 4) pixels[alpha] = char(0xFF);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  // The pixels follow both headers directly: 14 + 40 = 54 bytes in.
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = DWORD(header.bfOffBits + pixels.size());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, &header, sizeof header, &written, nullptr);
  WriteFile(file, &info, sizeof info, &written, nullptr);
  WriteFile(file, pixels.data(), DWORD(pixels.size()), &written, nullptr);
  CloseHandle(file);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// The pixel of a saved 32-bit bottom-up BMP at (x, y) from the top: blue, green, red, alpha.
std::array<unsigned char, 4> bmpPixel(const std::string& bmp, int x, int y) {
  BITMAPFILEHEADER header{};
  BITMAPINFOHEADER info{};
  // A missing or cut-off file gives four zeros, which can't equal an expected opaque pixel.
  if (bmp.size() < sizeof header + sizeof info) return {};
  std::memcpy(&header, bmp.data(), sizeof header);
  std::memcpy(&info, bmp.data() + sizeof header, sizeof info);
  // Rows are counted from the bottom. In an 800 by 600 picture, y = 170 is stored row 429, so
  // (250, 170) starts at 54 + (429 * 800 + 250) * 4 = 1373854.
  const std::size_t at =
      header.bfOffBits + (std::size_t(info.biHeight - 1 - y) * info.biWidth + x) * 4;
  if (at + 4 > bmp.size()) return {};
  return {static_cast<unsigned char>(bmp[at]), static_cast<unsigned char>(bmp[at + 1]),
          static_cast<unsigned char>(bmp[at + 2]), static_cast<unsigned char>(bmp[at + 3])};
}

// Each test runs the real program with its own folder and events file. The lock and pipe names
// depend on the program's path alone, so all tests share them, and an instance left running would
// get in the way of the next test.
class ProgramTest : public ::testing::Test {
 protected:
  // Owns the two handles of a started process. The destructor also runs when an ASSERT leaves the
  // test early, so a failed test leaves no instance behind.
  struct Process {
    PROCESS_INFORMATION info{};
    std::wstring log;

    ~Process() {
      if (info.hProcess) {
        // A wait of zero only asks whether the process still runs; one that ended keeps its own
        // exit code.
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT)
          TerminateProcess(info.hProcess, 9);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
      }
    }
    // The exit code, or STILL_ACTIVE when it did not end in time.
    DWORD exitCode(DWORD timeoutMs) const {
      // The wait's result is not needed, since a process still running reports STILL_ACTIVE as its
      // code. With a timeout of 0 this asks for the state right now.
      WaitForSingleObject(info.hProcess, timeoutMs);
      DWORD code = 0;
      GetExitCodeProcess(info.hProcess, &code);
      return code;
    }
  };

  void SetUp() override {
    program_ = besideTest(wide(ascii16(MIRELVOSS_PROGRAM_FROM_TEST)));
    // A fatal failure in SetUp keeps the test body from running without a program.
    ASSERT_NE(GetFileAttributesW(program_.c_str()), INVALID_FILE_ATTRIBUTES)
        << units(program_).size();
    // The names are worked out here from the path, so that the tests can look for the instance's
    // pipe and hold its lock themselves.
    const std::uint64_t hash = instanceHash(units(program_));
    mutex_ = mutexName(hash);
    pipe_ = pipeName(hash);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The tick count gives each test a fresh folder, so eventSeen can't match lines of an earlier
    // run.
    folder_ = std::wstring(temp) + L"mirelvoss-program-test-" + std::to_wstring(GetTickCount64());
    CreateDirectoryW(folder_.c_str(), nullptr);
    events_ = folder_ + L"\\events.txt";
    // start passes no environment block, so the child inherits this process's environment; the
    // variable must therefore be set before any start.
    SetEnvironmentVariableW(L"MIRELVOSS_STUB_EVENTS", events_.c_str());
  }

  // Starts the program with its output and errors in a log named after the role it plays, which
  // the tests print when a check fails.
  void start(Process& process, const std::wstring& arguments, const wchar_t* name) {
    process.log = folder_ + L"\\" + name + L".log";
    // The child can write to the log only if the handle is inheritable and CreateProcessW is told
    // to inherit handles; both are set here.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileW(process.log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = log;
    startup.hStdError = log;
    // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
    // into the command line, so it gets the string's own buffer and not a constant.
    std::wstring command = L"\"" + program_ + L"\" " + arguments;
    ASSERT_TRUE(CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process.info));
    // The child holds its own inherited handle, so closing this one doesn't cut its output.
    CloseHandle(log);
  }
  // A free pipe instance makes the wait succeed, and one that is busy ends in a timeout; both show
  // that the name is served. A pipe that doesn't exist fails with a different error.
  bool serving() const {
    return WaitNamedPipeW(pipe_.c_str(), 0) || GetLastError() == ERROR_SEM_TIMEOUT;
  }
  bool waitServing() const {
    return waitFor([&] { return serving(); }, 20000);
  }
  // The newline keeps a longer or half-written line from matching. The whole file is searched on
  // each poll, so an event from before the call counts too.
  bool eventSeen(const std::string& line) const {
    return waitFor([&] { return readAll(events_).find(line + "\n") != std::string::npos; }, 20000);
  }
  // The instance's window.
  static HWND windowOf(const Process& process) {
    // The callback can't capture anything, so the process id and the result travel through the
    // LPARAM.
    struct Search {
      DWORD pid;
      HWND found = nullptr;
    } search{process.info.dwProcessId};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD pid = 0;
          GetWindowThreadProcessId(window, &pid);
          wchar_t name[64] = {};
          GetClassNameW(window, name, 64);
          // Two instances have windows of the same class, and one process can own several windows,
          // so both must match.
          if (pid == s->pid && std::wstring(name) == L"MirelvossWindow") s->found = window;
          // Returning FALSE at the first match stops the enumeration. EnumWindows then returns
          // FALSE as well, so its result tells nothing.
          return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  // Ends an instance as the user would: Quit in its tray menu, which the application answers.
  static void quitThroughTheTray(const Process& process) {
    HWND window = windowOf(process);
    ASSERT_TRUE(window);
    // Posting returns at once, where sending would block this thread until the instance has
    // handled the command.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(0x5102, 0), 0);
  }

  std::wstring program_, mutex_, pipe_, folder_, events_;
};

TEST_F(ProgramTest, ASecondStartHandsItsLinkOverAndLeaves) {
  Process first;
  start(first, L"--tray", L"first");
  // The second start must find a serving instance, or it could become the first one itself.
  ASSERT_TRUE(waitServing()) << readAll(first.log);
  EXPECT_TRUE(eventSeen("started --tray"));

  Process second;
  start(second, L"mirelvoss://invite/abc", L"second");
  EXPECT_EQ(second.exitCode(30000), 0u) << readAll(second.log);
  EXPECT_TRUE(eventSeen("link mirelvoss://invite/abc"));
  EXPECT_EQ(first.exitCode(0), DWORD(STILL_ACTIVE));
  // Without --tray, the hand-over brought the window forward.
  EXPECT_TRUE(eventSeen("event shown"));

  quitThroughTheTray(first);
  EXPECT_EQ(first.exitCode(20000), 0u) << readAll(first.log);
}

TEST_F(ProgramTest, TheWindowAndItsTrayIconShowAndACloseHidesToTheTray) {
  Process host;
  start(host, L"", L"host");
  ASSERT_TRUE(eventSeen("event shown")) << readAll(host.log);
  EXPECT_TRUE(eventSeen("toast clicks registered"));
  // Wine answers for the notification area as its own tray allows.
  EXPECT_TRUE(waitFor([&] { return readAll(events_).find("tray ") != std::string::npos; }, 20000));
  std::printf("%s", readAll(events_).c_str());
  HWND window = windowOf(host);
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitFor([&] { return IsWindowVisible(window) != 0; }));
  // A picture for looking, with the window moved off wine's own tray window in the corner,
  // taken once the stub's title bar shows where the window now is.
  SetWindowPos(window, nullptr, 240, 160, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The rectangle is asked for again because the window may not land exactly at the requested
  // position.
  RECT placed{};
  GetWindowRect(window, &placed);
  const POINT inTitleBar{placed.left + 10, placed.top + 10};
  const COLORREF titleBar = RGB(32, 96, 160);
  // The stub paints in another process, some time after the move, so the pixel is polled.
  EXPECT_TRUE(waitFor([&] { return screenPixel(inTitleBar) == titleBar; }))
      << placed.left << "," << placed.top;
  const std::wstring picture = besideTest(L"mirelvoss-win32-window.bmp");
  saveScreen(picture);
  // BMP stores blue first: RGB(32, 96, 160) reads back as 160, 96, 32, followed by the 0xFF that
  // saveScreen wrote.
  EXPECT_EQ(bmpPixel(readAll(picture), inTitleBar.x, inTitleBar.y),
            (std::array<unsigned char, 4>{160, 96, 32, 0xFF}));

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(eventSeen("event hidden"));
  // Checked once the event is in, because the posted close is handled at some later moment.
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(host.exitCode(0), DWORD(STILL_ACTIVE));
  quitThroughTheTray(host);
  EXPECT_TRUE(eventSeen("event quitRequested"));
  EXPECT_EQ(host.exitCode(20000), 0u) << readAll(host.log);
}

TEST_F(ProgramTest, ALockLeftByAnInstanceThatDiedIsTakenOver) {
  Process first;
  start(first, L"--tray", L"first");
  ASSERT_TRUE(waitServing()) << readAll(first.log);
  // Held open here, the mutex outlives the instance that dies owning it: it is abandoned.
  HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, mutex_.c_str());
  ASSERT_TRUE(held);
  // Termination gives the instance no chance to release its lock or close its pipe in order.
  TerminateProcess(first.info.hProcess, 3);
  // Termination completes asynchronously; the second start may come only when the owner is really
  // gone.
  ASSERT_EQ(first.exitCode(10000), 3u);

  Process second;
  start(second, L"--tray", L"second");
  EXPECT_TRUE(waitServing()) << readAll(second.log);
  // Handing over from the test itself shows that the successor serves the same pipe name.
  EXPECT_TRUE(handArgumentsOver(pipe_, {u"mirelvoss://after"}));
  EXPECT_TRUE(eventSeen("link mirelvoss://after"));
  quitThroughTheTray(second);
  EXPECT_EQ(second.exitCode(20000), 0u) << readAll(second.log);
  CloseHandle(held);
}

TEST_F(ProgramTest, AStartNobodyAnswersGivesUpLogsAndFails) {
  // The lock is taken and nobody serves the pipe.
  HANDLE held = CreateMutexW(nullptr, TRUE, mutex_.c_str());
  ASSERT_TRUE(held);
  // CreateMutexW also succeeds for a mutex that exists, but then gives no ownership. The last
  // error rules that case out.
  ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  Process start_;
  start(start_, L"mirelvoss://invite/lost", L"lost");
  // The long timeout leaves room for the start's own waiting before it gives up.
  EXPECT_EQ(start_.exitCode(45000), 1u);
  EXPECT_NE(readAll(start_.log).find("the link is lost"), std::string::npos) << readAll(start_.log);
  // Only the thread that owns a mutex can release it; this is the one that created it.
  ReleaseMutex(held);
  CloseHandle(held);
}

}  // namespace
}  // namespace mirelvoss::host::win32
