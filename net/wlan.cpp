// The Wi-Fi hotspot client's logic over WlanApi: the hotspot scan, the
// profile document and the joins. Portable; the real WlanApi is in
// wlan_win.cpp.
#include "net/wlan.h"

#include <cstring>
#include <new>

#include "base/log.h"
#include "base/messages.h"

namespace {

// Upper-case digits shared by SsidToHex and FormatMac, indexed by a 4-bit value 0..15.
const char kHexDigits[] = "0123456789ABCDEF";

// The SSID bytes up to the first zero (at most 32) as a terminated text.
void SsidText(const uint8_t* ssid, char out[WLAN_SSID_MAX + 1]) {
  size_t n = 0;
  // Copying stops at the first zero byte, so an SSID with an embedded zero is cut there. out
  // always gets a terminator within WLAN_SSID_MAX + 1 characters.
  while (n < WLAN_SSID_MAX && ssid[n] != 0) {
    out[n] = static_cast<char>(ssid[n]);
    ++n;
  }
  out[n] = '\0';
}

bool SsidHasPrefix(const WlanSsid& ssid, const char* prefix) {
  // An empty prefix matches every SSID.
  const size_t prefixLength = std::strlen(prefix);
  size_t length = ssid.length;
  // Clamped so that a length above 32 cannot make the compare read past bytes.
  if (length > WLAN_SSID_MAX) length = WLAN_SSID_MAX;
  // A shorter SSID cannot carry the prefix; its bytes past length are not its own.
  if (length < prefixLength) return false;
  // A byte-for-byte compare, so it is case-sensitive.
  return std::memcmp(ssid.bytes, prefix, prefixLength) == 0;
}

// Bounded appending into a wide area; once something does not fit, the
// writer stays failed and nothing more is written.
class WideWriter {
 public:
  WideWriter(wchar_t* out, size_t capacity) : out_(out), capacity_(capacity) {
    // A zero capacity cannot hold even the terminator, so the writer starts failed. Otherwise out
    // is empty text from the start.
    if (capacity_ == 0)
      failed_ = true;
    else
      out_[0] = L'\0';
  }

  void Put(wchar_t c) {
    if (failed_) return;
    // One slot is always kept for the terminator: a capacity of 4 holds at most 3 characters.
    // After a failure, the partial text stays until Finish wipes it.
    if (length_ + 1 >= capacity_) {
      failed_ = true;
      return;
    }
    out_[length_++] = c;
    out_[length_] = L'\0';
  }

  void Ascii(const char* text) {
    // Each byte is widened through unsigned char, so a byte of 0x80..0xFF becomes U+0080..U+00FF
    // rather than a negative value.
    for (; *text; ++text) Put(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
  }

  // Text that came from the air or from the user: the five XML specials
  // become entity references so the document stays well-formed and the
  // value cannot add elements of its own.
  void Escaped(const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      switch (text[i]) {
        case L'&':
          Ascii("&amp;");
          break;
        case L'<':
          Ascii("&lt;");
          break;
        case L'>':
          Ascii("&gt;");
          break;
        case L'"':
          Ascii("&quot;");
          break;
        case L'\'':
          Ascii("&apos;");
          break;
        case L'\r':
          // A parser reads a raw carriage return as a line feed, which would
          // name the profile otherwise than the connect request asks for; a
          // character reference survives the parse.
          Ascii("&#13;");
          break;
        default:
          // Every other character is copied as it is, including other control characters.
          Put(text[i]);
          break;
      }
    }
  }

  // The value is not escaped, so this is used only for fixed names, fixed values and the hex SSID.
  void Element(const char* name, const char* value) {
    Open(name);
    Ascii(value);
    CloseTag(name);
  }

  void Open(const char* name) {
    Put(L'<');
    Ascii(name);
    Put(L'>');
  }

  void CloseTag(const char* name) {
    Ascii("</");
    Ascii(name);
    Put(L'>');
  }

  size_t Finish() {
    if (failed_) {
      // The whole area is wiped on failure, since a partial document may already hold part of the
      // key. Returning 0 is the only failure signal.
      WlanWipe(out_, capacity_ * sizeof(wchar_t));
      return 0;
    }
    return length_;
  }

 private:
  wchar_t* out_;
  size_t capacity_;
  size_t length_ = 0;
  bool failed_ = false;
};

size_t WideLength(const wchar_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Wipes the client's copies of the key and the document on every path out of
// a join.
struct SecretAreas {
  wchar_t key[WLAN_KEY_AREA + 1];
  wchar_t document[WLAN_PROFILE_AREA];
  // Zeroed on construction so unused tails never hold old stack bytes; the destructor covers every
  // early return in Join.
  SecretAreas() { WlanWipe(this, sizeof *this); }
  ~SecretAreas() { WlanWipe(this, sizeof *this); }
  SecretAreas(const SecretAreas&) = delete;
  SecretAreas& operator=(const SecretAreas&) = delete;
};

}  // namespace

void WlanWipe(void* data, size_t count) {
  // volatile makes every store happen even though the memory is not read again.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (count--) *p++ = 0;
}

bool IsHexNetworkKey(const wchar_t* key, size_t length) {
  // Exactly 64 digits: 63 or 65 hex digits are written as a pass phrase. A null key is never hex.
  if (!key || length != 64) return false;
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = key[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
  }
  return true;
}

size_t BuildProfileXml(const WlanProfileFields& f, wchar_t* out, size_t capacity) {
  if (!out) return 0;
  WideWriter w(out, capacity);
  // A null SSID text gives empty name elements.
  const wchar_t* ssid = f.ssidText ? f.ssidText : L"";
  const size_t ssidLength = WideLength(ssid);
  const bool keyless = f.ssidHex == nullptr;

  w.Ascii("<?xml version=\"1.0\"?>");
  w.Ascii("<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">");
  w.Open("name");
  w.Escaped(ssid, ssidLength);
  w.CloseTag("name");
  w.Open("SSIDConfig");
  w.Open("SSID");
  // The hex element appears only in the keyed form; the name element is written in both forms.
  if (!keyless) w.Element("hex", f.ssidHex);
  w.Open("name");
  w.Escaped(ssid, ssidLength);
  w.CloseTag("name");
  w.CloseTag("SSID");
  w.CloseTag("SSIDConfig");
  w.Element("connectionType", "ESS");
  w.Element("connectionMode", "auto");
  w.Open("MSM");
  w.Open("security");
  w.Open("authEncryption");
  // Only algorithm 4 gives WPAPSK; every other value, known or not, gives WPA2PSK. Both use AES.
  w.Element("authentication",
            f.securityAlgorithm == static_cast<int32_t>(WLAN_AUTH_WPA_PSK) ? "WPAPSK" : "WPA2PSK");
  w.Element("encryption", "AES");
  w.Element("useOneX", "false");
  w.CloseTag("authEncryption");
  if (!keyless) {
    w.Open("sharedKey");
    // 64 hexadecimal digits are the key itself, not a phrase to derive it
    // from: Windows refuses such a profile unless it says so.
    w.Element("keyType", IsHexNetworkKey(f.key, f.keyLength) ? "networkKey" : "passPhrase");
    // The key material is stored in plain text, which is why Join wipes the document after
    // SetProfile.
    w.Element("protected", "false");
    w.Open("keyMaterial");
    // A null key in the keyed form leaves keyMaterial empty.
    if (f.key) w.Escaped(f.key, f.keyLength);
    w.CloseTag("keyMaterial");
    w.CloseTag("sharedKey");
  }
  w.CloseTag("security");
  w.CloseTag("MSM");
  w.CloseTag("WLANProfile");
  return w.Finish();
}

CWlanClient::CWlanClient(WlanApi* api) : handle(nullptr), interfaceInfo(nullptr), api_(api) {
  // With nothrow, a failed allocation leaves interfaceInfo null. Then HasInterface is false,
  // ScanHotspots records no interface, and every join is refused.
  interfaceInfo = new (std::nothrow) WlanInterfaceRecord();
}

CWlanClient::~CWlanClient() {
  // Only the interface record is released; the handle stays open.
  Close();
}

int CWlanClient::Open() {
  // The negotiated version is not needed: version 2 calls are all we make.
  return static_cast<int>(api_->OpenHandle(WLAN_CLIENT_VERSION, &handle));
}

int CWlanClient::RegisterNotification(WlanNotificationFn callback) {
  const uint32_t result =
      api_->RegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_EVERY, false, callback, nullptr);
  if (result != WLAN_OK) {
    LogWrite(LogLock(), LOG_USER | LOG_ERROR, "Register wlan notification failed: %d",
             static_cast<int>(result));
    // Callers get 1, not Windows' code, which appears only in the log.
    return 1;
  }
  return 0;
}

bool CWlanClient::HasInterface() const {
  if (!interfaceInfo) return false;
  // A value-initialised record has a zero GUID, so zero means no scan has stored an interface yet.
  static const WlanGuid kNone = {};
  return std::memcmp(&interfaceInfo->guid, &kNone, sizeof kNone) != 0;
}

int CWlanClient::ScanHotspots(const char* prefix, HotspotMap* map) {
  // The handle is null before Open, or after Open failed.
  if (!handle || !map) {
    LogWrite(LogLock(), LOG_USER | LOG_WARNING, "No network available on wlan");
    return 0;
  }
  if (!prefix) prefix = "";
  // The map is emptied even when the enumeration below fails.
  map->clear();

  std::vector<WlanInterfaceRecord> interfaces;
  const uint32_t result = api_->EnumInterfaces(handle, &interfaces);
  if (result != WLAN_OK) {
    LogWrite(LogLock(), LOG_USER | LOG_ERROR, "Enumerating wlan interfaces failed: %d",
             static_cast<int>(result));
    return 0;
  }

  // Interfaces are tried in the order listed. The first one that adds any entry ends the scan, and
  // later ones are not looked at.
  for (const WlanInterfaceRecord& iface : interfaces) {
    int count = 0;
    std::vector<WlanNetwork> networks;
    // An interface whose network list fails is skipped, not treated as fatal.
    if (api_->GetAvailableNetworkList(handle, iface.guid, WLAN_NETWORK_LIST_MANUAL_HIDDEN, &networks) !=
        WLAN_OK) {
      continue;
    }
    for (const WlanNetwork& network : networks) {
      if (!SsidHasPrefix(network.ssid, prefix)) continue;

      HotspotInfo info;
      std::memset(&info, 0, sizeof info);
      std::vector<WlanBss> bssList;
      // The BSSID comes from the first access point. If the list fails or is empty, the zeroed
      // bssid gives the key "00:00:00:00:00:00".
      if (api_->GetNetworkBssList(handle, iface.guid, network.ssid, network.bssType,
                                  network.securityEnabled != 0, &bssList) == WLAN_OK &&
          !bssList.empty()) {
        std::memcpy(info.bssid, bssList[0].bssid, WLAN_MAC_SIZE);
      }
      // 3 * 6 = 18 characters: 17 of text and a terminator.
      char key[3 * WLAN_MAC_SIZE];
      FormatMac(key, info.bssid, WLAN_MAC_SIZE);

      // Entries are keyed by BSSID, so two networks with unknown BSSIDs share the zero key, and
      // only the first is kept.
      auto found = map->find(key);
      if (found == map->end()) {
        size_t length = network.ssid.length;
        if (length > WLAN_SSID_MAX) length = WLAN_SSID_MAX;
        // info was zeroed, so a shorter SSID comes out zero-padded.
        std::memcpy(info.ssid, network.ssid.bytes, length);
        info.flags = network.flags;
        info.securityAlgorithm = network.defaultAuthAlgorithm;
        info.connectable = network.connectable;
        map->emplace(key, info);
        ++count;
      } else if (network.flags & WLAN_NETWORK_CONNECTED) {
        // The same access point listed again (with and without its profile):
        // only the connected state of the later listing matters.
        found->second.flags = network.flags;
      }
    }
    if (count > 0) {
      // The matching interface is stored only here, and later joins use its GUID.
      if (interfaceInfo) *interfaceInfo = iface;
      return count;
    }
  }
  return 0;
}

int CWlanClient::ConnectHotspot(const HotspotInfo& hotspot, const char* key, int keyLength) {
  return Join(hotspot, key, keyLength, kWriteIfMissing);
}

int CWlanClient::ConnectWithKey(const HotspotInfo& hotspot, const char* key, int keyLength) {
  return Join(hotspot, key, keyLength, kAlwaysWrite);
}

int CWlanClient::ConnectWithoutKey(const HotspotInfo& hotspot) {
  return Join(hotspot, nullptr, 0, kWriteKeyless);
}

int CWlanClient::Join(const HotspotInfo& hotspot, const char* key, int keyLength, ProfileWrite mode) {
  if (!HasInterface()) {
    // No scan has found a hotspot yet, so there is no interface to join on.
    LogWrite(LogLock(), LOG_USER | LOG_ERROR, "No wlan interface to connect on");
    return WLAN_ERROR_INVALID_STATE;
  }
  const bool keyless = mode == kWriteKeyless;
  // The key must be 0 to 256 characters, and may be null only with length 0. The keyless mode
  // skips these checks.
  if (!keyless && (keyLength < 0 || keyLength > WLAN_KEY_AREA || (!key && keyLength > 0))) {
    return WLAN_ERROR_INVALID_PARAMETER;
  }

  char ssidText[WLAN_SSID_MAX + 1];
  SsidText(hotspot.ssid, ssidText);
  wchar_t ssidWide[WLAN_SSID_TEXT_AREA + 1] = {};
  const int ssidLength = static_cast<int>(std::strlen(ssidText));
  // An empty SSID skips the conversion and stays empty. Capacity 64 of 65 slots keeps the last
  // slot zero, since AnsiToWide writes no terminator.
  if (ssidLength > 0 && api_->AnsiToWide(ssidText, ssidLength, ssidWide, WLAN_SSID_TEXT_AREA) <= 0) {
    return WLAN_ERROR_NO_UNICODE_TRANSLATION;
  }

  SecretAreas secret;
  size_t keyWideLength = 0;
  char hex[WLAN_HEX_AREA] = {};
  if (!keyless) {
    if (keyLength > 0) {
      // At most WLAN_KEY_AREA of the WLAN_KEY_AREA + 1 slots are filled, so the key text stays
      // terminated.
      const int n = api_->AnsiToWide(key, keyLength, secret.key, WLAN_KEY_AREA);
      if (n <= 0) return WLAN_ERROR_NO_UNICODE_TRANSLATION;
      keyWideLength = static_cast<size_t>(n);
    }
    // hex starts zeroed, as SsidToHex needs; 32 SSID bytes give at most 64 digits.
    SsidToHex(ssidText, hex);
  }

  // kAlwaysWrite and kWriteKeyless always write. kWriteIfMissing writes only when looking up a
  // profile named after the SSID fails for any reason, and that reason is logged.
  bool write = mode != kWriteIfMissing;
  if (!write) {
    const uint32_t result = api_->GetProfile(handle, interfaceInfo->guid, ssidWide);
    if (result != WLAN_OK) {
      LogReason(result);
      write = true;
    }
  }
  if (write) {
    WlanProfileFields fields;
    fields.ssidText = ssidWide;
    fields.ssidHex = keyless ? nullptr : hex;
    // The key pointer is passed in the keyless form too, where BuildProfileXml ignores it.
    fields.key = secret.key;
    fields.keyLength = keyWideLength;
    fields.securityAlgorithm = hotspot.securityAlgorithm;
    const size_t length = BuildProfileXml(fields, secret.document, WLAN_PROFILE_AREA);
    // The key is in the document now (or nowhere); its own copy is done with.
    WlanWipe(secret.key, sizeof secret.key);
    // A document that does not fit is reported as an invalid parameter; the SecretAreas destructor
    // still wipes both areas.
    if (length == 0) return WLAN_ERROR_INVALID_PARAMETER;
    // overwrite true replaces any profile of the same name, for all users.
    const uint32_t result = api_->SetProfile(handle, interfaceInfo->guid, 0, secret.document, true);
    WlanWipe(secret.document, sizeof secret.document);
    if (result != WLAN_OK) {
      LogWrite(LogLock(), LOG_USER | LOG_ERROR, "Wlan set profile failed: %d", static_cast<int>(result));
      return static_cast<int>(result);
    }
  }
  // Covers the path where no profile was written.
  WlanWipe(secret.key, sizeof secret.key);

  WlanConnectionParameters request;
  // The connection goes by profile name, which is the SSID text; the SSID comes from the profile,
  // and any access point may be used.
  request.connectionMode = WLAN_CONNECTION_MODE_PROFILE;
  request.profile = ssidWide;
  request.ssid = nullptr;
  request.desiredBssidList = nullptr;
  request.bssType = WLAN_BSS_TYPE_INFRASTRUCTURE;
  request.flags = WLAN_CONNECTION_FLAG_HIDDEN;

  if (hotspot.connectable != 0) {
    LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Network %s is connectable", ssidText);
  }
  // Connect's result is only logged: the join returns 0 either way, and the outcome arrives as a
  // notification.
  if (api_->Connect(handle, interfaceInfo->guid, request) == WLAN_OK) {
    LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Execute wlan connect success");
  }
  return 0;
}

int CWlanClient::LogReason(uint32_t code) {
  wchar_t text[WLAN_REASON_TEXT_AREA] = {};
  if (api_->ReasonCodeToString(code, text, WLAN_REASON_TEXT_AREA) == WLAN_OK) {
    // The last slot is forced to zero so the text is terminated for the log.
    text[WLAN_REASON_TEXT_AREA - 1] = L'\0';
    return LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Wlan connection reason is: %ls", text);
  }
  return LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Wlan connection reason code is: %d",
                  static_cast<int>(code));
}

void CWlanClient::Close() {
  // Only the record goes; the handle and the registration stay.
  delete interfaceInfo;
  interfaceInfo = nullptr;
}

int CWlanClient::SsidToHex(const char* ssidText, char* out) {
  if (!ssidText || !out) return 0;
  // Digits are appended at out's current end. Example: "AB" appends "4142" and returns 2.
  char* p = out + std::strlen(out);
  int n = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(ssidText); *s; ++s, ++n) {
    *p++ = kHexDigits[*s >> 4];
    *p++ = kHexDigits[*s & 0x0F];
  }
  *p = '\0';
  return n;
}

void CWlanClient::FormatMac(char* out, const uint8_t* bytes, int count) {
  if (!out || !bytes || count < 1) return;
  char* p = out;
  // Example: bytes {0x0A, 0x1B} with count 2 give "0A:1B".
  for (int i = 0; i < count; ++i) {
    if (i > 0) *p++ = ':';
    *p++ = kHexDigits[bytes[i] >> 4];
    *p++ = kHexDigits[bytes[i] & 0x0F];
  }
  *p = '\0';
}

void WaitForWlanConnection(WlanApi* api) {
  if (!api) return;
  // The first check happens only after a 500 ms pause.
  api->Sleep(500);
  for (;;) {
    WlanHandle handle = nullptr;
    if (api->OpenHandle(WLAN_CLIENT_VERSION, &handle) != WLAN_OK) return;
    std::vector<WlanInterfaceRecord> interfaces;
    const uint32_t result = api->EnumInterfaces(handle, &interfaces);
    bool connected = false;
    for (const WlanInterfaceRecord& iface : interfaces) {
      // Any one connected interface ends the wait.
      if (iface.state == WLAN_INTERFACE_CONNECTED) connected = true;
    }
    api->CloseHandle(handle);
    // A failed enumeration ends the wait as well as a connection does.
    if (result != WLAN_OK || connected) return;
    api->Sleep(500);
  }
}

uint32_t WlanNotificationMessage(uint32_t source, uint32_t code) {
  // Only auto-configuration notifications are mapped: the same codes from any other source give 0.
  if (source != WLAN_NOTIFICATION_SOURCE_ACM_ONLY) return 0;
  switch (code) {
    case WLAN_ACM_SCAN_COMPLETE:
      return LQC_MSG_EVENT_DISPLAY_WIFI_SCAN_COMPLETE;
    case WLAN_ACM_CONNECTION_COMPLETE:
      return LQC_MSG_EVENT_DISPLAY_WIFI_CONNECT_SUCCESS;
    case WLAN_ACM_INTERFACE_REMOVAL:
      return LQC_MSG_EVENT_DISPLAY_WIFI_INTERFACE_REMOVAL;
    default:
      return 0;
  }
}
