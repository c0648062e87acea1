// WlanApi over the Windows Native Wi-Fi library. wlanapi.dll is loaded by
// full path from the system folder: the program runs elevated, and a DLL
// found through the program's own folder first could be anybody's. Without
// the library (Windows Server without its wireless feature) every call fails
// with the load error and the client simply finds no hotspots.
#include "net/wlan.h"

#include <windows.h>
#include <wlanapi.h>

#include <atomic>
#include <cstring>
#include <cwchar>

namespace {

// The GUID converters copy bytes straight across, which is only right while WlanGuid and GUID have
// the same size, so a layout change stops the build here instead.
static_assert(sizeof(WlanGuid) == sizeof(GUID), "WlanGuid mirrors GUID");

// A byte copy into the Windows layout that the library expects; FromGuid below reverses it for
// records coming back.
GUID ToGuid(const WlanGuid& g) {
  GUID out;
  std::memcpy(&out, &g, sizeof out);
  return out;
}

WlanGuid FromGuid(const GUID& g) {
  WlanGuid out;
  std::memcpy(&out, &g, sizeof out);
  return out;
}

// The memset leaves every byte past the length zero, and the length is clamped so a WlanSsid
// claiming more than WLAN_SSID_MAX bytes sends only WLAN_SSID_MAX and never overruns ucSSID.
DOT11_SSID ToDot11Ssid(const WlanSsid& s) {
  DOT11_SSID out;
  std::memset(&out, 0, sizeof out);
  out.uSSIDLength = s.length > ULONG{WLAN_SSID_MAX} ? ULONG{WLAN_SSID_MAX} : s.length;
  std::memcpy(out.ucSSID, s.bytes, out.uSSIDLength);
  return out;
}

// Applies the same clamp to a length reported by the service before copying into the fixed
// WlanSsid buffer.
WlanSsid FromDot11Ssid(const DOT11_SSID& s) {
  WlanSsid out;
  std::memset(&out, 0, sizeof out);
  out.length = s.uSSIDLength > ULONG{WLAN_SSID_MAX} ? ULONG{WLAN_SSID_MAX} : s.uSSIDLength;
  std::memcpy(out.bytes, s.ucSSID, out.length);
  return out;
}

// A missing export leaves *fn null; each wrapper tests its own pointer before calling, so only the
// calls lacking an export fail.
template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn* fn) {
  // Through the generic function-pointer type, which casts to any other
  // without a warning.
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Each wrapper returns loadError_ when its pointer is null, so a library that loaded but lacks
// some exports fails just those calls with ERROR_PROC_NOT_FOUND.
class NativeWifiApi final : public WlanApi {
 public:
  // GetRealWlanApi holds the only instance shown as a function-local static, so the library is
  // loaded on first use.
  NativeWifiApi() { Load(); }

  // The handle is cleared before any check, so no failure path leaves a stale value behind; the
  // negotiated version is discarded.
  uint32_t OpenHandle(uint32_t clientVersion, WlanHandle* handle) override {
    *handle = nullptr;
    if (!open_) return loadError_;
    DWORD negotiated = 0;
    HANDLE h = nullptr;
    const DWORD result = open_(clientVersion, nullptr, &negotiated, &h);
    if (result == ERROR_SUCCESS) *handle = h;
    return result;
  }

  uint32_t CloseHandle(WlanHandle handle) override {
    if (!close_) return loadError_;
    return close_(handle, nullptr);
  }

  // One callback and context pair is kept per object, and a later registration replaces it.
  // Windows is given Forward with this object as its context, never the caller's function; a null
  // callback registers no function at all.
  uint32_t RegisterNotification(WlanHandle handle, uint32_t sourceMask, bool ignoreDuplicate,
                                WlanNotificationFn callback, void* context) override {
    if (!register_) return loadError_;
    // Set before Windows can call back; the service's thread reads it only
    // from then on.
    callback_ = callback;
    context_ = context;
    return register_(handle, sourceMask, ignoreDuplicate ? TRUE : FALSE,
                     callback ? &NativeWifiApi::Forward : nullptr, this, nullptr, nullptr);
  }

  // The list is cleared first, so the caller sees it empty on every failure. Windows allocates
  // raw, and it goes back through WlanFreeMemory whenever a pointer came back, even if the call
  // failed.
  uint32_t EnumInterfaces(WlanHandle handle, std::vector<WlanInterfaceRecord>* list) override {
    list->clear();
    if (!enum_) return loadError_;
    PWLAN_INTERFACE_INFO_LIST raw = nullptr;
    const DWORD result = enum_(handle, nullptr, &raw);
    if (result == ERROR_SUCCESS && raw) {
      for (DWORD i = 0; i < raw->dwNumberOfItems; ++i) {
        const WLAN_INTERFACE_INFO& in = raw->InterfaceInfo[i];
        WlanInterfaceRecord out;
        std::memset(&out, 0, sizeof out);
        out.guid = FromGuid(in.InterfaceGuid);
        // At most WLAN_MAX_NAME - 1 characters are copied, and the memset leaves the last one
        // zero, so a truncated description still ends in a terminator.
        std::wcsncpy(out.description, in.strInterfaceDescription, WLAN_MAX_NAME - 1);
        out.state = static_cast<uint32_t>(in.isState);
        list->push_back(out);
      }
    }
    if (raw) free_(raw);
    return result;
  }

  uint32_t GetAvailableNetworkList(WlanHandle handle, const WlanGuid& interfaceGuid, uint32_t flags,
                                   std::vector<WlanNetwork>* list) override {
    list->clear();
    if (!networks_) return loadError_;
    const GUID guid = ToGuid(interfaceGuid);
    PWLAN_AVAILABLE_NETWORK_LIST raw = nullptr;
    const DWORD result = networks_(handle, &guid, flags, nullptr, &raw);
    if (result == ERROR_SUCCESS && raw) {
      for (DWORD i = 0; i < raw->dwNumberOfItems; ++i) {
        const WLAN_AVAILABLE_NETWORK& in = raw->Network[i];
        WlanNetwork out;
        // Zeroing first means any field of WlanNetwork not set below reads as zero.
        std::memset(&out, 0, sizeof out);
        out.ssid = FromDot11Ssid(in.dot11Ssid);
        out.bssType = static_cast<uint32_t>(in.dot11BssType);
        out.connectable = in.bNetworkConnectable;
        out.securityEnabled = in.bSecurityEnabled;
        out.defaultAuthAlgorithm = static_cast<int32_t>(in.dot11DefaultAuthAlgorithm);
        out.flags = in.dwFlags;
        list->push_back(out);
      }
    }
    if (raw) free_(raw);
    return result;
  }

  uint32_t GetNetworkBssList(WlanHandle handle, const WlanGuid& interfaceGuid, const WlanSsid& ssid,
                             uint32_t bssType, bool securityEnabled, std::vector<WlanBss>* list) override {
    list->clear();
    if (!bss_) return loadError_;
    const GUID guid = ToGuid(interfaceGuid);
    DOT11_SSID dot11 = ToDot11Ssid(ssid);
    PWLAN_BSS_LIST raw = nullptr;
    const DWORD result = bss_(handle, &guid, &dot11, static_cast<DOT11_BSS_TYPE>(bssType),
                              securityEnabled ? TRUE : FALSE, nullptr, &raw);
    if (result == ERROR_SUCCESS && raw) {
      for (DWORD i = 0; i < raw->dwNumberOfItems; ++i) {
        WlanBss out;
        // Only the BSSID of each entry is kept; the other BSS fields are dropped.
        std::memcpy(out.bssid, raw->wlanBssEntries[i].dot11Bssid, WLAN_MAC_SIZE);
        list->push_back(out);
      }
    }
    if (raw) free_(raw);
    return result;
  }

  // Only the status reaches the caller: the profile text that Windows returns is overwritten
  // through WlanWipe and freed, never copied out.
  uint32_t GetProfile(WlanHandle handle, const WlanGuid& interfaceGuid, const wchar_t* profileName) override {
    if (!getProfile_) return loadError_;
    const GUID guid = ToGuid(interfaceGuid);
    LPWSTR xml = nullptr;
    const DWORD result = getProfile_(handle, &guid, profileName, nullptr, &xml, nullptr, nullptr);
    if (xml) {
      // A stored profile carries its key (encrypted); nothing of it is kept.
      WlanWipe(xml, std::wcslen(xml) * sizeof(wchar_t));
      free_(xml);
    }
    return result;
  }

  uint32_t SetProfile(WlanHandle handle, const WlanGuid& interfaceGuid, uint32_t flags,
                      const wchar_t* profileXml, bool overwrite) override {
    if (!setProfile_) return loadError_;
    const GUID guid = ToGuid(interfaceGuid);
    DWORD reason = 0;
    // The failure reason that WlanSetProfile writes is discarded; callers get only the return
    // code.
    return setProfile_(handle, &guid, flags, profileXml, nullptr, overwrite ? TRUE : FALSE, nullptr, &reason);
  }

  uint32_t Connect(WlanHandle handle, const WlanGuid& interfaceGuid,
                   const WlanConnectionParameters& parameters) override {
    if (!connect_) return loadError_;
    const GUID guid = ToGuid(interfaceGuid);
    // ssid is filled and its address stored only when parameters.ssid is set; otherwise pDot11Ssid
    // stays null from the memset.
    DOT11_SSID ssid;
    WLAN_CONNECTION_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.wlanConnectionMode = static_cast<WLAN_CONNECTION_MODE>(parameters.connectionMode);
    p.strProfile = parameters.profile;
    if (parameters.ssid) {
      ssid = ToDot11Ssid(*parameters.ssid);
      p.pDot11Ssid = &ssid;
    }
    // The caller's BSSID list is passed as-is and must already have the DOT11_BSSID_LIST layout.
    p.pDesiredBssidList = static_cast<PDOT11_BSSID_LIST>(const_cast<void*>(parameters.desiredBssidList));
    p.dot11BssType = static_cast<DOT11_BSS_TYPE>(parameters.bssType);
    p.dwFlags = parameters.flags;
    return connect_(handle, &guid, &p, nullptr);
  }

  uint32_t ReasonCodeToString(uint32_t reasonCode, wchar_t* text, size_t capacity) override {
    if (!reason_) return loadError_;
    // A null or zero-length buffer is refused before it is touched; the buffer is then emptied
    // first, so it holds a valid string even if nothing is written.
    if (!text || capacity == 0) return ERROR_INVALID_PARAMETER;
    text[0] = L'\0';
    return reason_(reasonCode, static_cast<DWORD>(capacity), text, nullptr);
  }

  int AnsiToWide(const char* bytes, int count, wchar_t* out, int capacity) override {
    // Uses the system ANSI code page; as with MultiByteToWideChar, a capacity of 0 returns the
    // size needed rather than converting.
    return MultiByteToWideChar(CP_ACP, 0, bytes, count, out, capacity);
  }

  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

 private:
  void Load() {
    wchar_t path[MAX_PATH + 32];
    // GetSystemDirectoryW returns the length without the terminator, or the size needed when
    // MAX_PATH is too small, which is treated as failure. The 32 extra slots hold the appended
    // "\wlanapi.dll" and its terminator: for n = 19 it ends at slot 31.
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
      loadError_ = GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND;
      return;
    }
    std::wcscpy(path + n, L"\\wlanapi.dll");
    HMODULE module = LoadLibraryW(path);
    if (!module) {
      loadError_ = GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND;
      return;
    }
    // WlanFreeMemory is required first because every list wrapper frees through free_ without
    // testing it; without it nothing else is resolved and every call reports ERROR_PROC_NOT_FOUND.
    Resolve(module, "WlanFreeMemory", &free_);
    if (!free_) {
      loadError_ = ERROR_PROC_NOT_FOUND;
      return;
    }
    Resolve(module, "WlanOpenHandle", &open_);
    Resolve(module, "WlanCloseHandle", &close_);
    Resolve(module, "WlanRegisterNotification", &register_);
    Resolve(module, "WlanEnumInterfaces", &enum_);
    Resolve(module, "WlanGetAvailableNetworkList", &networks_);
    Resolve(module, "WlanGetNetworkBssList", &bss_);
    Resolve(module, "WlanGetProfile", &getProfile_);
    Resolve(module, "WlanSetProfile", &setProfile_);
    Resolve(module, "WlanConnect", &connect_);
    Resolve(module, "WlanReasonCodeToString", &reason_);
    // Read only by wrappers whose pointer stayed null, so this error code describes exactly those.
    loadError_ = ERROR_PROC_NOT_FOUND;  // for whatever did not resolve
    // The library stays loaded for the rest of the process.
  }

  // The service's thread: hand the record on in the portable form.
  static void WINAPI Forward(PWLAN_NOTIFICATION_DATA data, PVOID context) {
    // out.data points at the service's own payload rather than a copy, so the callback receives it
    // only for the length of this call.
    NativeWifiApi* self = static_cast<NativeWifiApi*>(context);
    if (!self || !data || !self->callback_) return;
    WlanNotificationData out;
    out.source = data->NotificationSource;
    out.code = data->NotificationCode;
    out.interfaceGuid = FromGuid(data->InterfaceGuid);
    out.dataSize = data->dwDataSize;
    out.data = data->pData;
    self->callback_(&out, self->context_);
  }

  // Load overwrites this on every path, so this default only shows before it runs.
  DWORD loadError_ = ERROR_MOD_NOT_FOUND;
  WlanNotificationFn callback_ = nullptr;
  void* context_ = nullptr;

  decltype(&WlanFreeMemory) free_ = nullptr;
  decltype(&WlanOpenHandle) open_ = nullptr;
  decltype(&WlanCloseHandle) close_ = nullptr;
  decltype(&WlanRegisterNotification) register_ = nullptr;
  decltype(&WlanEnumInterfaces) enum_ = nullptr;
  decltype(&WlanGetAvailableNetworkList) networks_ = nullptr;
  decltype(&WlanGetNetworkBssList) bss_ = nullptr;
  decltype(&WlanGetProfile) getProfile_ = nullptr;
  decltype(&WlanSetProfile) setProfile_ = nullptr;
  decltype(&WlanConnect) connect_ = nullptr;
  decltype(&WlanReasonCodeToString) reason_ = nullptr;
};

// Set by the main window before it registers; read on the service's thread.
std::atomic<HWND> g_notification_window{nullptr};

}  // namespace

void WlanSetNotificationWindow(HWND window) {
  // Atomic because WlanNotificationCallback reads it on the service's thread.
  g_notification_window.store(window);
}

void WlanNotificationCallback(const WlanNotificationData* data, void*) {
  if (!data) return;
  // A zero message means the notification is of no interest. The message is posted with both
  // parameters zero, so the window only learns that something changed and the service thread never
  // waits on it.
  const uint32_t message = WlanNotificationMessage(data->source, data->code);
  HWND window = g_notification_window.load();
  if (message != 0 && window) PostMessageW(window, message, 0, 0);
}

WlanApi* GetRealWlanApi() {
  static NativeWifiApi api;
  return &api;
}

// The client shares the same NativeWifiApi object that GetRealWlanApi hands out.
CWlanClient* GetWlanClient() {
  static CWlanClient client(GetRealWlanApi());
  return &client;
}

void WaitForWlanConnection() {
  // For callers without an API object; waits on the real one.
  WaitForWlanConnection(GetRealWlanApi());
}
