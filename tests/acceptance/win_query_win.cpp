// win-query: prints what the Win32 side of a running program shows, for the
// acceptance scripts, which click with real X input and read the answer back
// here: window rectangles, control texts, list rows, dialogs, popup menus,
// the display mode and the processes of the prefix.
//
//   win-query [--desktop NAME] CMD [ARGS]   one command, then exit
//   win-query [--desktop NAME] serve        commands one a line on stdin;
//                                           each answer ends with a line "."
//
// --desktop looks into a Wine virtual desktop ("explorer /desktop=NAME"):
// its windows and its display mode are not those of the default desktop.
//
// Commands (handles in hex as printed):
//   main                     the window marked with the property "LumarcClient"
//   windows [CLASS]          visible and hidden top-level windows (of CLASS)
//   controls HWND            every descendant window of HWND
//   rows HWND                the rows of a list-view control, with cell texts
//   mode                     the current display mode
//   lang                     the user's default language id, as Wine reports it
//   procs                    the processes with their thread counts
//
// Every line is KEY=VALUE pairs; a text is the last pair of its line, UTF-8,
// with line breaks written as \n. Cross-process reads of a list view go
// through memory allocated in the owner's process, as they must on Windows.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  return out;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

void Out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

std::string Hex(HWND h) {
  char b[32];
  std::snprintf(b, sizeof b, "%#lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
  return b;
}

std::string RectText(const RECT& r) {
  char b[64];
  std::snprintf(b, sizeof b, "%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
  return b;
}

// WM_GETTEXT with a bound, so a hung target cannot hang the caller.
std::wstring WindowText(HWND h) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len)) return L"";
  std::wstring t(len + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(&t[0]), SMTO_ABORTIFHUNG, 2000,
                           &got))
    return L"";
  t.resize(got);
  return t;
}

std::wstring ClassOf(HWND h) {
  wchar_t c[256] = {0};
  GetClassNameW(h, c, 256);
  return c;
}

std::string Describe(HWND h) {
  RECT r = {};
  GetWindowRect(h, &r);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  char b[256];
  std::snprintf(b, sizeof b,
                "hwnd=%s id=%ld pid=%lu visible=%d enabled=%d iconic=%d rect=%s class=", Hex(h).c_str(),
                static_cast<long>(GetWindowLongPtrW(h, GWLP_ID)), pid, IsWindowVisible(h) ? 1 : 0,
                IsWindowEnabled(h) ? 1 : 0, IsIconic(h) ? 1 : 0, RectText(r).c_str());
  return b + Utf8(ClassOf(h)) + " owner=" + Hex(GetWindow(h, GW_OWNER)) + " text=" + Utf8(WindowText(h));
}

HWND ParseHandle(const std::string& s) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoul(s.c_str(), nullptr, 16)));
}

struct TopLevel {
  std::wstring cls;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTop(HWND h, LPARAM p) {
  auto* t = reinterpret_cast<TopLevel*>(p);
  if (t->cls.empty() || ClassOf(h) == t->cls) t->found.push_back(h);
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND h, LPARAM p) {
  reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
  return TRUE;
}

void Main() {
  TopLevel all;
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&all));
  for (HWND h : all.found)
    if (GetPropW(h, L"LumarcClient")) Out(Describe(h));
}

void Windows(const std::string& cls) {
  TopLevel t;
  t.cls = Wide(cls);
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&t));
  for (HWND h : t.found) Out(Describe(h));
}

void Controls(HWND parent) {
  if (!IsWindow(parent)) {
    Out("error=no-window");
    return;
  }
  std::vector<HWND> kids;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&kids));
  for (HWND h : kids) Out("parent=" + Hex(GetParent(h)) + " " + Describe(h));
}

// Memory in the list's own process for the item record and its text.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND owner, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(owner, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) base_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    if (base_) VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool ok() const { return base_ != nullptr; }
  char* at(size_t offset) const { return static_cast<char*>(base_) + offset; }
  bool Write(size_t offset, const void* p, size_t n) {
    return offset + n <= size_ && WriteProcessMemory(process_, at(offset), p, n, nullptr);
  }
  bool Read(size_t offset, void* p, size_t n) {
    return offset + n <= size_ && ReadProcessMemory(process_, at(offset), p, n, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  void* base_ = nullptr;
  size_t size_;
};

LRESULT Send(HWND h, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, 2000, &r)) return -1;
  return static_cast<LRESULT>(r);
}

void Rows(HWND list) {
  if (!IsWindow(list)) {
    Out("error=no-window");
    return;
  }
  HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER, 0, 0));
  int columns = header ? static_cast<int>(Send(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  int count = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
  Out("count=" + std::to_string(count) + " columns=" + std::to_string(columns));
  const size_t kText = 512;
  RemoteBuffer mem(list, sizeof(LVITEMW) + sizeof(RECT) + kText * sizeof(wchar_t));
  if (!mem.ok()) {
    Out("error=no-remote-memory");
    return;
  }
  const size_t rect_at = sizeof(LVITEMW), text_at = rect_at + sizeof(RECT);
  for (int row = 0; row < count; ++row) {
    RECT r = {LVIR_BOUNDS, 0, 0, 0};
    mem.Write(rect_at, &r, sizeof r);
    Send(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(mem.at(rect_at)));
    mem.Read(rect_at, &r, sizeof r);
    MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
    std::string line = "row=" + std::to_string(row) + " rect=" + RectText(r) + " cells=";
    for (int col = 0; col < columns; ++col) {
      LVITEMW item = {};
      item.mask = LVIF_TEXT;
      item.iItem = row;
      item.iSubItem = col;
      item.pszText = reinterpret_cast<wchar_t*>(mem.at(text_at));
      item.cchTextMax = static_cast<int>(kText);
      wchar_t empty = 0;
      mem.Write(text_at, &empty, sizeof empty);
      mem.Write(0, &item, sizeof item);
      Send(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(mem.at(0)));
      std::vector<wchar_t> text(kText, 0);
      mem.Read(text_at, text.data(), (kText - 1) * sizeof(wchar_t));
      line += (col ? "|" : "") + Utf8(text.data());
    }
    Out(line);
  }
}

void Mode() {
  DEVMODEW dm = {};
  dm.dmSize = sizeof dm;
  if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm)) {
    Out("error=no-mode");
    return;
  }
  char b[128];
  std::snprintf(b, sizeof b, "width=%lu height=%lu bpp=%lu", dm.dmPelsWidth, dm.dmPelsHeight,
                dm.dmBitsPerPel);
  Out(b);
}

void Lang() {
  char b[64];
  std::snprintf(b, sizeof b, "langid=%#06x", static_cast<unsigned>(GetUserDefaultLangID()));
  Out(b);
}

void Procs() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    Out("error=no-snapshot");
    return;
  }
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    char b[96];
    std::snprintf(b, sizeof b, "pid=%lu threads=%lu exe=", pe.th32ProcessID, pe.cntThreads);
    Out(b + Utf8(pe.szExeFile));
  }
  CloseHandle(snap);
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

bool Run(const std::vector<std::string>& a) {
  if (a.empty()) return false;
  const std::string& c = a[0];
  if (c == "main")
    Main();
  else if (c == "windows")
    Windows(a.size() > 1 ? a[1] : "");
  else if (c == "controls" && a.size() > 1)
    Controls(ParseHandle(a[1]));
  else if (c == "rows" && a.size() > 1)
    Rows(ParseHandle(a[1]));
  else if (c == "mode")
    Mode();
  else if (c == "procs")
    Procs();
  else if (c == "lang")
    Lang();
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end in "\n" alone, as the scripts that read them expect.
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--desktop") {
    HDESK desk = OpenDesktopW(Wide(args[1]).c_str(), 0, FALSE, GENERIC_ALL);
    if (!desk || !SetThreadDesktop(desk)) {
      std::fprintf(stderr, "win-query: cannot open desktop %s\n", args[1].c_str());
      return 1;
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() == 1 && args[0] == "serve") {
    char line[1024];
    while (std::fgets(line, sizeof line, stdin)) {
      std::vector<std::string> words = Split(line);
      if (!words.empty() && words[0] == "quit") break;
      if (!Run(words)) Out("error=unknown-command");
      Out(".");
      std::fflush(stdout);
    }
    return 0;
  }
  if (!Run(args)) {
    std::fprintf(stderr,
                 "usage: win-query main|windows [CLASS]|controls HWND|rows HWND|mode|lang|procs|serve\n");
    return 2;
  }
  return 0;
}
