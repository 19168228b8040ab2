// Overlay windows on Windows: layered, topmost tool windows shown through UpdateLayeredWindow from a
// 32-bit top-down DIB section (the premultiplied RGBA picture copied in as BGRA). A click-through
// window is also transparent to the mouse and never activated; an input window takes the focus and
// turns its keys, pointer, wheel and focus loss into InputEvents.
#include "platform/overlay_window.h"

#include <windows.h>
#include <windowsx.h>

#include <deque>

#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

constexpr const wchar_t* kClass = L"MarvaneOverlay";

// Any other key gives 0 and still becomes a key event; the top-row 0 and the keypad 0 both give
// kKeyZero.
int keyCode(WPARAM vk) {
  switch (vk) {
    case VK_RETURN: return kKeyEnter;
    case VK_ESCAPE: return kKeyEscape;
    case VK_SPACE: return kKeySpace;
    case VK_PRIOR: return kKeyPageUp;
    case VK_NEXT: return kKeyPageDown;
    case VK_UP: return kKeyUp;
    case VK_DOWN: return kKeyDown;
    case '0': case VK_NUMPAD0: return kKeyZero;
    case 'V': return kKeyV;
    default: return 0;
  }
}

class WinOverlay : public OverlayWindow {
 public:
  // proc finds the object through GWLP_USERDATA. Messages sent during CreateWindowExW, before this
  // runs, see null and go to DefWindowProcW.
  WinOverlay(HWND hwnd, bool input) : hwnd_(hwnd), input_(input) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~WinOverlay() override {
    // Cleared first so messages sent while the window is destroyed no longer reach this object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
    if (dib_) DeleteObject(dib_);
    if (dc_) DeleteDC(dc_);
  }

  // With rgba the picture is copied in; with null the last picture is only moved to x, y, and w
  // and h are ignored in favour of w_ and h_. The DIB is rebuilt only when the size changes. For a
  // 200x100 picture the loop copies 20000 pixels (80000 bytes), swapping bytes 0 and 2 of each to
  // turn RGBA into BGRA.
  bool present(const std::uint8_t* rgba, int w, int h, int x, int y) override {
    HDC screen = GetDC(nullptr);
    if (rgba) {
      if (!dib_ || w != w_ || h != h_) {
        if (dib_) DeleteObject(dib_);
        dib_ = nullptr;
        if (!dc_) dc_ = CreateCompatibleDC(screen);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        dib_ = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!dib_) {
          ReleaseDC(nullptr, screen);
          return false;
        }
        bits_ = static_cast<std::uint8_t*>(bits);
        SelectObject(dc_, dib_);
        w_ = w;
        h_ = h;
      }
      const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
      for (size_t i = 0; i < n; ++i) {
        bits_[i * 4 + 0] = rgba[i * 4 + 2];
        bits_[i * 4 + 1] = rgba[i * 4 + 1];
        bits_[i * 4 + 2] = rgba[i * 4 + 0];
        bits_[i * 4 + 3] = rgba[i * 4 + 3];
      }
    } else if (!dc_) {
      ReleaseDC(nullptr, screen);
      return false;  // nothing shown yet: nothing to move
    }
    POINT to{x, y}, from{0, 0};
    SIZE size{w_, h_};
    // A constant alpha of 255 with AC_SRC_ALPHA blends by each pixel's own alpha, which is why the
    // colours must be premultiplied.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    BOOL ok = UpdateLayeredWindow(hwnd_, screen, &to, &size, dc_, &from, 0, &blend, ULW_ALPHA);
    ReleaseDC(nullptr, screen);
    // SW_SHOWNA shows the window on the first present without activating it.
    if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOWNA);
    return ok;
  }

  void hide() override { ShowWindow(hwnd_, SW_HIDE); }
  bool visible() const override { return IsWindowVisible(hwnd_); }
  unsigned long nativeId() const override { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd_)); }

  void takeForeground() override {
    if (!input_) return;
    ShowWindow(hwnd_, SW_SHOW);
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
  }

  void raise() override {
    // Back to the top of the topmost band without moving, sizing or activating.
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // Sleeps only when nothing is queued and no hot key is waiting, and wakes on any input for the
  // thread. A negative timeout counts as 0. The second pump collects what arrived; on a time-out
  // the result is empty.
  std::vector<InputEvent> wait(std::chrono::milliseconds timeout) override {
    pump();
    if (events_.empty() && !hotKeyWaiting())
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::max<long long>(0, timeout.count())),
                                QS_ALLINPUT);
    pump();
    std::vector<InputEvent> out(events_.begin(), events_.end());
    events_.clear();
    return out;
  }

  // For input windows, keys, pointer and wheel are consumed with 0. Focus loss is recorded and
  // still passed on. Click-through windows answer WM_MOUSEACTIVATE with MA_NOACTIVATE so a click
  // never activates them.
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WinOverlay*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->input_) {
      switch (msg) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
          self->events_.push_back({InputEvent::kKey, keyCode(wp)});
          return 0;
        case WM_MOUSEMOVE:
          self->events_.push_back({InputEvent::kMove, 0, GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
          return 0;
        case WM_LBUTTONDOWN:
          self->events_.push_back({InputEvent::kClick, 0, GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
          return 0;
        case WM_MOUSEWHEEL:
          self->events_.push_back({InputEvent::kWheel, 0, 0, 0, GET_WHEEL_DELTA_WPARAM(wp)});
          return 0;
        case WM_ACTIVATE:
          if (LOWORD(wp) == WA_INACTIVE) self->events_.push_back({InputEvent::kFocusLost});
          break;
        default:
          break;
      }
    }
    if (msg == WM_MOUSEACTIVATE && self && !self->input_) return MA_NOACTIVATE;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

 private:
  // Handles this window's messages (and whatever the system sends to the thread's windows); hot key
  // messages of the thread stay in the queue for their HotKey.
  void pump() {
    MSG msg;
    // Filtering on hwnd_ leaves messages posted to other overlays for their own pump.
    while (PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  static bool hotKeyWaiting() {
    MSG msg;
    // The HWND of -1 matches only messages posted to the thread with no window, and PM_NOREMOVE
    // leaves the message for presses().
    return PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_HOTKEY, WM_HOTKEY, PM_NOREMOVE);
  }

  HWND hwnd_;
  bool input_;
  // dc_ keeps dib_ selected for UpdateLayeredWindow, and bits_ points into the DIB's memory, valid
  // while dib_ lives.
  HDC dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  // The size of the current DIB, used when present only moves the window.
  int w_ = 0, h_ = 0;
  // Filled by proc during pump and emptied by wait.
  std::deque<InputEvent> events_;
};

bool registerClass() {
  // Registered once per process; a class that is already registered counts as success.
  static const bool ok = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WinOverlay::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return ok;
}

}  // namespace

std::unique_ptr<OverlayWindow> OverlayWindow::create(const OverlayOptions& options) {
  if (!registerClass()) return nullptr;
  // Input windows can be activated; all others get WS_EX_NOACTIVATE. Click-through adds mouse
  // transparency on top of that.
  DWORD ex = WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  if (options.clickThrough) ex |= WS_EX_TRANSPARENT;
  if (!options.input) ex |= WS_EX_NOACTIVATE;
  // Created 1x1 without WS_VISIBLE, so it stays hidden until the first present sizes it and shows
  // it.
  HWND hwnd = CreateWindowExW(ex, kClass, win32::wide(options.title).c_str(), WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return nullptr;  // no desktop to show it on
  return std::make_unique<WinOverlay>(hwnd, options.input);
}

}  // namespace marvane::platform
