// The Wi-Fi hotspot client: a thin layer over the Windows Native Wi-Fi
// service that finds the projectors' own hotspots (SSIDs beginning with
// "PivraAP") in the list of networks Windows last saw, and joins one with a
// WPA or WPA2 personal profile. It never starts a radio scan.
//
// The client talks to Windows only through WlanApi, a narrow interface that
// mirrors the Native Wi-Fi calls it needs in portable types. The real one
// (wlan_win.cpp) loads wlanapi.dll from the system folder; tests script their
// own. So the client's logic (wlan.cpp) builds and is tested natively.
//
// Order of use (main window, UI thread only; the client has no lock):
//   GetWlanClient() -> Open() -> RegisterNotification(cb) -> ScanHotspots()
//   ... ConnectHotspot() ... -> Close() right before the process ends.
// The Native Wi-Fi handle and the notification registration are kept until
// the process ends.
//
// Secrets: the key (passphrase) given to the Connect functions is never
// logged, and every copy the client makes of it (wide text, profile document)
// is wiped before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// ---- Portable mirrors of the Native Wi-Fi types the client uses ----

typedef void* WlanHandle;  // HANDLE

struct WlanGuid {  // GUID
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

enum {
  WLAN_MAX_NAME = 256,  // characters of an interface description or profile name
  WLAN_SSID_MAX = 32,   // bytes of an SSID
  WLAN_MAC_SIZE = 6,
};

// One Wi-Fi interface as Windows lists it (WLAN_INTERFACE_INFO).
struct WlanInterfaceRecord {
  WlanGuid guid;
  wchar_t description[WLAN_MAX_NAME];
  uint32_t state;  // WLAN_INTERFACE_STATE
};

enum {
  WLAN_INTERFACE_CONNECTED = 1,  // wlan_interface_state_connected
};

struct WlanSsid {   // DOT11_SSID
  uint32_t length;  // at most 32; the real interface clamps what Windows gives
  uint8_t bytes[WLAN_SSID_MAX];
};

// One entry of the available-network list (WLAN_AVAILABLE_NETWORK, the
// fields the client reads).
struct WlanNetwork {
  WlanSsid ssid;
  uint32_t bssType;              // DOT11_BSS_TYPE
  int32_t connectable;           // bNetworkConnectable
  int32_t securityEnabled;       // bSecurityEnabled
  int32_t defaultAuthAlgorithm;  // DOT11_AUTH_ALGORITHM
  uint32_t flags;                // dwFlags: bit 0 connected, bit 1 has profile
};

// One access point of a network (WLAN_BSS_ENTRY, its BSSID).
struct WlanBss {
  uint8_t bssid[WLAN_MAC_SIZE];
};

// The connect request (WLAN_CONNECTION_PARAMETERS).
struct WlanConnectionParameters {
  uint32_t connectionMode;       // WLAN_CONNECTION_MODE
  const wchar_t* profile;        // profile name
  const WlanSsid* ssid;          // null: take it from the profile
  const void* desiredBssidList;  // null: any access point
  uint32_t bssType;              // DOT11_BSS_TYPE
  uint32_t flags;
};

// The notification record handed to a registered callback
// (WLAN_NOTIFICATION_DATA).
struct WlanNotificationData {
  uint32_t source;
  uint32_t code;
  WlanGuid interfaceGuid;
  uint32_t dataSize;
  void* data;
};

// Runs on the Native Wi-Fi service's own thread. context is always null.
typedef void (*WlanNotificationFn)(const WlanNotificationData* data, void* context);

// Values of the Native Wi-Fi and Windows interfaces the client uses.
enum : uint32_t {
  WLAN_CLIENT_VERSION = 2,                  // Windows Vista and later
  WLAN_NOTIFICATION_SOURCE_EVERY = 0xFFFF,  // every notification source
  WLAN_NOTIFICATION_SOURCE_ACM_ONLY = 0x8,
  WLAN_ACM_SCAN_COMPLETE = 7,  // auto-configuration notification codes
  WLAN_ACM_CONNECTION_COMPLETE = 10,
  WLAN_ACM_INTERFACE_REMOVAL = 14,
  WLAN_NETWORK_LIST_MANUAL_HIDDEN = 2,  // include manual hidden-network profiles
  WLAN_NETWORK_CONNECTED = 1,           // bit of WlanNetwork::flags
  WLAN_NETWORK_HAS_PROFILE = 2,
  WLAN_AUTH_WPA_PSK = 4,  // DOT11_AUTH_ALGO_WPA_PSK
  WLAN_CONNECTION_MODE_PROFILE = 0,
  WLAN_BSS_TYPE_INFRASTRUCTURE = 1,
  WLAN_CONNECTION_FLAG_HIDDEN = 1,
  WLAN_REASON_TEXT_AREA = 256,  // characters WlanReasonCodeToString may fill

  WLAN_OK = 0,
  WLAN_ERROR_INVALID_PARAMETER = 87,  // ERROR_INVALID_PARAMETER
  WLAN_ERROR_NOT_FOUND = 1168,        // ERROR_NOT_FOUND
  WLAN_ERROR_NO_UNICODE_TRANSLATION = 1113,
  WLAN_ERROR_INVALID_STATE = 5023,  // ERROR_INVALID_STATE: no interface yet
};

// The Native Wi-Fi calls the client makes. Lists come back as copies: the
// implementation releases Windows' memory before it returns, on every path.
// Results are Windows error codes (0 success).
class WlanApi {
 public:
  virtual ~WlanApi() = default;
  virtual uint32_t OpenHandle(uint32_t clientVersion, WlanHandle* handle) = 0;
  virtual uint32_t CloseHandle(WlanHandle handle) = 0;
  virtual uint32_t RegisterNotification(WlanHandle handle, uint32_t sourceMask, bool ignoreDuplicate,
                                        WlanNotificationFn callback, void* context) = 0;
  virtual uint32_t EnumInterfaces(WlanHandle handle, std::vector<WlanInterfaceRecord>* list) = 0;
  virtual uint32_t GetAvailableNetworkList(WlanHandle handle, const WlanGuid& interfaceGuid, uint32_t flags,
                                           std::vector<WlanNetwork>* list) = 0;
  virtual uint32_t GetNetworkBssList(WlanHandle handle, const WlanGuid& interfaceGuid, const WlanSsid& ssid,
                                     uint32_t bssType, bool securityEnabled, std::vector<WlanBss>* list) = 0;
  // Only whether Windows holds the profile: its text is released unread.
  virtual uint32_t GetProfile(WlanHandle handle, const WlanGuid& interfaceGuid,
                              const wchar_t* profileName) = 0;
  // flags 0 (all users); the document is not kept after the call.
  virtual uint32_t SetProfile(WlanHandle handle, const WlanGuid& interfaceGuid, uint32_t flags,
                              const wchar_t* profileXml, bool overwrite) = 0;
  virtual uint32_t Connect(WlanHandle handle, const WlanGuid& interfaceGuid,
                           const WlanConnectionParameters& parameters) = 0;
  // Fills text (room for capacity characters, terminated) with Windows' text
  // for a WLAN reason code.
  virtual uint32_t ReasonCodeToString(uint32_t reasonCode, wchar_t* text, size_t capacity) = 0;
  // Converts count bytes from the system's ANSI code page into out (room for
  // capacity characters, not terminated). Returns the characters written, 0
  // on failure.
  virtual int AnsiToWide(const char* bytes, int count, wchar_t* out, int capacity) = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// ---- The client ----

// One projector hotspot as ScanHotspots found it; copied by value.
struct HotspotInfo {
  uint8_t ssid[WLAN_SSID_MAX];   // zero-padded; a 32-byte SSID has no terminator
  uint32_t flags;                // bit 0: connected now; bit 1: Windows has a profile
  int32_t securityAlgorithm;     // 4: WPA personal; anything else: WPA2 personal
  uint8_t bssid[WLAN_MAC_SIZE];  // first access point; all zero when unknown
  int32_t connectable;
};

// BSSID text (FormatMac of bssid) -> hotspot, in ascending byte order of the text.
typedef std::map<std::string, HotspotInfo> HotspotMap;

enum {
  WLAN_SSID_TEXT_AREA = 64,  // wide characters of the SSID text
  WLAN_KEY_AREA = 256,       // wide characters of the key
  WLAN_HEX_AREA = 256,       // characters SsidToHex callers give
  // The profile document. Escaping the SSID (twice) and a long key can take
  // it past 1023 characters, so the area holds the largest escaped document.
  WLAN_PROFILE_AREA = 4096,
};

class CWlanClient {
 public:
  // Clears the handle and allocates an empty interface record.
  explicit CWlanClient(WlanApi* api);
  ~CWlanClient();
  CWlanClient(const CWlanClient&) = delete;
  CWlanClient& operator=(const CWlanClient&) = delete;

  // Opens the Native Wi-Fi handle (client version 2). Returns Windows' result.
  int Open();

  // Registers callback for every notification source, duplicates not
  // suppressed, no context. 0 on success; 1 (logged) on failure.
  int RegisterNotification(WlanNotificationFn callback);

  // Empties map and fills it with the networks of the first interface that
  // lists any whose SSID begins with prefix (case-sensitive); joins then go
  // through that interface. Returns the number of hotspots found. Without an
  // open handle it logs, returns 0 and leaves map untouched.
  int ScanHotspots(const char* prefix, HotspotMap* map);

  // Joins hotspot with the first keyLength characters of key (0 to 256),
  // writing a profile only when Windows has none of the SSID's name. Returns
  // 0, the profile write's error, or WLAN_ERROR_INVALID_STATE when no scan
  // has found an interface (Windows is not called then). Windows' answer to
  // the connect request comes as a notification.
  int ConnectHotspot(const HotspotInfo& hotspot, const char* key, int keyLength);
  // The same, always writing (replacing) the profile.
  int ConnectWithKey(const HotspotInfo& hotspot, const char* key, int keyLength);
  // The same with a profile without key and without the hexadecimal SSID.
  int ConnectWithoutKey(const HotspotInfo& hotspot);

  // Logs Windows' text for a WLAN reason code (or the code). Returns the
  // log write's result.
  int LogReason(uint32_t code);

  // Releases the interface record. The handle and the registration stay.
  void Close();

  // True when a scan has found hotspots on some interface.
  bool HasInterface() const;

  // Appends two upper-case hex digits per byte of ssidText to out (which
  // must be empty); returns the bytes converted.
  static int SsidToHex(const char* ssidText, char* out);

  // "0A:1B:2C:3D:4E:5F": count bytes as upper-case hex joined by ":", 3 *
  // count - 1 characters and a terminator. Writes nothing for a null out or
  // bytes or a count below 1.
  static void FormatMac(char* out, const uint8_t* bytes, int count);

  WlanHandle handle;
  WlanInterfaceRecord* interfaceInfo;

 private:
  enum ProfileWrite { kWriteIfMissing, kAlwaysWrite, kWriteKeyless };
  int Join(const HotspotInfo& hotspot, const char* key, int keyLength, ProfileWrite mode);

  WlanApi* api_;
};

// ---- The profile document ----

struct WlanProfileFields {
  const wchar_t* ssidText;  // profile name and SSID name
  const char* ssidHex;      // null: the keyless form (no hex, no sharedKey)
  const wchar_t* key;       // key text; ignored in the keyless form
  size_t keyLength;
  int32_t securityAlgorithm;
};

// Writes the WPA/WPA2 personal profile document into out (room for capacity
// characters, terminated). The SSID and the key are XML-escaped. Returns
// its length, or 0 (out emptied) when it does not fit.
size_t BuildProfileXml(const WlanProfileFields& fields, wchar_t* out, size_t capacity);

// True for a key of exactly 64 hexadecimal digits: the pre-shared key itself,
// written into the profile as a network key rather than a pass phrase.
bool IsHexNetworkKey(const wchar_t* key, size_t length);

// Overwrites count bytes so that the compiler cannot drop the stores.
void WlanWipe(void* data, size_t count);

// ---- Notifications to the main window ----

// The window message for a Native Wi-Fi notification: the auto-configuration
// module's scan complete (LQC_MSG_EVENT_DISPLAY_WIFI_SCAN_COMPLETE),
// connection complete (..._WIFI_CONNECT_SUCCESS) and interface removal
// (..._WIFI_INTERFACE_REMOVAL); 0 for every other notification.
uint32_t WlanNotificationMessage(uint32_t source, uint32_t code);

// Waits until some Wi-Fi interface is connected, polling every 500 ms with a
// handle of its own (closed after each poll). Returns at once when a handle
// cannot be opened or the interfaces cannot be listed.
void WaitForWlanConnection(WlanApi* api);

#ifdef _WIN32
struct HWND__;

// The callback the main window registers with RegisterNotification. It runs
// on the Native Wi-Fi service's thread and only posts WlanNotificationMessage's
// message, wParam and lParam 0, to the window set here: it never sends, since
// the window's thread can be inside a Native Wi-Fi call that waits for this
// very thread. Nothing posted points into the notification's data.
void WlanSetNotificationWindow(HWND__* window);
void WlanNotificationCallback(const WlanNotificationData* data, void* context);

// The interface over wlanapi.dll (loaded from the system folder on first use).
WlanApi* GetRealWlanApi();
// The process-wide client over the real interface, built on the first call.
CWlanClient* GetWlanClient();
void WaitForWlanConnection();
#endif
