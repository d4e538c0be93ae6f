// The Windows shell: the start-up dialog, the icon in the notification area
// with its menu and the About box, served by the program's first thread
// while the node runs on a worker thread.  The shell never calls into the
// node after starting it, except to ask it to end when the user chooses Exit.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/system.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "shell/resource.h"

namespace {

// Message of the notification-area icon, with the mouse message in lParam.
constexpr UINT TRAY_MESSAGE = WM_USER;
constexpr UINT TRAY_ID = 0;
constexpr UINT_PTR HIDE_TIMER = 1;
constexpr UINT HIDE_AFTER_MS = 5000;
// Time the node has to end in order after Exit (it lets queued output leave
// for two seconds at most) before the shell ends the process itself.
constexpr DWORD EXIT_GRACE_MS = 5000;
// One copy per session, whatever its working directory.
constexpr const char* MUTEX_NAME = "{5D7A3C1E-92B4-4F0A-8E6D-0B1C47F2A935}";
constexpr const char* TITLE = "Orvex for Windows";

std::function<void()> nodeMain;
// The window that owns the icon, while the icon is shown.
std::atomic<HWND> trayOwner{nullptr};
bool nodeStarted = false;

void startNode() {
  if (nodeStarted) return;
  nodeStarted = true;
  Thread(nodeMain).detach();
}

NOTIFYICONDATAA trayIcon(HWND owner) {
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = TRAY_ID;
  return data;
}

void addTrayIcon(HWND owner) {
  NOTIFYICONDATAA data = trayIcon(owner);
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = TRAY_MESSAGE;
  data.hIcon = static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_TRAY), IMAGE_ICON, 16, 16, 0));
  std::strncpy(data.szTip, TITLE, sizeof data.szTip - 1);
  if (Shell_NotifyIconA(NIM_ADD, &data)) trayOwner = owner;
  data.uFlags = NIF_TIP;
  Shell_NotifyIconA(NIM_MODIFY, &data);
}

void deleteTrayIcon() {
  HWND owner = trayOwner.exchange(nullptr);
  if (!owner) return;
  NOTIFYICONDATAA data = trayIcon(owner);
  Shell_NotifyIconA(NIM_DELETE, &data);
}

// Asks the node to end in order, as a termination request does (`why` names
// the request in the node's final log line); the node ends the process, or
// the shell does when it has not after a few seconds.
[[noreturn]] void endNode(const char* why) {
  SIGNAL_request(why);
  Sleep(EXIT_GRACE_MS);
  PROCESS_exit(0);
}

INT_PTR CALLBACK aboutProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetForegroundWindow(dlg);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
        case ID_EXIT:
          EndDialog(dlg, LOWORD(wp));
          return TRUE;
      }
      break;
  }
  return FALSE;
}

// The menu of the icon, at the mouse pointer.
void showTrayMenu(HWND dlg) {
  POINT at{};
  GetCursorPos(&at);
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, ID_ABOUT, "&About");
  AppendMenuA(menu, MF_STRING, ID_EXIT, "&Exit");
  SetForegroundWindow(dlg);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, dlg, nullptr);
  PostMessageA(dlg, TRAY_MESSAGE, 0, 0);  // so that the menu closes when the user clicks elsewhere
  DestroyMenu(menu);
}

INT_PTR CALLBACK startupProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      addTrayIcon(dlg);
      SetForegroundWindow(dlg);
      SetTimer(dlg, HIDE_TIMER, HIDE_AFTER_MS, nullptr);
      startNode();
      return TRUE;
    case WM_TIMER:
      if (wp == HIDE_TIMER) {
        KillTimer(dlg, HIDE_TIMER);
        ShowWindow(dlg, SW_HIDE);
        return TRUE;
      }
      break;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case ID_HIDE:
          ShowWindow(dlg, SW_HIDE);
          return TRUE;
        case ID_ABOUT:
          DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ABOUT), dlg, aboutProc, 0);
          return TRUE;
        case ID_EXIT:
        case IDCANCEL:
          EndDialog(dlg, ID_EXIT);
          return TRUE;
      }
      break;
    case TRAY_MESSAGE:
      // The menu opens when the right button is released over the icon.
      if (lp == WM_RBUTTONUP) showTrayMenu(dlg);
      return TRUE;
    case WM_ENDSESSION:
      // Windows is shutting down or the user logs off: the node ends in
      // order before the system ends the process.
      if (wp) endNode("End of session");
      return TRUE;
    case WM_DESTROY:
      deleteTrayIcon();
      break;
  }
  return FALSE;
}

}  // namespace

void UI_processEnds() { deleteTrayIcon(); }

bool UI_onlyCopy(const std::string&) {
  // The handle stays open until the process ends, which releases it.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, MUTEX_NAME);
  return !(mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS);
}

void UI_alreadyActive() {
  std::fputs("Orvex already active\n", stderr);  // seen where the standard error is redirected
  std::fflush(stderr);
  MessageBoxA(nullptr, "Orvex already active", TITLE, MB_OK | MB_ICONERROR);
}

void UI_run(std::function<void()> node) {
  nodeMain = std::move(node);
  INT_PTR ended = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_STARTUP), nullptr, startupProc, 0);
  if (ended == -1 && !nodeStarted) {
    // No desktop to show the dialog on: the node runs without its shell.
    Thread worker(nodeMain);
    worker.join();
    PROCESS_exit(0);
  }
  // Exit: the node disconnects its stations and ends in order.
  endNode("Exit");
}
