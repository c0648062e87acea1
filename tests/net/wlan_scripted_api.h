// A scripted stand-in for Windows' Native Wi-Fi service: it plays back
// interfaces, network lists, access points and stored profiles, and records
// what the client asked of it. Shared by the Wi-Fi client's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/wlan.h"

namespace wlan_test {

// Only data1 and the last byte of data4 depend on n, and everything else is zero. Guid(1) to
// Guid(n) match the GUIDs EnumInterfaces makes for pollStates, and data1 is what
// GetAvailableNetworkList writes to its call log.
inline WlanGuid Guid(uint32_t n) {
  WlanGuid g = {};
  g.data1 = n;
  g.data4[7] = static_cast<uint8_t>(n);
  return g;
}

// The whole struct is compared byte by byte, so GUIDs made by Guid compare equal only for the same
// n.
inline bool SameGuid(const WlanGuid& a, const WlanGuid& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// length is the full text size, while the bytes copied are capped at WLAN_SSID_MAX.
inline WlanSsid Ssid(const std::string& text) {
  WlanSsid s = {};
  s.length = static_cast<uint32_t>(text.size());
  std::memcpy(s.bytes, text.data(), std::min<size_t>(text.size(), WLAN_SSID_MAX));
  return s;
}

// By default this is an infrastructure network with security on, algorithm 7, connectable.
// GetNetworkBssList expects exactly these BSS type and security settings.
inline WlanNetwork Net(const std::string& ssid, uint32_t flags = 0, int32_t auth = 7,
                       int32_t connectable = 1) {
  WlanNetwork n = {};
  n.ssid = Ssid(ssid);
  n.bssType = WLAN_BSS_TYPE_INFRASTRUCTURE;
  n.connectable = connectable;
  n.securityEnabled = 1;
  n.defaultAuthAlgorithm = auth;
  n.flags = flags;
  return n;
}

// Only the last byte varies, so access points of one test differ there alone.
inline WlanBss Mac(uint8_t last) {
  WlanBss b = {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, last}};
  return b;
}

// record is what EnumInterfaces hands out. A nonzero networkResult makes GetAvailableNetworkList
// fail with that code instead of returning networks.
struct ScriptedInterface {
  WlanInterfaceRecord record;
  uint32_t networkResult;
  std::vector<WlanNetwork> networks;
};

inline ScriptedInterface Iface(uint32_t n, std::vector<WlanNetwork> networks, uint32_t result = 0,
                               uint32_t state = 4) {
  ScriptedInterface i;
  std::memset(&i.record, 0, sizeof i.record);
  i.record.guid = Guid(n);
  i.record.state = state;
  i.networkResult = result;
  i.networks = std::move(networks);
  return i;
}

// Plays Windows from a script and records what the client asked of it.
class ScriptedWlanApi : public WlanApi {
 public:
  // Script.
  uint32_t openResult = 0;
  uint32_t registerResult = 0;
  uint32_t enumResult = 0;
  std::vector<ScriptedInterface> interfaces;
  // SSID text -> access points; a missing SSID fails with ERROR_NOT_FOUND.
  std::map<std::string, std::vector<WlanBss>> bss;
  std::set<std::wstring> profiles;  // profile names Windows holds
  uint32_t setProfileResult = 0;
  uint32_t connectResult = 0;
  std::map<uint32_t, std::wstring> reasonTexts;
  std::string secret;                             // a conversion of these bytes is the key's copy
  // Each EnumInterfaces takes the front entry and removes it unless it is the last, which then
  // repeats for every further call.
  std::vector<std::vector<uint32_t>> pollStates;  // interface states per enumeration

  // Record.
  std::vector<std::string> calls;
  int opened = 0, closed = 0, sleeps = 0;
  uint32_t openVersion = 0;
  uint32_t registerMask = 0;
  bool registerIgnoreDuplicate = true;
  WlanNotificationFn registeredCallback = nullptr;
  // These start at values no real call would leave, so the tests can tell whether the call
  // happened and what it passed.
  void* registerContext = reinterpret_cast<void*>(1);
  std::vector<uint32_t> networkListFlags;
  std::vector<std::wstring> setProfileXml;
  WlanGuid setProfileGuid = {};
  // 99 shows that SetProfile was never called.
  uint32_t setProfileFlags = 99;
  bool setProfileOverwrite = false;
  int connects = 0;
  WlanGuid connectGuid = {};
  WlanConnectionParameters request = {};
  std::wstring requestProfile;
  std::wstring getProfileName;
  const wchar_t* keyArea = nullptr;
  int keyLength = 0;
  const wchar_t* documentArea = nullptr;
  size_t documentLength = 0;
  bool secretsWipedAtConnect = false;

  // The version is recorded even when opening fails. Each success hands out a new handle, 0x101,
  // 0x102 and so on.
  uint32_t OpenHandle(uint32_t version, WlanHandle* handle) override {
    calls.push_back("OpenHandle");
    openVersion = version;
    if (openResult != 0) return openResult;
    ++opened;
    *handle = reinterpret_cast<WlanHandle>(static_cast<uintptr_t>(0x100 + opened));
    return 0;
  }
  uint32_t CloseHandle(WlanHandle) override {
    calls.push_back("CloseHandle");
    ++closed;
    return 0;
  }
  uint32_t RegisterNotification(WlanHandle, uint32_t mask, bool ignoreDuplicate, WlanNotificationFn callback,
                                void* context) override {
    calls.push_back("RegisterNotification");
    registerMask = mask;
    registerIgnoreDuplicate = ignoreDuplicate;
    registeredCallback = callback;
    registerContext = context;
    return registerResult;
  }
  // A non-empty pollStates replaces the scripted interfaces, making interfaces with GUIDs 1, 2,
  // and so on in the listed states.
  uint32_t EnumInterfaces(WlanHandle, std::vector<WlanInterfaceRecord>* list) override {
    calls.push_back("EnumInterfaces");
    list->clear();
    if (enumResult != 0) return enumResult;
    if (!pollStates.empty()) {
      const std::vector<uint32_t> states = pollStates.front();
      if (pollStates.size() > 1) pollStates.erase(pollStates.begin());
      for (size_t i = 0; i < states.size(); ++i) {
        WlanInterfaceRecord r = {};
        r.guid = Guid(static_cast<uint32_t>(i + 1));
        r.state = states[i];
        list->push_back(r);
      }
      return 0;
    }
    for (const ScriptedInterface& i : interfaces) list->push_back(i.record);
    return 0;
  }
  // Flags are recorded on every call. A GUID matching no scripted interface fails with
  // WLAN_ERROR_NOT_FOUND.
  uint32_t GetAvailableNetworkList(WlanHandle, const WlanGuid& guid, uint32_t flags,
                                   std::vector<WlanNetwork>* list) override {
    calls.push_back("GetAvailableNetworkList:" + std::to_string(guid.data1));
    networkListFlags.push_back(flags);
    list->clear();
    for (const ScriptedInterface& i : interfaces) {
      if (!SameGuid(i.record.guid, guid)) continue;
      if (i.networkResult != 0) return i.networkResult;
      *list = i.networks;
      return 0;
    }
    return WLAN_ERROR_NOT_FOUND;
  }
  // The lookup key is the raw SSID bytes up to length, so an SSID with non-ASCII bytes needs a map
  // key of the same bytes.
  uint32_t GetNetworkBssList(WlanHandle, const WlanGuid&, const WlanSsid& ssid, uint32_t bssType,
                             bool securityEnabled, std::vector<WlanBss>* list) override {
    const std::string text(reinterpret_cast<const char*>(ssid.bytes), ssid.length);
    calls.push_back("GetNetworkBssList:" + text);
    EXPECT_EQ(bssType, static_cast<uint32_t>(WLAN_BSS_TYPE_INFRASTRUCTURE));
    EXPECT_TRUE(securityEnabled);
    list->clear();
    auto it = bss.find(text);
    if (it == bss.end()) return WLAN_ERROR_NOT_FOUND;
    *list = it->second;
    return 0;
  }
  uint32_t GetProfile(WlanHandle, const WlanGuid&, const wchar_t* name) override {
    calls.push_back("GetProfile");
    getProfileName = name;
    return profiles.count(name) ? 0u : static_cast<uint32_t>(WLAN_ERROR_NOT_FOUND);
  }
  // The pointer to the client's document is kept so that Connect can check that area later. This
  // relies on the client keeping it alive until then.
  uint32_t SetProfile(WlanHandle, const WlanGuid& guid, uint32_t flags, const wchar_t* xml,
                      bool overwrite) override {
    calls.push_back("SetProfile");
    setProfileXml.push_back(xml);
    setProfileGuid = guid;
    setProfileFlags = flags;
    setProfileOverwrite = overwrite;
    documentArea = xml;
    documentLength = std::wcslen(xml);
    return setProfileResult;
  }
  // parameters.profile may be null; it is then recorded as "<null>".
  uint32_t Connect(WlanHandle, const WlanGuid& guid, const WlanConnectionParameters& parameters) override {
    calls.push_back("Connect");
    ++connects;
    connectGuid = guid;
    request = parameters;
    requestProfile = parameters.profile ? parameters.profile : L"<null>";
    // The join is still running: its areas are alive, and the key must be
    // gone from them by now.
    secretsWipedAtConnect =
        AllZero(keyArea, static_cast<size_t>(keyLength)) && AllZero(documentArea, documentLength);
    return connectResult;
  }
  uint32_t ReasonCodeToString(uint32_t code, wchar_t* text, size_t capacity) override {
    calls.push_back("ReasonCodeToString");
    auto it = reasonTexts.find(code);
    if (it == reasonTexts.end()) return WLAN_ERROR_NOT_FOUND;
    std::wcsncpy(text, it->second.c_str(), capacity);
    return 0;
  }
  // Latin-1 stands in for the ANSI code page.
  int AnsiToWide(const char* bytes, int count, wchar_t* out, int capacity) override {
    calls.push_back("AnsiToWide");
    if (count > capacity) return 0;
    for (int i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
    if (!secret.empty() && std::string(bytes, count) == secret) {
      keyArea = out;
      keyLength = count;
    }
    return count;
  }
  // Nothing waits; the time asked for goes into the call log.
  void Sleep(uint32_t ms) override {
    calls.push_back("Sleep:" + std::to_string(ms));
    ++sleeps;
  }

  // Entries must match exactly, so calls logged with a suffix, such as
  // "GetAvailableNetworkList:3", have to be counted with that suffix.
  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }

 private:
  // A null area counts as zero, so a key or document the client never passed through here does not
  // fail the check.
  static bool AllZero(const wchar_t* p, size_t n) {
    if (!p) return true;
    for (size_t i = 0; i < n; ++i) {
      if (p[i] != 0) return false;
    }
    return true;
  }
};

}  // namespace wlan_test
