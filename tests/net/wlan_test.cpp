// The Wi-Fi hotspot client through a scripted WlanApi: which networks count
// as projector hotspots, how duplicate listings merge, which interface wins,
// when a profile is written, the connect request, the log lines, and that the
// key is neither logged nor left in the client's areas.
#include "net/wlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/log.h"
#include "base/messages.h"
#include "test_env.h"
#include "test_paths.h"
#include "wlan_scripted_api.h"

namespace {

using namespace wlan_test;

// Counts bytes up to the first zero or WLAN_SSID_MAX, whichever comes first, so an SSID that fills
// the whole field with no terminator is still read in full: the 32-byte SSID of
// FullLengthSsidWithoutTerminator gives back all 32 bytes.
std::string SsidOf(const HotspotInfo& h) {
  size_t n = 0;
  while (n < WLAN_SSID_MAX && h.ssid[n]) ++n;
  return std::string(reinterpret_cast<const char*>(h.ssid), n);
}

// Keeps each code unit below 0x80 as one char and turns every other one into '?', which is enough
// to compare a wide profile name with an ASCII SSID.
std::string Narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

using orv_test::SetEnv;

// Each test logs into a folder of its own, with DEBUG lines written.
class WlanTest : public ::testing::Test {
 protected:
  // Gives every test a fresh folder named suite.test under the build directory and points TMP at
  // it, so the log that Log() reads from that folder holds only this test's lines; TEMP is unset
  // so it cannot take over.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = orv_test::BuildDir() + "/wlan-test-tmp/" + info->test_suite_name() + "." + info->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    SetEnv("TMP", dir_.c_str());
    SetEnv("TEMP", nullptr);
    // Level 7 lets the DEBUG lines through, and the join tests look for several of them.
    SetEnv("LOG_LEVEL", "7");
    // Reset after the variables are set, so the next log line is written under the new folder and
    // level.
    LogReset(LogLock());
  }
  // LOG_LEVEL is cleared so tests outside this fixture run at the default level; the error_code
  // overload keeps a failed removal from throwing out of TearDown.
  void TearDown() override {
    SetEnv("LOG_LEVEL", nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Gives an empty string when the file cannot be read, so Logged() is then false for every text.
  std::string Log() const {
    std::vector<uint8_t> bytes;
    if (!orv_test::ReadFile(dir_ + "/Orvicast.log", &bytes)) return "";
    return std::string(bytes.begin(), bytes.end());
  }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // The folder of the current test, also the value given to TMP.
  std::string dir_;
};

// A client that has scanned and found PivraAP-1 on interface 7.
struct JoinFixture {
  // Declared before client: members are built in declaration order, so the address client receives
  // refers to an already constructed api.
  ScriptedWlanApi api;
  CWlanClient client{&api};
  HotspotInfo hotspot = {};

  // Scripts one interface with id 7 that lists only ssid, with one access point whose text is
  // 0A:1B:2C:3D:4E:5F, and expects exactly one hotspot, which is kept as hotspot.
  explicit JoinFixture(const std::string& ssid = "PivraAP-1") {
    api.interfaces = {Iface(7, {Net(ssid)})};
    api.bss[ssid] = {Mac(0x5F)};
    client.Open();
    HotspotMap map;
    EXPECT_EQ(client.ScanHotspots("PivraAP", &map), 1);
    hotspot = map.begin()->second;
    // Cleared so each join test counts only the calls its own join makes, not those of Open and
    // the scan.
    api.calls.clear();
  }
};

// ---- The BSSID and SSID texts ----

TEST(WlanText, FormatMacTable) {
  struct Case {
    std::vector<uint8_t> bytes;
    int count;
    const char* want;
  };
  // Each byte becomes two upper-case digits with a colon between bytes; a count of zero or below
  // writes nothing at all, which the "untouched" sentinel shows.
  const Case cases[] = {
      {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, 6, "0A:1B:2C:3D:4E:5F"},
      {{0, 0, 0, 0, 0, 0}, 6, "00:00:00:00:00:00"},
      {{0xff, 0xfe, 0x80, 0x7f, 0x09, 0xa0}, 6, "FF:FE:80:7F:09:A0"},
      {{0xab}, 1, "AB"},
      {{0xab}, 0, "untouched"},
      {{0xab}, -3, "untouched"},
  };
  for (const Case& c : cases) {
    char out[32];
    // The sentinel is restored before every case, so a call that writes nothing leaves a text that
    // can be told apart.
    std::strcpy(out, "untouched");
    CWlanClient::FormatMac(out, c.bytes.data(), c.count);
    EXPECT_STREQ(out, c.want) << "count " << c.count;
  }
  // A null byte pointer must leave the output as it was, and a null output pointer must simply be
  // tolerated.
  char out[32] = "untouched";
  CWlanClient::FormatMac(out, nullptr, 6);
  EXPECT_STREQ(out, "untouched");
  CWlanClient::FormatMac(nullptr, cases[0].bytes.data(), 6);  // must not crash
}

TEST(WlanText, SsidToHexTable) {
  struct Case {
    const char* ssid;
    const char* want;
    int bytes;
  };
  // Bytes above 0x7F are read as unsigned (0xE4 gives "E4", not a sign-extended value), the XML
  // special characters come out as their plain byte values, and the return value is the byte
  // count: "PivraAP\x80\xFF" gives 9 bytes and 18 digits.
  const Case cases[] = {
      {"AB1", "414231", 3}, {"\xE4", "E4", 1},        {"PivraAP\x80\xFF", "5069767261415080FF", 9},
      {"", "", 0},          {"&<\"'", "263C2227", 4},
  };
  for (const Case& c : cases) {
    // Zeroed, so the empty SSID, which may write nothing, still compares equal to "".
    char out[WLAN_HEX_AREA] = {};
    EXPECT_EQ(CWlanClient::SsidToHex(c.ssid, out), c.bytes) << c.want;
    EXPECT_STREQ(out, c.want);
  }
  // 32 bytes, the longest SSID: 64 digits.
  char out[WLAN_HEX_AREA] = {};
  // 32 bytes of 0x5A give 64 digits, which WLAN_HEX_AREA must hold together with its terminator.
  EXPECT_EQ(CWlanClient::SsidToHex(std::string(32, '\x5A').c_str(), out), 32);
  std::string want;
  for (int i = 0; i < 32; ++i) want += "5A";
  EXPECT_EQ(out, want);
}

// ---- The scan ----

struct WantHotspot {
  // The map key expected, which is also the BSSID text of the entry.
  std::string key;
  std::string ssid;
  uint32_t flags;
  // Compared with the entry's securityAlgorithm.
  int32_t auth;
  int32_t connectable;
};

TEST_F(WlanTest, ScanTable) {
  // An SSID whose length says "Pivra" but whose buffer goes on with "AP":
  // only its own 5 bytes may be compared.
  WlanNetwork shortWithTail = Net("PivraAP-tail");
  shortWithTail.ssid.length = 5;
  // Windows never reports more than 32 bytes; a larger length is clamped.
  WlanNetwork overlong = Net("PivraAP-0123456789012345678901234");
  // The buffer holds 33 bytes; clamping to 32 drops the final '4', leaving "PivraAP-" and 24
  // digits.
  overlong.ssid.length = 40;

  struct Case {
    const char* name;
    std::vector<ScriptedInterface> interfaces;
    std::map<std::string, std::vector<WlanBss>> bss;
    int count;
    // Compared with guid.data1 of the chosen interface, which is the number given to Iface.
    uint32_t interfaceId;  // 0: none chosen
    std::vector<WantHotspot> want;
  };
  // Net's extra arguments are flags, auth and connectable, with 0, 7 and 1 as defaults. The prefix
  // must match at the start and with its case. For duplicates, the later listing replaces only the
  // flags, and only when its low bit is set: 3 replaces 2, but 2 leaves 1 in place. Networks
  // without any access point all share the zero key. Interface 1 is scripted with 1168 and yields
  // nothing, so interface 3 wins and interface 4 is never read.
  const Case cases[] = {
      {"prefix and its case",
       {Iface(1, {Net("PivraAP"), Net("PivraAP-22", 0, 4, 0), Net("pivraAP-3"), Net("PIVRAAP-4"),
                  Net("XPivraAP"), Net("Pivra"), shortWithTail, Net("")})},
       {{"PivraAP", {Mac(1)}},
        {"PivraAP-22", {Mac(2)}},
        {"pivraAP-3", {Mac(3)}},
        {"PIVRAAP-4", {Mac(4)}},
        {"Pivra", {Mac(5)}}},
       2,
       1,
       {{"0A:1B:2C:3D:4E:01", "PivraAP", 0, 7, 1}, {"0A:1B:2C:3D:4E:02", "PivraAP-22", 0, 4, 0}}},
      {"duplicate listing: a later connected one gives its flags, nothing else",
       {Iface(1, {Net("PivraAP-1", 2, 7, 1), Net("PivraAP-1", 3, 4, 0)})},
       {{"PivraAP-1", {Mac(9)}}},
       1,
       1,
       {{"0A:1B:2C:3D:4E:09", "PivraAP-1", 3, 7, 1}}},
      {"duplicate listing: a later unconnected one changes nothing",
       {Iface(1, {Net("PivraAP-1", 1, 7, 1), Net("PivraAP-1", 2, 4, 0)})},
       {{"PivraAP-1", {Mac(9)}}},
       1,
       1,
       {{"0A:1B:2C:3D:4E:09", "PivraAP-1", 1, 7, 1}}},
      {"no access-point list: zero key, two such networks collapse",
       {Iface(1, {Net("PivraAP-a", 0, 7, 1), Net("PivraAP-b", 1, 7, 1), Net("PivraAP-c")})},
       {{"PivraAP-c", {}}},  // a list with no entry counts as none
       1,
       1,
       {{"00:00:00:00:00:00", "PivraAP-a", 1, 7, 1}}},
      {"first access point of the list is the key",
       {Iface(1, {Net("PivraAP-1")})},
       {{"PivraAP-1", {Mac(0xA0), Mac(0x01)}}},
       1,
       1,
       {{"0A:1B:2C:3D:4E:A0", "PivraAP-1", 0, 7, 1}}},
      {"an over-long SSID length is clamped to 32 bytes",
       {Iface(1, {overlong})},
       {},
       1,
       1,
       {{"00:00:00:00:00:00", "PivraAP-012345678901234567890123", 0, 7, 1}}},
      {"first interface with hotspots wins",
       {Iface(1, {Net("PivraAP-x")}, 1168), Iface(2, {Net("Home")}), Iface(3, {Net("PivraAP-3")}),
        Iface(4, {Net("PivraAP-4")})},
       {{"PivraAP-3", {Mac(3)}}, {"PivraAP-4", {Mac(4)}}},
       1,
       3,
       {{"0A:1B:2C:3D:4E:03", "PivraAP-3", 0, 7, 1}}},
      {"no Wi-Fi interface", {}, {}, 0, 0, {}},
      {"no projector in range", {Iface(1, {Net("Home"), Net("Office")})}, {}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWlanApi api;
    api.interfaces = c.interfaces;
    api.bss = c.bss;
    CWlanClient client(&api);
    ASSERT_EQ(client.Open(), 0);
    EXPECT_EQ(api.openVersion, 2u);
    HotspotMap map;
    // The stale entry must be gone afterwards, because the map's size has to equal the expected
    // count: the scan empties the map before filling it.
    map["stale"] = HotspotInfo();
    EXPECT_EQ(client.ScanHotspots("PivraAP", &map), c.count);
    ASSERT_EQ(map.size(), c.want.size());
    // std::map iterates in key order, so each want list is written sorted by BSSID text.
    auto it = map.begin();
    for (const WantHotspot& w : c.want) {
      EXPECT_EQ(it->first, w.key);
      // 17 characters and a terminator fit in 20.
      char key[20];
      CWlanClient::FormatMac(key, it->second.bssid, 6);
      EXPECT_EQ(it->first, key) << "the key is the BSSID text";
      EXPECT_EQ(SsidOf(it->second), w.ssid);
      EXPECT_EQ(it->second.flags, w.flags);
      EXPECT_EQ(it->second.securityAlgorithm, w.auth);
      EXPECT_EQ(it->second.connectable, w.connectable);
      ++it;
    }
    EXPECT_EQ(client.HasInterface(), c.interfaceId != 0);
    if (c.interfaceId) {
      EXPECT_EQ(client.interfaceInfo->guid.data1, c.interfaceId);
    }
    for (uint32_t f : api.networkListFlags) EXPECT_EQ(f, 2u) << "hidden manual profiles included";
    // Networks not matching the prefix cost no access-point query; interfaces
    // after the winner are not read.
    for (const std::string& call : api.calls) {
      // rfind at position 0 tests for a prefix; 18 is the length of "GetNetworkBssList:", so the
      // SSID is compared from just past the colon.
      if (call.rfind("GetNetworkBssList:", 0) == 0) {
        EXPECT_EQ(call.compare(18, 7, "PivraAP"), 0) << call;
      }
    }
    // Only the winner case has an interface 4, so for every other case this count is trivially
    // zero.
    EXPECT_EQ(api.Count("GetAvailableNetworkList:4"), 0u);
    client.Close();
  }
}

TEST_F(WlanTest, ScanFailuresAndTheKeptInterface) {
  ScriptedWlanApi api;
  CWlanClient client(&api);
  HotspotMap map;
  map["stale"] = HotspotInfo();

  // Without an open handle the map is left alone and Windows is not asked.
  EXPECT_EQ(client.ScanHotspots("PivraAP", &map), 0);
  // The stale entry remains: without a handle the scan returns before touching the map.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(api.calls.empty());
  EXPECT_TRUE(Logged("WARNING USER No network available on wlan"));

  ASSERT_EQ(client.Open(), 0);
  // Makes the interface enumeration fail; the code is expected in the log as it is given.
  api.enumResult = 1062;
  EXPECT_EQ(client.ScanHotspots("PivraAP", &map), 0);
  EXPECT_TRUE(map.empty()) << "a failed scan still empties the map";
  EXPECT_TRUE(Logged("ERROR USER Enumerating wlan interfaces failed: 1062"));

  // A scan that finds hotspots picks the interface; a later one that finds
  // none keeps it.
  api.enumResult = 0;
  api.interfaces = {Iface(5, {Net("PivraAP-1")})};
  EXPECT_EQ(client.ScanHotspots("PivraAP", &map), 1);
  api.interfaces = {Iface(6, {Net("Home")})};
  EXPECT_EQ(client.ScanHotspots("PivraAP", &map), 0);
  EXPECT_TRUE(map.empty());
  ASSERT_TRUE(client.HasInterface());
  // The choice from the earlier successful scan stays, even though the interfaces now listed no
  // longer include id 5.
  EXPECT_EQ(client.interfaceInfo->guid.data1, 5u);
}

// ---- Open and notifications ----

void IgnoreNotification(const WlanNotificationData*, void*) {}

// The window acts on three auto-configuration notifications; every other
// notification (other sources, other codes) gives nothing.
TEST(WlanNotificationMessage, Table) {
  // message 0 means no window message is expected; only source 0x8 with codes 7, 10 and 14 map to
  // one.
  struct Case {
    uint32_t source, code, message;
  } cases[] = {
      {0x8, 7, LQC_MSG_EVENT_DISPLAY_WIFI_SCAN_COMPLETE},
      {0x8, 10, LQC_MSG_EVENT_DISPLAY_WIFI_CONNECT_SUCCESS},
      {0x8, 14, LQC_MSG_EVENT_DISPLAY_WIFI_INTERFACE_REMOVAL},
      {0x8, 8, 0},    // scan fail
      {0x8, 11, 0},   // connection attempt fail
      {0x8, 13, 0},   // interface arrival
      {0x8, 21, 0},   // disconnected
      {0x10, 7, 0},   // the same codes from the MSM source
      {0x10, 10, 0},  //
      {0x4, 14, 0},   // from the 802.1X source
      {0x0, 7, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.message, WlanNotificationMessage(c.source, c.code)) << c.source << "/" << c.code;
}

// A failed registration returns 1 whatever code Windows gave, and that code appears only in the
// log; a success returns 0 and logs nothing.
TEST_F(WlanTest, RegisterNotification) {
  ScriptedWlanApi api;
  CWlanClient client(&api);
  ASSERT_EQ(client.Open(), 0);
  EXPECT_EQ(client.RegisterNotification(&IgnoreNotification), 0);
  // The callback is registered for every source with duplicates kept and no context pointer.
  EXPECT_EQ(api.registerMask, 0xFFFFu) << "every source";
  EXPECT_FALSE(api.registerIgnoreDuplicate);
  EXPECT_EQ(api.registeredCallback, &IgnoreNotification);
  EXPECT_EQ(api.registerContext, nullptr);
  EXPECT_FALSE(Logged("Register wlan notification failed"));

  api.registerResult = 5;
  EXPECT_EQ(client.RegisterNotification(&IgnoreNotification), 1);
  EXPECT_TRUE(Logged("ERROR USER Register wlan notification failed: 5"));

  // A second api whose open fails: Open passes that code back unchanged and leaves the handle
  // null.
  ScriptedWlanApi refused;
  refused.openResult = 1062;
  CWlanClient closed(&refused);
  EXPECT_EQ(closed.Open(), 1062);
  EXPECT_EQ(closed.handle, nullptr);
}

// ---- Joins ----

TEST_F(WlanTest, ConnectWithoutInterfaceCallsNothing) {
  // Only "Home" is listed, so the scan picks no interface, and each join below must then fail with
  // WLAN_ERROR_INVALID_STATE before asking Windows anything.
  ScriptedWlanApi api;
  api.interfaces = {Iface(1, {Net("Home")})};
  CWlanClient client(&api);
  ASSERT_EQ(client.Open(), 0);
  HotspotMap map;
  client.ScanHotspots("PivraAP", &map);
  api.calls.clear();
  HotspotInfo h = {};
  // Filled by hand, since no scan result exists to copy from.
  std::memcpy(h.ssid, "PivraAP-1", 9);
  EXPECT_EQ(client.ConnectHotspot(h, "53197426", 8), static_cast<int>(WLAN_ERROR_INVALID_STATE));
  EXPECT_EQ(client.ConnectWithKey(h, "53197426", 8), static_cast<int>(WLAN_ERROR_INVALID_STATE));
  EXPECT_EQ(client.ConnectWithoutKey(h), static_cast<int>(WLAN_ERROR_INVALID_STATE));
  EXPECT_TRUE(api.calls.empty());

  client.Close();  // after Close the record is gone: still nothing is called
  EXPECT_EQ(client.ConnectHotspot(h, "53197426", 8), static_cast<int>(WLAN_ERROR_INVALID_STATE));
  EXPECT_TRUE(api.calls.empty());
}

// ConnectHotspot first asks for a stored profile named after the SSID; when one exists it neither
// writes a profile nor looks up a reason text, and it connects once.
TEST_F(WlanTest, ExistingProfileSkipsTheWrite) {
  JoinFixture f;
  f.api.profiles.insert(L"PivraAP-1");
  EXPECT_EQ(f.client.ConnectHotspot(f.hotspot, "53197426", 8), 0);
  EXPECT_EQ(f.api.getProfileName, L"PivraAP-1");
  EXPECT_EQ(f.api.Count("SetProfile"), 0u);
  EXPECT_EQ(f.api.Count("ReasonCodeToString"), 0u);
  EXPECT_EQ(f.api.connects, 1);
}

TEST_F(WlanTest, ConnectRequestParameters) {
  // Each entry point, with and without a stored profile: what reaches Windows.
  struct Case {
    const char* name;
    // Only ConnectHotspot looks for a stored profile; the other two always write one, overwriting
    // any stored profile of the same name.
    int entry;  // 0 ConnectHotspot, 1 ConnectWithKey, 2 ConnectWithoutKey
    bool stored;
    bool getProfile;
    bool writes;
    // A keyless profile has neither the hex SSID element nor a keyMaterial element.
    bool keyless;
  };
  const Case cases[] = {
      {"hotspot, no profile", 0, false, true, true, false},
      {"hotspot, stored profile", 0, true, true, false, false},
      {"with key, stored profile replaced", 1, true, false, true, false},
      {"without key", 2, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JoinFixture f;
    if (c.stored) f.api.profiles.insert(L"PivraAP-1");
    int result = -1;
    if (c.entry == 0) result = f.client.ConnectHotspot(f.hotspot, "53197426", 8);
    if (c.entry == 1) result = f.client.ConnectWithKey(f.hotspot, "53197426", 8);
    if (c.entry == 2) result = f.client.ConnectWithoutKey(f.hotspot);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(f.api.Count("GetProfile"), c.getProfile ? 1u : 0u);
    ASSERT_EQ(f.api.setProfileXml.size(), c.writes ? 1u : 0u);
    if (c.writes) {
      // Interface 7 is the one the fixture's scan chose.
      EXPECT_EQ(f.api.setProfileGuid.data1, 7u);
      EXPECT_EQ(f.api.setProfileFlags, 0u) << "all-user profile";
      EXPECT_TRUE(f.api.setProfileOverwrite);
      const std::wstring& xml = f.api.setProfileXml[0];
      EXPECT_EQ(xml.find(L"<hex>") == std::wstring::npos, c.keyless);
      EXPECT_EQ(xml.find(L"<keyMaterial>53197426</keyMaterial>") == std::wstring::npos, c.keyless);
    }
    ASSERT_EQ(f.api.connects, 1);
    EXPECT_EQ(f.api.connectGuid.data1, 7u);
    // Every join connects by profile name, with no SSID or BSSID list in the request, whichever
    // entry point wrote or found the profile.
    EXPECT_EQ(f.api.request.connectionMode, 0u) << "use a profile";
    EXPECT_EQ(f.api.requestProfile, L"PivraAP-1");
    EXPECT_EQ(f.api.request.ssid, nullptr);
    EXPECT_EQ(f.api.request.desiredBssidList, nullptr);
    EXPECT_EQ(f.api.request.bssType, 1u) << "infrastructure";
    EXPECT_EQ(f.api.request.flags, 1u) << "hidden-network flag";
    EXPECT_TRUE(Logged("DEBUG USER Network PivraAP-1 is connectable"));
    EXPECT_TRUE(Logged("DEBUG USER Execute wlan connect success"));
  }
}

TEST_F(WlanTest, MissingProfileLogsTheReasonThenWrites) {
  JoinFixture f;
  // The failed profile lookup's reason text is logged, and the profile is then written as in any
  // other first join.
  f.api.reasonTexts[WLAN_ERROR_NOT_FOUND] = L"profile not found";
  EXPECT_EQ(f.client.ConnectHotspot(f.hotspot, "53197426", 8), 0);
  EXPECT_TRUE(Logged("DEBUG USER Wlan connection reason is: profile not found"));
  EXPECT_EQ(f.api.setProfileXml.size(), 1u);

  // A code Windows has no text for is logged as a number.
  EXPECT_GT(f.client.LogReason(229377), 0);
  EXPECT_TRUE(Logged("DEBUG USER Wlan connection reason code is: 229377"));
}

TEST_F(WlanTest, RefusedProfileIsReturnedAndNothingConnects) {
  JoinFixture f;
  f.api.setProfileResult = 1206;  // ERROR_BAD_PROFILE
  // Both writing entry points return the write's failure code and stop there, so the connect count
  // stays at zero.
  EXPECT_EQ(f.client.ConnectHotspot(f.hotspot, "53197426", 8), 1206);
  EXPECT_EQ(f.client.ConnectWithKey(f.hotspot, "53197426", 8), 1206);
  EXPECT_EQ(f.api.connects, 0);
  EXPECT_TRUE(Logged("ERROR USER Wlan set profile failed: 1206"));
}

TEST_F(WlanTest, RefusedConnectIsNotReported) {
  JoinFixture f;
  // With the hotspot marked not connectable and the connect call failing, the join still returns 0
  // and calls connect once, yet writes neither DEBUG line.
  f.hotspot.connectable = 0;
  f.api.connectResult = 87;
  EXPECT_EQ(f.client.ConnectHotspot(f.hotspot, "53197426", 8), 0);
  EXPECT_EQ(f.api.connects, 1);
  EXPECT_FALSE(Logged("is connectable"));
  EXPECT_FALSE(Logged("Execute wlan connect success"));
}

TEST_F(WlanTest, KeyLengthOutsideTheAreaIsRefused) {
  JoinFixture f;
  const std::string longKey(300, 'k');
  // One length below zero and one past WLAN_KEY_AREA, each refused with
  // WLAN_ERROR_INVALID_PARAMETER before any call is made.
  for (int length : {-1, WLAN_KEY_AREA + 1}) {
    EXPECT_EQ(f.client.ConnectWithKey(f.hotspot, longKey.c_str(), length),
              static_cast<int>(WLAN_ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(f.client.ConnectWithKey(f.hotspot, nullptr, 8), static_cast<int>(WLAN_ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(f.api.calls.empty());
  // Exactly the first keyLength characters are the key: the record's key has
  // no terminator.
  const char record[8] = {'5', '3', '1', '9', '7', '4', '2', '6'};
  // The 8 key characters are followed by "XYZ" and a terminator; only the first 8 may reach
  // keyMaterial.
  char area[12];
  std::memcpy(area, record, 8);
  std::memcpy(area + 8, "XYZ", 4);
  EXPECT_EQ(f.client.ConnectWithKey(f.hotspot, area, 8), 0);
  EXPECT_NE(f.api.setProfileXml.back().find(L"<keyMaterial>53197426</keyMaterial>"), std::wstring::npos);
}

TEST_F(WlanTest, FullLengthSsidWithoutTerminator) {
  // Fills the SSID field with no terminator, so the profile name, the log line and the hex text
  // must each take all 32 bytes.
  const std::string ssid = "PivraAP-ABCDEFGHIJKLMNOPQRSTUVWX";  // 32 bytes
  ASSERT_EQ(ssid.size(), 32u);
  JoinFixture f(ssid);
  EXPECT_EQ(f.client.ConnectHotspot(f.hotspot, "53197426", 8), 0);
  EXPECT_EQ(Narrow(f.api.requestProfile), ssid);
  EXPECT_TRUE(Logged("Network " + ssid + " is connectable\n") ||
              Logged("Network " + ssid + " is connectable\r\n"));
  // "5069767261" is the hex of "Pivra", as in the SsidToHex table.
  EXPECT_NE(f.api.setProfileXml[0].find(L"<hex>5069767261"), std::wstring::npos);
}

TEST_F(WlanTest, KeyIsNeitherLoggedNorLeftBehind) {
  // Holds all four of the XML special characters among & < > ' " except '>', each of which must
  // become an entity in the profile text.
  const std::string key = "s3cr&t<Key'\"x";
  for (int entry = 0; entry < 2; ++entry) {
    JoinFixture f;
    // Handing the key to the scripted api lets it check, at the connect call, that its copies were
    // wiped.
    f.api.secret = key;
    const int result = entry == 0 ? f.client.ConnectHotspot(f.hotspot, key.c_str(), 13)
                                  : f.client.ConnectWithKey(f.hotspot, key.c_str(), 13);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(f.api.setProfileXml.size(), 1u);
    EXPECT_NE(f.api.setProfileXml[0].find(L"s3cr&amp;t&lt;Key&apos;&quot;x"), std::wstring::npos);
    ASSERT_NE(f.api.keyArea, nullptr) << "the key went through a conversion";
    EXPECT_TRUE(f.api.secretsWipedAtConnect)
        << "the key's wide copy and the document must be wiped once the profile is written";
  }
  // The log is read once, after both joins: neither one may have written any part of the key.
  const std::string log = Log();
  EXPECT_NE(log.find("Execute wlan connect success"), std::string::npos);
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
  EXPECT_EQ(log.find("Key"), std::string::npos);
}

// ---- Waiting for a connection ----

TEST(WlanWait, PollsWithAHandleOfItsOwnAndClosesEach) {
  struct Case {
    const char* name;
    // One list of interface states for each poll; the wait ends at the first poll that lists state
    // 1.
    std::vector<std::vector<uint32_t>> states;
    uint32_t openResult;
    uint32_t enumResult;
    int opened;
    int sleeps;
  };
  // Three polls give three handles and three sleeps; a failed open counts no handle and ends after
  // one sleep, and a failed enumeration opens one handle and still closes it.
  const Case cases[] = {
      {"connected on the third poll", {{4}, {4, 6}, {4, 1}}, 0, 0, 3, 3},
      {"connected at once", {{1}}, 0, 0, 1, 1},
      {"open fails", {{4}}, 1062, 0, 0, 1},
      {"enumeration fails", {{4}}, 0, 1062, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWlanApi api;
    api.pollStates = c.states;
    api.openResult = c.openResult;
    api.enumResult = c.enumResult;
    WaitForWlanConnection(&api);
    EXPECT_EQ(api.opened, c.opened);
    EXPECT_EQ(api.closed, api.opened) << "every handle is closed";
    EXPECT_EQ(api.sleeps, c.sleeps);
    // The first call recorded is a 500 ms sleep, so the wait sleeps before it opens its first
    // handle.
    EXPECT_EQ(api.calls.front(), "Sleep:500");
  }
}

}  // namespace
