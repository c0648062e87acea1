// The Wi-Fi client over the real wlanapi.dll, as far as Wine's Native Wi-Fi
// goes: it opens a handle and lists no interface, and its profile, connect,
// access-point and reason-text calls abort the process. So these tests show
// that the library loads and resolves, that a scan over no interface is clean,
// and that a join before any hotspot was found never reaches Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/messages.h"
#include "net/wlan.h"
#include "wlan_scripted_api.h"

namespace {

void IgnoreNotification(const WlanNotificationData*, void*) {}

TEST(WlanReal, ProcessWideClientOverWine) {
  CWlanClient* client = GetWlanClient();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(GetWlanClient(), client) << "one client per process";

  ASSERT_EQ(client->Open(), 0) << "Wine's WlanOpenHandle works";
  EXPECT_NE(client->handle, nullptr);
  const int registered = client->RegisterNotification(&IgnoreNotification);
  EXPECT_TRUE(registered == 0 || registered == 1);

  HotspotMap map;
  map["stale"] = HotspotInfo();
  EXPECT_EQ(client->ScanHotspots("PivraAP", &map), 0);
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(client->HasInterface());

  // Wine's WlanGetProfile aborts: reaching it would end this test process.
  HotspotInfo hotspot = {};
  std::memcpy(hotspot.ssid, "PivraAP-1", 9);
  EXPECT_EQ(client->ConnectHotspot(hotspot, "53197426", 8), static_cast<int>(WLAN_ERROR_INVALID_STATE));
}

TEST(WlanReal, AnsiConversionOfAnAsciiSsid) {
  wchar_t out[8] = {};
  ASSERT_EQ(GetRealWlanApi()->AnsiToWide("AB1", 3, out, 8), 3);
  EXPECT_STREQ(out, L"AB1");
  EXPECT_EQ(GetRealWlanApi()->AnsiToWide("ABCDEFGH", 8, out, 4), 0) << "no room is a failure";
}

// The notification callback runs on the service's thread while the window's
// thread may be inside a Native Wi-Fi call that waits for that thread (here:
// a plain wait that answers no message). The callback must post, so it
// returns at once, and the window finds the messages in its queue, in order.
struct Notifier {
  WlanNotificationFn callback;
  std::vector<WlanNotificationData> notifications;
};

DWORD WINAPI ServiceThread(void* arg) {
  Notifier* n = static_cast<Notifier*>(arg);
  for (const WlanNotificationData& data : n->notifications) {
    WlanNotificationData copy = data;  // the service's record lives only during the call
    n->callback(&copy, nullptr);
    std::memset(&copy, 0xCD, sizeof copy);
  }
  return 0;
}

TEST(WlanNotification, PostedToTheWindowNeverSent) {
  wlan_test::ScriptedWlanApi api;
  CWlanClient client(&api);
  ASSERT_EQ(client.Open(), 0);
  ASSERT_EQ(client.RegisterNotification(&WlanNotificationCallback), 0);
  ASSERT_EQ(api.registeredCallback, &WlanNotificationCallback);

  HWND window = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  WlanSetNotificationWindow(window);
  Notifier notifier;
  notifier.callback = api.registeredCallback;
  const uint32_t codes[][2] = {{0x8, 7}, {0x8, 8}, {0x8, 10}, {0x10, 10}, {0x8, 14}, {0x8, 7}};
  for (const auto& c : codes) {
    WlanNotificationData data = {};
    data.source = c[0];
    data.code = c[1];
    notifier.notifications.push_back(data);
  }
  HANDLE thread = CreateThread(nullptr, 0, ServiceThread, &notifier, 0, nullptr);
  ASSERT_TRUE(thread);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000)) << "the callback waited for the window";
  if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
    // A sending callback: let it finish before the window goes.
    MSG m;
    while (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  }
  CloseHandle(thread);

  const UINT want[] = {LQC_MSG_EVENT_DISPLAY_WIFI_SCAN_COMPLETE, LQC_MSG_EVENT_DISPLAY_WIFI_CONNECT_SUCCESS,
                       LQC_MSG_EVENT_DISPLAY_WIFI_INTERFACE_REMOVAL,
                       LQC_MSG_EVENT_DISPLAY_WIFI_SCAN_COMPLETE};
  std::vector<UINT> got;
  MSG msg;
  while (PeekMessageW(&msg, window, 0x500, 0x5FF, PM_REMOVE)) {
    got.push_back(msg.message);
    EXPECT_EQ(0u, msg.wParam);
    EXPECT_EQ(0, msg.lParam);
  }
  EXPECT_EQ(std::vector<UINT>(std::begin(want), std::end(want)), got);

  // Without a window nothing is posted anywhere.
  WlanSetNotificationWindow(nullptr);
  WlanNotificationData data = {};
  data.source = 0x8;
  data.code = 7;
  WlanNotificationCallback(&data, nullptr);
  WlanNotificationCallback(nullptr, nullptr);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0x500, 0x5FF, PM_REMOVE));
  DestroyWindow(window);
}

}  // namespace
