// The Wi-Fi client over the real wlanapi.dll, as far as Wine's Native Wi-Fi
// goes: it opens a handle and lists no interface, and its profile, connect,
// access-point and reason-text calls abort the process. So these tests show
// that the library loads and resolves, that a scan over no interface is clean,
// and that a join before any hotspot was found never reaches Windows.
#include <gtest/gtest.h>

#include <cstring>

#include "net/wlan.h"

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

}  // namespace
