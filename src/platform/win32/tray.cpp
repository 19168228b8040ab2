// The notification-area icon on Windows: a hidden window on a thread of its own receives the icon's
// messages; Shell_NotifyIcon adds, changes (the balloon) and removes the icon; "TaskbarCreated" (the
// taskbar was re-created, Explorer restarted) adds it again. The menu runs on that thread; its
// actions run on tasks of their own so the window procedure never blocks.
#include "platform/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/log.h"
#include "base/tasks.h"
#include "platform/tray_text.h"
#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;  // the icon's callback; the mouse message in lParam's low word
// Posted from other threads with PostMessageW, so the balloon is built on the icon's own thread.
constexpr UINT kNoticeMessage = WM_APP + 2;
// Besides deleting the icon, this message ends the message loop in startTray once it has been
// dispatched.
constexpr UINT kRemoveMessage = WM_APP + 3;
// TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu is dismissed, so the command ids start
// at 1 and 0 matches none of them.
constexpr UINT kOpenCommand = 1, kAutostartCommand = 2, kQuitCommand = 3;
constexpr const wchar_t* kClass = L"MarvaneAppTray";

// Copies text cut to its field (ending with a zero, no character split) into a fixed array.
template <size_t N>
void copyField(wchar_t (&field)[N], std::string_view text) {
  std::wstring w = win32::wide(cutToField(text, N));
  // The widened text may still be longer than the field, so it is clamped to N - 1 characters to
  // leave room for the terminating zero.
  size_t n = std::min(w.size(), N - 1);
  std::copy_n(w.data(), n, field);
  field[n] = L'\0';
}

// Created and owned by the icon thread; other threads reach it only through `current`, and only to
// read hwnd for posting.
struct Tray {
  HWND hwnd = nullptr;
  HICON icon = nullptr;
  UINT taskbarCreated = 0;
  TrayActions actions;
  TaskGroup tasks{"bandeja"};

  // The same hwnd and uID 1 go into every call, which is how NIM_ADD, NIM_MODIFY and NIM_DELETE
  // all address the one icon.
  NOTIFYICONDATAW data() const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd;
    d.uID = 1;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = kIconMessage;
    d.hIcon = icon;
    copyField(d.szTip, "Marvane");
    return d;
  }
  void add() {
    NOTIFYICONDATAW d = data();
    // A failed add is only logged; a later "TaskbarCreated" message calls add again.
    if (!Shell_NotifyIconW(NIM_ADD, &d)) logf("bandeja: Shell_NotifyIcon: {}", win32::lastErrorText());
  }
  void balloon(std::string_view title, std::string_view text) {
    NOTIFYICONDATAW d = data();
    d.uFlags |= NIF_INFO;
    d.dwInfoFlags = NIIF_USER;
    copyField(d.szInfoTitle, title);
    copyField(d.szInfo, text);
    Shell_NotifyIconW(NIM_MODIFY, &d);
  }
  void remove() {
    NOTIFYICONDATAW d = data();
    Shell_NotifyIconW(NIM_DELETE, &d);
  }
  void run(const std::function<void()>& action) {
    // The action is copied into the task, so it runs on the "bandeja" group after the menu has
    // returned and the window procedure is free again.
    if (action) tasks.run("bandeja: ação", [action] { action(); });
  }
  void menu() {
    HMENU m = CreatePopupMenu();
    if (!m) return;
    // autostartOn is optional; without it the item is shown unchecked.
    const bool autostart = actions.autostartOn && actions.autostartOn();
    AppendMenuW(m, MF_STRING, kOpenCommand, L"Abrir o Marvane");
    AppendMenuW(m, MF_STRING | (autostart ? MF_CHECKED : 0), kAutostartCommand, L"Iniciar com o Windows");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING, kQuitCommand, L"Sair");
    SetMenuDefaultItem(m, kOpenCommand, FALSE);
    POINT at;
    GetCursorPos(&at);
    // In front, so that the menu closes when the user clicks elsewhere.
    SetForegroundWindow(hwnd);
    UINT command = static_cast<UINT>(TrackPopupMenu(m, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, at.x, at.y, 0,
                                                    hwnd, nullptr));
    DestroyMenu(m);
    if (command == kOpenCommand) run(actions.open);
    else if (command == kAutostartCommand) run(actions.toggleAutostart);
    else if (command == kQuitCommand) run(actions.quit);
  }
};

// Non-null only between the tray's setup and the end of its message loop; trayProc hands messages
// to DefWindowProcW while it is null, such as those sent during CreateWindowExW.
std::atomic<Tray*> current{nullptr};
std::thread iconThread;

LRESULT CALLBACK trayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Tray* t = current.load();
  if (!t) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case kIconMessage:
      switch (LOWORD(lp)) {
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
          t->menu();
          break;
        case WM_LBUTTONUP:
          t->run(t->actions.open);
          break;
        default:
          break;
      }
      return 0;
    case kNoticeMessage:
      t->balloon("O Marvane continua aberto",
                 "Ele fica aqui nos ícones ocultos. Clique no ícone para abrir; para fechar de vez, use Sair.");
      return 0;
    case kRemoveMessage:
      t->remove();
      return 0;
    default:
      // RegisterWindowMessageW returns 0 on failure, and the check keeps message 0 (WM_NULL) from
      // re-adding the icon.
      if (t->taskbarCreated != 0 && msg == t->taskbarCreated) {
        t->add();
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

bool startTray(TrayActions actions) {
  // A second call starts nothing and only reports whether the tray is running.
  if (current.load() || iconThread.joinable()) return current.load() != nullptr;
  std::promise<bool> started;
  auto ready = started.get_future();
  // `started` is captured by reference: startTray blocks on ready.get() until the thread has set a
  // value, and the thread never touches it afterwards.
  iconThread = std::thread([actions = std::move(actions), &started]() mutable {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = trayProc;
    wc.hInstance = module;
    wc.lpszClassName = kClass;
    // ERROR_CLASS_ALREADY_EXISTS is tolerated because a later start registers the same class
    // again.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      logf("bandeja: classe: {}", win32::lastErrorText());
    auto tray = std::make_unique<Tray>();
    tray->actions = std::move(actions);
    // A zero-size popup that is never shown: it exists only to receive the icon's messages.
    tray->hwnd = CreateWindowExW(0, kClass, kClass, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    if (!tray->hwnd) {
      logf("bandeja: janela: {} (instância {:#x})", win32::lastErrorText(), reinterpret_cast<uintptr_t>(module));
      started.set_value(false);
      return;
    }
    tray->taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    wchar_t exe[MAX_PATH];
    HICON small = nullptr;
    if (GetModuleFileNameW(nullptr, exe, MAX_PATH) && ExtractIconExW(exe, 0, nullptr, &small, 1) > 0 && small)
      tray->icon = small;
    else
      tray->icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // the standard application icon
    // Stored before add(), so the icon's first messages already find the tray.
    current.store(tray.get());
    tray->add();
    started.set_value(true);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // The check comes after DispatchMessageW, so remove() has deleted the icon before the window
      // is destroyed.
      if (msg.message == kRemoveMessage) break;
    }
    // Cleared first, so trayNotice and stopTray stop posting, and trayProc passes messages on
    // while the window is destroyed.
    current.store(nullptr);
    DestroyWindow(tray->hwnd);
    tray->tasks.stopAll();
  });
  bool ok = ready.get();
  // On failure the thread has already returned; joining it makes iconThread unjoinable, so a later
  // startTray can try again.
  if (!ok && iconThread.joinable()) iconThread.join();
  return ok;
}

void trayNotice() {
  if (Tray* t = current.load()) PostMessageW(t->hwnd, kNoticeMessage, 0, 0);
}

void stopTray() {
  // The icon thread removes the icon itself; joining waits until its loop has ended and its tasks
  // have been stopped.
  if (Tray* t = current.load()) PostMessageW(t->hwnd, kRemoveMessage, 0, 0);
  if (iconThread.joinable()) iconThread.join();
}

}  // namespace marvane::platform
