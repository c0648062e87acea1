// The program's resources in the user-interface language.
//
// The language is decided once at start (UiLanguageFor, ui/app/shell_rules.h)
// and set here with ResSetLanguage; from then on every string, dialog
// template, menu and picture is looked up with that explicit language
// (FindResourceEx), never through the thread's UI language: Wine ignores
// SetThreadUILanguage, and Windows does not honour it in every loader.
// Resources that exist only in Simplified Chinese (templates 102 and 155)
// are found through the fall-back to 0x0804, then to any language.
//
// Windows only. ResSetLanguage is called before any window exists; the rest
// may be called from any thread.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace wnd {

enum : LANGID {
  kLangChinese = 0x0804,    // Chinese (PRC), the templates' own language
  kLangEnglishUk = 0x0809,  // English (United Kingdom)
};

void ResSetLanguage(LANGID language);
LANGID ResLanguage();  // kLangEnglishUk until set

// The module whose resources are used: the program itself unless a test
// points it elsewhere.
void ResSetModule(HMODULE module);
HMODULE ResModule();

// A resource of the language, else of 0x0804, else of any language (the
// first the module lists). Null when there is none.
HRSRC ResFind(const wchar_t* type, const wchar_t* name);
HRSRC ResFindExact(const wchar_t* type, const wchar_t* name, LANGID language);  // no fall-back
// The bytes of a resource found by ResFind; they live as long as the module.
const void* ResData(HRSRC resource, DWORD* size);

// String id of the language's table, else of the Chinese one; empty when
// missing.
std::wstring ResString(UINT id);
// String id of that table only: false when it has none (text may be null).
bool ResStringIn(UINT id, LANGID language, std::wstring* text);

// The dialog template id, ready for CreateDialogIndirectParam; null when missing.
const DLGTEMPLATE* ResDialog(UINT id);

// A menu loaded from template id; the caller destroys it. Null when missing.
HMENU ResMenu(UINT id);

// Utility for the formatting every caller needs: UTF-8 <-> UTF-16.
std::wstring Widen(const char* utf8);
std::string Narrow(const wchar_t* text);

}  // namespace wnd
#endif
