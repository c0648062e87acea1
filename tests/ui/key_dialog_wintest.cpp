// The Wi-Fi key dialog under Wine, over the scripted Wi-Fi interface of the
// Wi-Fi client's tests: a key typed through the input queue reaches
// ConnectWithKey (the profile written with it, then the connect), the field
// is emptied, and the key is nowhere in the log; an empty key closes the
// dialog without a join.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "res/resource.h"
#include "test_env.h"
#include "tests/net/wlan_scripted_api.h"
#include "ui/ap_password_dlg.h"
#include "ui/wnd/resources.h"
#include "ui_test_util.h"

namespace {

using namespace wlan_test;

const UINT WM_TEST_TYPE = WM_APP + 40;
const UINT_PTR kWatchdog = 77;
const INT_PTR kGaveUp = 1234;

class KeyDialog : public CAPInputPasswordDlg {
 public:
  using CAPInputPasswordDlg::CAPInputPasswordDlg;
  std::wstring typed;                      // typed into the field through the input queue, then Enter
  std::function<void(KeyDialog*)> before;  // runs before the typing
  std::vector<WPARAM> captionPresses;      // WM_NCLBUTTONDOWN seen, not passed on
  std::wstring prompt, fieldAtEnd;
  LONG editStyle = 0;
  COLORREF background = CLR_INVALID;

 protected:
  BOOL OnInitDialog() override {
    const BOOL result = CAPInputPasswordDlg::OnInitDialog();
    PostMessageW(hwnd(), WM_TEST_TYPE, 0, 0);
    // Should the typed Enter go astray, the test fails instead of waiting for ever.
    SetTimer(hwnd(), kWatchdog, 20000, nullptr);
    return result;
  }
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_NCLBUTTONDOWN) {
      captionPresses.push_back(wparam);
      return 0;
    }
    if (msg == WM_TIMER && wparam == kWatchdog) {
      EndDialog(kGaveUp);
      return 0;
    }
    if (msg != WM_TEST_TYPE) return CAPInputPasswordDlg::WndProc(msg, wparam, lparam);
    SetForegroundWindow(hwnd());
    ui_test::Pump(100);
    wchar_t text[128] = {};
    GetDlgItemTextW(hwnd(), IDC_AP_PROMPT, text, 128);
    prompt = text;
    editStyle = GetWindowLongW(Item(IDC_AP_KEY), GWL_STYLE);
    background = ui_test::ClientPixel(hwnd(), 2, 60);
    ui_test::Screenshot("key-dialog");
    if (before) before(this);
    std::vector<INPUT> keys;
    for (wchar_t c : typed) {
      INPUT in = {};
      in.type = INPUT_KEYBOARD;
      in.ki.wScan = c;
      in.ki.dwFlags = KEYEVENTF_UNICODE;
      keys.push_back(in);
      in.ki.dwFlags |= KEYEVENTF_KEYUP;
      keys.push_back(in);
    }
    for (DWORD flags : {0ul, static_cast<unsigned long>(KEYEVENTF_KEYUP)}) {
      INPUT in = {};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = VK_RETURN;
      in.ki.dwFlags = flags;
      keys.push_back(in);
    }
    SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
    return 0;
  }
  void DestroyWindow() override {
    wchar_t text[512] = {};
    GetDlgItemTextW(hwnd(), IDC_AP_KEY, text, 512);
    fieldAtEnd = text;
    CAPInputPasswordDlg::DestroyWindow();
  }
};

class KeyDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orv_test::BuildDir() + "/key-dialog-tmp";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    orv_test::SetEnv("TMP", dir_.c_str());
    orv_test::SetEnv("TEMP", nullptr);
    orv_test::SetEnv("LOG_LEVEL", "7");
    LogReset(LogLock());
    wnd::ResSetLanguage(wnd::kLangEnglishUk);

    api.interfaces = {Iface(7, {Net("PivraAP-1")})};
    api.bss["PivraAP-1"] = {Mac(0x5F)};
    ASSERT_EQ(client.Open(), 0);
    HotspotMap map;
    ASSERT_EQ(client.ScanHotspots("PivraAP", &map), 1);
    hotspot = map.begin()->second;
    api.calls.clear();
  }
  void TearDown() override { orv_test::SetEnv("LOG_LEVEL", nullptr); }

  std::string Log() const {
    std::vector<uint8_t> bytes;
    if (!orv_test::ReadFile(dir_ + "/Orvicast.log", &bytes)) return "";
    return std::string(bytes.begin(), bytes.end());
  }

  std::string dir_;
  ScriptedWlanApi api;
  CWlanClient client{&api};
  HotspotInfo hotspot = {};
};

TEST_F(KeyDialogTest, TypedKeyJoinsTheHotspot) {
  const std::string key = "Secret-Key_9z";
  api.secret = key;
  KeyDialog dialog(hotspot, &client, nullptr);
  dialog.typed = std::wstring(key.begin(), key.end());
  EXPECT_EQ(dialog.DoModal(), IDOK);

  // Shown with its prompt, the key as password characters, on white.
  EXPECT_EQ(dialog.prompt, L"Input password");
  EXPECT_NE(dialog.editStyle & ES_PASSWORD, 0);
  EXPECT_EQ(ui_test::Rgb(dialog.background), "255,255,255");

  // ConnectWithKey: the profile always written, with the typed key, then the connect.
  EXPECT_EQ(api.Count("GetProfile"), 0u);
  ASSERT_EQ(api.setProfileXml.size(), 1u);
  EXPECT_NE(api.setProfileXml[0].find(L"<keyMaterial>Secret-Key_9z</keyMaterial>"), std::wstring::npos);
  EXPECT_EQ(api.connects, 1);
  EXPECT_EQ(api.requestProfile, L"PivraAP-1");
  EXPECT_TRUE(api.secretsWipedAtConnect);

  EXPECT_EQ(dialog.fieldAtEnd, L"") << "the field is emptied";
  const std::string log = Log();
  EXPECT_NE(log.find("Execute wlan connect success"), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << "the key is never logged";
}

TEST_F(KeyDialogTest, EmptyKeyClosesWithoutJoining) {
  KeyDialog dialog(hotspot, &client, nullptr);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(api.calls.empty());
  EXPECT_EQ(api.connects, 0);
}

// A press anywhere on the client area becomes a press on the caption, which
// drags the dialog. (Without a window manager Wine's move loop waits for
// one, so the caption press itself is taken here and not passed on.)
TEST_F(KeyDialogTest, PressOnTheClientAreaPressesTheCaption) {
  KeyDialog dialog(hotspot, &client, nullptr);
  dialog.before = [&](KeyDialog* d) { ui_test::RealClick(d->hwnd(), 4, 60); };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  ASSERT_EQ(dialog.captionPresses.size(), 1u);
  EXPECT_EQ(dialog.captionPresses[0], static_cast<WPARAM>(HTCAPTION));
}

TEST_F(KeyDialogTest, SetApInfoChoosesTheHotspot) {
  HotspotInfo other = hotspot;
  std::memcpy(other.ssid, "PivraAP-2", 10);
  KeyDialog dialog(other, &client, nullptr);
  dialog.SetApInfo(hotspot);
  dialog.typed = L"12345678";
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(api.requestProfile, L"PivraAP-1");
}

}  // namespace
