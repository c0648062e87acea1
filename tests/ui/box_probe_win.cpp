// orv-boxprobe: test equipment for the program's command line and windows.
// It reads what a process shows with Win32 queries and answers it the way a
// user would, and prints what it found as UTF-8 lines.
//
//   run [--timeout S] [--press-after MS] -- EXE [ARGS...]
//       Starts EXE, waits for a message box of that process, prints
//       "box\tCAPTION\tTEXT\tICON" (ICON: stop, exclamation, information,
//       question or none), presses its OK button, then waits for the
//       process: "exit\tCODE". A process that ends without a box prints
//       "nobox" first; one still running after S seconds "timeout" (ended).
//   lang               "lang\tXXXX": the user's default language id as this process sees it
//   mailslot TEXT      writes TEXT (without terminator) to the program's mailslot
//   window             "window\tVISIBLE\tICONIC" of the window marked "LumarcClient", or "nowindow"
//   hide | close       hides the marked window / posts it WM_CLOSE
//   tray               "tray\t1" when the marked window's tray icon 136 exists, else "tray\t0"
//   glyphs ID          "glyphs\tFACE\tMISSING\tTEXT" for control ID of the marked window: the
//                      face of its font and how many characters of its text that font has no glyph for
//   about              opens the About box through WM_SYSCOMMAND 0x10, prints
//                      "about\tCAPTION\tLABEL1020" and presses OK
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

void Say(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::wstring TextOf(HWND hwnd) {
  wchar_t text[2048] = {};
  GetWindowTextW(hwnd, text, 2048);
  return text;
}

std::wstring Escaped(const std::wstring& text) {  // one line per finding
  std::wstring out;
  for (wchar_t c : text)
    out += c == L'\n' ? std::wstring(L"\\n") : c == L'\r' ? std::wstring() : std::wstring(1, c);
  return out;
}

struct BoxSearch {
  DWORD pid;
  HWND skip;  // the program's own main window, itself a dialog
  HWND found;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (pid == search->pid && hwnd != search->skip && lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(hwnd)) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND WaitForBox(DWORD pid, HANDLE process, DWORD timeout_ms, HWND skip = nullptr) {
  DWORD start = GetTickCount();
  for (;;) {
    BoxSearch search = {pid, skip, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return nullptr;
    if (GetTickCount() - start > timeout_ms) return nullptr;
    Sleep(50);
  }
}

// Pixels of a w x h area: drawn by draw into a DIB first filled with fill.
template <typename Draw>
std::vector<DWORD> Pixels(int w, int h, COLORREF fill, Draw draw) {
  std::vector<DWORD> pixels(static_cast<size_t>(w) * h, 0);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(fill);
  RECT all = {0, 0, w, h};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  draw(dc, screen);
  GdiFlush();
  if (bits) std::copy(static_cast<DWORD*>(bits), static_cast<DWORD*>(bits) + pixels.size(), pixels.begin());
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Which system icon the box shows, judged by its pixels on the screen: icon
// handles of another process cannot be read here.
const char* IconName(HWND box) {
  // A message box shows its icon in a static control: id 20 on Windows,
  // 1088 in Wine's template.
  HWND icon = GetDlgItem(box, 20);
  if (!icon) icon = GetDlgItem(box, 1088);
  if (!icon || !IsWindowVisible(icon)) return "none";
  RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(200);
  RECT r;
  GetWindowRect(icon, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return "none";
  std::vector<DWORD> shown = Pixels(w, h, RGB(0, 0, 0), [&](HDC dc, HDC screen) {
    BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  });
  COLORREF background = RGB(GetBValue(shown[0]), GetGValue(shown[0]), GetRValue(shown[0]));
  struct {
    LPCWSTR id;
    const char* name;
  } icons[] = {{IDI_HAND, "stop"},
               {IDI_EXCLAMATION, "exclamation"},
               {IDI_ASTERISK, "information"},
               {IDI_QUESTION, "question"}};
  for (auto& i : icons) {
    HICON mine = LoadIconW(nullptr, i.id);
    if (shown == Pixels(w, h, background,
                        [&](HDC dc, HDC) { DrawIconEx(dc, 0, 0, mine, w, h, 0, nullptr, DI_NORMAL); }))
      return i.name;
  }
  return "other";
}

void PressOk(HWND dialog) {
  HWND ok = GetDlgItem(dialog, IDOK);
  if (ok)
    PostMessageW(ok, BM_CLICK, 0, 0);
  else
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

int Run(int argc, wchar_t** argv, int first) {
  DWORD timeout_s = 60, press_after_ms = 0;
  int i = first;
  for (; i < argc && lstrcmpW(argv[i], L"--") != 0; ++i) {
    if (lstrcmpW(argv[i], L"--timeout") == 0 && i + 1 < argc) timeout_s = _wtoi(argv[++i]);
    if (lstrcmpW(argv[i], L"--press-after") == 0 && i + 1 < argc) press_after_ms = _wtoi(argv[++i]);
  }
  if (i + 1 >= argc) return 2;
  std::wstring command;
  for (int k = i + 1; k < argc; ++k) {
    if (k > i + 1) command += L' ';
    command += L'"' + std::wstring(argv[k]) + L'"';
  }
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    Say("error\tcannot start");
    return 2;
  }
  HWND box = WaitForBox(pi.dwProcessId, pi.hProcess, timeout_s * 1000);
  if (box) {
    Say("box\t" + Utf8(TextOf(box)) + "\t" + Utf8(Escaped(TextOf(GetDlgItem(box, 0xFFFF)))) + "\t" +
        IconName(box));
    if (press_after_ms) Sleep(press_after_ms);
    PressOk(box);
  } else if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
    Say("nobox");
  }
  if (WaitForSingleObject(pi.hProcess, timeout_s * 1000) != WAIT_OBJECT_0) {
    Say("timeout");
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  Say("exit\t" + std::to_string(code));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

HWND MarkedWindow() {
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
    if (GetPropW(w, L"LumarcClient")) return w;
  return nullptr;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  std::wstring verb = argv[1];
  if (verb == L"run") return Run(argc, argv, 2);
  if (verb == L"lang") {
    char id[8];
    std::snprintf(id, sizeof(id), "%04X", GetUserDefaultLangID());
    Say(std::string("lang\t") + id);
    return 0;
  }
  if (verb == L"mailslot" && argc >= 3) {
    HANDLE slot = CreateFileW(L"\\\\.\\mailslot\\Orvicast", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (slot == INVALID_HANDLE_VALUE) {
      Say("mailslot\tnone");
      return 1;
    }
    std::string text = Utf8(argv[2]);
    DWORD written = 0;
    BOOL ok = WriteFile(slot, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(slot);
    Say(std::string("mailslot\t") + (ok ? std::to_string(written) : "failed"));
    return ok ? 0 : 1;
  }
  HWND main_window = MarkedWindow();
  if (!main_window) {
    Say("nowindow");
    return 1;
  }
  if (verb == L"window") {
    Say(std::string("window\t") + (IsWindowVisible(main_window) ? "1" : "0") + "\t" +
        (IsIconic(main_window) ? "1" : "0"));
  } else if (verb == L"hide") {
    ShowWindow(main_window, SW_HIDE);
  } else if (verb == L"close") {
    PostMessageW(main_window, WM_CLOSE, 0, 0);
  } else if (verb == L"tray") {
    // Changing the tip of an icon that is not there fails.
    NOTIFYICONDATAW icon = {};
    icon.cbSize = sizeof(icon);
    icon.hWnd = main_window;
    icon.uID = 136;
    icon.uFlags = NIF_TIP;
    Say(std::string("tray\t") + (Shell_NotifyIconW(NIM_MODIFY, &icon) ? "1" : "0"));
  } else if (verb == L"glyphs" && argc >= 3) {
    HWND control = GetDlgItem(main_window, _wtoi(argv[2]));
    std::wstring text = TextOf(control);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    std::vector<WORD> indices(text.size() + 1);
    int missing = -1;
    if (GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), indices.data(),
                         GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR) {
      missing = 0;
      for (size_t k = 0; k < text.size(); ++k) missing += indices[k] == 0xFFFF;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    Say("glyphs\t" + Utf8(face) + "\t" + std::to_string(missing) + "\t" + Utf8(text));
  } else if (verb == L"about") {
    DWORD pid = 0;
    GetWindowThreadProcessId(main_window, &pid);
    PostMessageW(main_window, WM_SYSCOMMAND, 0x10, 0);
    HWND box = WaitForBox(pid, nullptr, 20000, main_window);
    if (!box) {
      Say("about\tnone");
      return 1;
    }
    Say("about\t" + Utf8(TextOf(box)) + "\t" + Utf8(TextOf(GetDlgItem(box, 1020))));
    PressOk(box);
  } else {
    return 2;
  }
  return 0;
}
