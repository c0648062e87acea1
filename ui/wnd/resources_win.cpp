/*
 * Finds resources in a settable module and language and hands out their bytes, strings, dialog
 * templates and menus; it also converts between UTF-8 and UTF-16. The language and module are
 * process-wide atomics set by ResSetLanguage and ResSetModule, and with no module set the
 * executable's own is used. ResFind tries the chosen language, then kLangChinese, then whatever
 * language the resource is found in first. Strings fall back only from the chosen language to
 * kLangChinese.
 */
#include "ui/wnd/resources.h"

#include <atomic>

namespace wnd {
namespace {

std::atomic<LANGID> g_language{kLangEnglishUk};
std::atomic<HMODULE> g_module{nullptr};

struct FirstLanguage {
  LANGID found;
  bool any;
};

// Returning FALSE stops EnumResourceLanguagesW after its first callback, so found holds the first
// language it reports.
BOOL CALLBACK TakeFirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  auto* first = reinterpret_cast<FirstLanguage*>(param);
  first->found = language;
  first->any = true;
  return FALSE;  // the first is enough
}

}  // namespace

void ResSetLanguage(LANGID language) {
  g_language = language;
}
LANGID ResLanguage() {
  return g_language;
}

void ResSetModule(HMODULE module) {
  g_module = module;
}
HMODULE ResModule() {
  HMODULE module = g_module;
  return module ? module : GetModuleHandleW(nullptr);
}

HRSRC ResFindExact(const wchar_t* type, const wchar_t* name, LANGID language) {
  return FindResourceExW(ResModule(), type, name, language);
}

HRSRC ResFind(const wchar_t* type, const wchar_t* name) {
  if (HRSRC found = ResFindExact(type, name, ResLanguage())) return found;
  if (HRSRC found = ResFindExact(type, name, kLangChinese)) return found;
  // any stays false when the resource exists in no language, so nullptr is returned instead of a
  // lookup with language 0.
  FirstLanguage first = {0, false};
  EnumResourceLanguagesW(ResModule(), type, name, TakeFirstLanguage, reinterpret_cast<LONG_PTR>(&first));
  return first.any ? ResFindExact(type, name, first.found) : nullptr;
}

const void* ResData(HRSRC resource, DWORD* size) {
  // Clearing *size first means every failure leaves 0 rather than the caller's old value.
  if (size) *size = 0;
  if (!resource) return nullptr;
  HGLOBAL loaded = LoadResource(ResModule(), resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data && size) *size = SizeofResource(ResModule(), resource);
  return data;
}

bool ResStringIn(UINT id, LANGID language, std::wstring* text) {
  // A string table is stored in blocks of 16 counted UTF-16 strings; block
  // id / 16 + 1 holds string id at position id % 16.
  HRSRC block = ResFindExact(RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  DWORD size = 0;
  auto* data = static_cast<const WCHAR*>(ResData(block, &size));
  if (!data) return false;
  const WCHAR* end = data + size / sizeof(WCHAR);
  const WCHAR* p = data;
  for (UINT i = 0; i < id % 16; ++i) {
    if (p >= end) return false;
    // Each entry is a length word followed by that many characters; e.g. id 35 lives in block 3
    // and needs 3 entries skipped.
    p += 1 + *p;
  }
  if (p >= end || *p == 0 || p + 1 + *p > end) return false;  // a length 0 entry is no string
  if (text) text->assign(p + 1, *p);
  return true;
}

std::wstring ResString(UINT id) {
  std::wstring text;
  if (!ResStringIn(id, ResLanguage(), &text)) ResStringIn(id, kLangChinese, &text);
  return text;
}

const DLGTEMPLATE* ResDialog(UINT id) {
  return static_cast<const DLGTEMPLATE*>(ResData(ResFind(RT_DIALOG, MAKEINTRESOURCEW(id)), nullptr));
}

HMENU ResMenu(UINT id) {
  const void* data = ResData(ResFind(RT_MENU, MAKEINTRESOURCEW(id)), nullptr);
  return data ? LoadMenuIndirectW(data) : nullptr;
}

std::wstring Widen(const char* utf8) {
  if (!utf8 || !*utf8) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring text(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &text[0], n);
  // n counts the terminating null, so n - 1 drops it; e.g. "ab" gives n = 3 and a length of 2.
  text.resize(n - 1);
  return text;
}

std::string Narrow(const wchar_t* text) {
  if (!text || !*text) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

}  // namespace wnd
