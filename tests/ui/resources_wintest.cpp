// The program's compiled resources: both string tables hold every id the
// program uses, templates sit in the languages they must, the pictures are
// there, and the version resource names the client's version text.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "res/resource.h"
#include "ui/app/shell_rules.h"
#include "ui/wnd/resources.h"

namespace {

// Every string id the program loads; each must exist in both the Chinese and the UK English table,
// looked up by exact language rather than through the current language's fall-back.
const UINT kStrings[] = {
    IDS_CONNECT,
    IDS_DISCONNECT,
    IDS_SHOW_MAIN_WINDOW,
    IDS_EXIT,
    IDS_DISCOVERY_FAILED,
    IDS_ERROR,
    IDS_BROADCAST_FAILED,
    IDS_CONNECTION_TIMEOUT,
    IDS_CONNECTION_FAILED,
    IDS_INIT_PROJECTION_FAILED,
    IDS_INIT_CODEC_FAILED,
    IDS_ALLOC_INPUT_FAILED,
    IDS_ALLOC_OUTPUT_FAILED,
    IDS_NETWORK_TIMEOUT,
    IDS_TITLE,
    IDS_HOTSPOT_FAILED,
    IDS_CONNECTION_GRABBED,
    IDS_REPLY_ERROR,
    IDS_PROMPT,
    IDS_NO_PROJECTOR,
    IDS_SWITCH_AFTER_SYNC,
    IDS_INPUT_PASSWORD,
    IDS_NORMAL_MODE,
    IDS_FLUENT_MODE,
    IDS_HELP,
    IDS_ABOUT,
    IDS_HELP_TEXT,
    IDS_CANCEL,
    IDS_ABOUT_BUILD,
    IDS_CLIENT_VERSION,
    IDS_INVALID_MAGIC,
    IDS_VERSION_MISMATCH,
    IDS_SEARCHING,
    IDS_DEVICE_LIST,
    IDS_TIP_HELP,
    IDS_TIP_ABOUT,
    IDS_TIP_MINIMIZE,
    IDS_TIP_CLOSE,
    IDS_SCREEN_LOCK,
    IDS_LATENCY,
    IDS_CONGESTION,
};

TEST(Resources, BothStringTablesHoldEveryString) {
  int differing = 0;
  for (UINT id : kStrings) {
    std::wstring chinese, english;
    // Both lookups run even when the first fails, so one pass reports every id missing from either
    // table.
    EXPECT_TRUE(wnd::ResStringIn(id, wnd::kLangChinese, &chinese)) << "Chinese table lacks " << id;
    EXPECT_TRUE(wnd::ResStringIn(id, wnd::kLangEnglishUk, &english)) << "English table lacks " << id;
    // Counts ids whose two texts differ; with 41 ids the check below lets at most one pair agree.
    if (chinese != english) ++differing;
  }
  // Only the window title's English and Chinese texts could ever agree by
  // accident; a table copied over the other would make nearly all agree.
  EXPECT_GE(differing, static_cast<int>(sizeof(kStrings) / sizeof(kStrings[0])) - 1);
}

// Pins a few texts character for character: the English searching text ends in a single ellipsis
// character and the mismatch text uses a typographic apostrophe, while the Chinese searching text
// ends in three ASCII dots; the Chinese latency text keeps its %d for formatting.
TEST(Resources, TextsAsTheyStand) {
  struct Case {
    UINT id;
    LANGID language;
    const wchar_t* text;
  } cases[] = {
      {IDS_SEARCHING, wnd::kLangEnglishUk, L"Scanning devices, please wait\u2026"},
      {IDS_SEARCHING, wnd::kLangChinese, L"请稍等，正在搜索设备..."},
      {IDS_VERSION_MISMATCH, wnd::kLangEnglishUk,
       L"Orvicast version doesn\u2019t match the projector version. You may not be able to use it"},
      {IDS_CLIENT_VERSION, wnd::kLangChinese, L"客戶端版本("},
      {IDS_LATENCY, wnd::kLangChinese, L"网络延迟： %d ms"},
      {IDS_ABOUT_BUILD, wnd::kLangChinese, L"PivraPCOrvicast ( build: "},
      {IDS_TITLE, wnd::kLangEnglishUk, L"Orvicast"},
  };
  for (const Case& c : cases) {
    std::wstring text;
    // ASSERT ends the test at the first missing string instead of going on to compare an empty
    // text.
    ASSERT_TRUE(wnd::ResStringIn(c.id, c.language, &text)) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
}

// Each template is checked in both languages by exact lookup, then loaded through ResDialog with
// UK English selected; the main and password dialogs exist only in Chinese, so their load depends
// on the fall-back.
TEST(Resources, TemplatesAndPictures) {
  struct Template {
    UINT id;
    bool chinese, english;
  } templates[] = {
      {IDD_ABOUTBOX, true, true}, {IDD_LUMARCCLIENT_DIALOG, true, false}, {IDD_AP_PASSWORD, true, false}};
  for (const Template& t : templates) {
    EXPECT_EQ(wnd::ResFindExact(RT_DIALOG, MAKEINTRESOURCEW(t.id), wnd::kLangChinese) != nullptr, t.chinese)
        << t.id;
    EXPECT_EQ(wnd::ResFindExact(RT_DIALOG, MAKEINTRESOURCEW(t.id), wnd::kLangEnglishUk) != nullptr, t.english)
        << t.id;
    // Selected inside the loop, so every template's ResDialog runs with UK English as the current
    // language.
    wnd::ResSetLanguage(wnd::kLangEnglishUk);
    EXPECT_NE(wnd::ResDialog(t.id), nullptr) << t.id;  // found through the fall-back
  }
  struct Picture {
    const wchar_t* type;
    UINT id;
    const char* magic;
  } pictures[] = {
      {L"PNG", IDP_LOGO, "\x89PNG"},      {L"PNG", IDP_ABOUT, "\x89PNG"},
      {L"PNG", IDP_CLOSE, "\x89PNG"},     {L"PNG", IDP_HELP, "\x89PNG"},
      {L"PNG", IDP_MINIMIZE, "\x89PNG"},  {L"GIF", IDG_SEARCHING, "GIF89a"},
      {L"GIF", IDG_CONNECTING, "GIF89a"},
  };
  // Each picture is found by type name and id and identified by its leading file signature,
  // \x89PNG for PNG and GIF89a for GIF, so data stored under the wrong type fails.
  for (const Picture& p : pictures) {
    DWORD size = 0;
    auto* data = static_cast<const char*>(wnd::ResData(wnd::ResFind(p.type, MAKEINTRESOURCEW(p.id)), &size));
    ASSERT_NE(data, nullptr) << p.id;
    // The size check comes before reading the prefix, so a resource shorter than the signature is
    // not read past its end.
    ASSERT_GE(size, strlen(p.magic));
    EXPECT_EQ(std::string(data, strlen(p.magic)), p.magic) << p.id;
  }
  for (UINT id : {IDB_ROW_HOTSPOT, IDB_ROW_LAN, IDB_STATUS_CONNECTED, IDB_STATUS_IDLE}) {
    // LR_CREATEDIBSECTION keeps the stored colour format, so bmBitsPixel reports the resource's
    // own depth rather than the display's.
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(bitmap, nullptr) << id;
    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    EXPECT_EQ(info.bmBitsPixel, 24) << id;
    // Only the two list-row pictures have a fixed size checked: 34 by 50 pixels.
    if (id == IDB_ROW_HOTSPOT || id == IDB_ROW_LAN) {
      EXPECT_EQ(info.bmWidth, 34);
      EXPECT_EQ(info.bmHeight, 50);
    }
    DeleteObject(bitmap);
  }
  for (UINT id : {IDR_MAINFRAME, IDI_TRAY}) {
    for (int size : {16, 32, 48}) {
      HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                                 size, size, LR_DEFAULTCOLOR));
      ASSERT_NE(icon, nullptr) << id << " " << size;
      ICONINFO info = {};
      // GetIconInfo hands back colour and mask bitmaps the caller owns, which is why both are
      // deleted before DestroyIcon.
      ASSERT_TRUE(GetIconInfo(icon, &info));
      BITMAP colour = {};
      GetObjectW(info.hbmColor, sizeof(colour), &colour);
      EXPECT_EQ(colour.bmWidth, size) << id;  // drawn at that size, not scaled from another
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      DestroyIcon(icon);
    }
  }
}

TEST(Resources, VersionNamesTheClientVersion) {
  wchar_t path[MAX_PATH];
  // GetModuleFileNameW with a null module names the running executable, whose own version resource
  // is the one tested.
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  // A std::string serves as the byte buffer GetFileVersionInfoW fills; VerQueryValueW returns
  // pointers into it, so it must outlive every value read.
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, &block[0]));
  // The UK English block (0809, code page 04b0) must give the text as ProductVersion and the
  // Chinese block (0804) as FileVersion; both must equal ClientVersionText exactly.
  for (const wchar_t* key :
       {L"\\StringFileInfo\\080904b0\\ProductVersion", L"\\StringFileInfo\\080404b0\\FileVersion"}) {
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(&block[0], key, reinterpret_cast<void**>(&value), &length)) << key;
    EXPECT_EQ(wnd::Narrow(value), ClientVersionText());
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(&block[0], L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020002u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
}

TEST(Resources, ManifestAsksForAdministratorAndDpiAwareWithoutOsList) {
  DWORD size = 0;
  // The manifest is looked up under id 1 and taken by its returned size, since resource data need
  // not end in a zero.
  auto* data = static_cast<const char*>(wnd::ResData(wnd::ResFind(RT_MANIFEST, MAKEINTRESOURCEW(1)), &size));
  ASSERT_NE(data, nullptr);
  std::string manifest(data, size);
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
  // Matches the element's closing text, so a dpiAware set to false does not pass.
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
  EXPECT_EQ(manifest.find("supportedOS"), std::string::npos)
      << "a supported-OS list would change the version reported";
}

}  // namespace
