// The discovery datagrams: building the request, reading the reply, and the
// address arithmetic of the broadcaster. No sockets here.
#include "net/discovery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config.h"

namespace {

const char kRequestFormat[] = "LQP REQ\nNAME=%s\nIP=?\n";
const char kReplyHead[] = "LQP ECHO\n";
const size_t kReplyHeadLength = sizeof kReplyHead - 1;

uint32_t ReadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads one key's value; false when the key is absent. The value area is
// zero-filled first, so a value cut at max characters stays terminated.
bool ReadValue(const char* text, const char* key, char* value, size_t area, size_t max) {
  std::memset(value, 0, area);
  return GetTextValue(text, key, value, max) == 1;
}

}  // namespace

int MakeDiscoveryRequest(uint8_t* datagram, size_t size, const char* name) {
  if (datagram == nullptr || size <= DISCOVERY_PREFIX_SIZE) return 0;
  // The name is bounded like the broadcaster's 256-character field.
  char bounded[256] = {};
  if (name != nullptr) std::strncpy(bounded, name, sizeof bounded - 1);
  char* text = reinterpret_cast<char*>(datagram) + DISCOVERY_PREFIX_SIZE;
  size_t room = size - DISCOVERY_PREFIX_SIZE;
  int n = std::snprintf(text, room, kRequestFormat, bounded);
  // snprintf writes a terminator that is not sent; it still needs the room.
  if (n <= 0 || static_cast<size_t>(n) >= room) return 0;
  std::memset(datagram, 0, DISCOVERY_PREFIX_SIZE);
  return n + DISCOVERY_PREFIX_SIZE;
}

void StampDiscoveryRequest(uint8_t* datagram, uint32_t tick) {
  datagram[0] = static_cast<uint8_t>(tick);
  datagram[1] = static_cast<uint8_t>(tick >> 8);
  datagram[2] = static_cast<uint8_t>(tick >> 16);
  datagram[3] = static_cast<uint8_t>(tick >> 24);
}

bool NormalizeScreenSize(int32_t* width, int32_t* height) {
  bool w_ok = *width >= DISCOVERY_MIN_SIDE && *width <= DISCOVERY_MAX_SIDE;
  bool h_ok = *height >= DISCOVERY_MIN_SIDE && *height <= DISCOVERY_MAX_SIDE;
  if (w_ok && h_ok) return false;
  // One bad side makes the pair untrustworthy: keep the sides together.
  *width = DISCOVERY_DEFAULT_WIDTH;
  *height = DISCOVERY_DEFAULT_HEIGHT;
  return true;
}

bool ParseDiscoveryReply(const uint8_t* data, size_t length, uint32_t now, DiscoveryReply* reply) {
  if (data == nullptr || reply == nullptr) return false;
  if (length == 0 || length >= DISCOVERY_RECEIVE_AREA) return false;
  if (length < DISCOVERY_PREFIX_SIZE + kReplyHeadLength) return false;
  if (std::memcmp(data + DISCOVERY_PREFIX_SIZE, kReplyHead, kReplyHeadLength) != 0) return false;

  char text[DISCOVERY_RECEIVE_AREA];
  size_t text_length = length - DISCOVERY_PREFIX_SIZE;
  std::memcpy(text, data + DISCOVERY_PREFIX_SIZE, text_length);
  text[text_length] = '\0';

  DiscoveryReply r;
  std::memset(&r, 0, sizeof r);
  char value[DISCOVERY_RECEIVE_AREA];
  // The keys are read in this order and the reply is dropped at the first
  // one that is missing.
  if (!ReadValue(text, "NAME", r.name, sizeof r.name, sizeof r.name - 1)) return false;
  if (!ReadValue(text, "WIDTH", value, sizeof value, sizeof value - 1)) return false;
  r.width = std::atoi(value);
  if (!ReadValue(text, "HEIGHT", value, sizeof value, sizeof value - 1)) return false;
  r.height = std::atoi(value);
  if (!ReadValue(text, "SESSIONS", value, sizeof value, sizeof value - 1)) return false;
  r.sessions = std::atoi(value) != 0 ? 1 : 0;
  NormalizeScreenSize(&r.width, &r.height);
  r.roundTrip = now - ReadLittleEndian32(data);
  *reply = r;
  return true;
}

bool ParseIPv4(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  uint32_t octets[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') return false;
    // "010" would be octal to some readers: refuse leading zeros outright.
    if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') return false;
    uint32_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      if (++digits > 3 || v > 255) return false;
      ++p;
    }
    octets[i] = v;
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  if (*p != '\0') return false;
  *address = octets[0] | octets[1] << 8 | octets[2] << 16 | octets[3] << 24;
  return true;
}

void FormatIPv4(uint32_t address, char text[16]) {
  std::snprintf(text, 16, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
                address >> 24);
}

uint32_t DirectedBroadcast(const char* address, const char* mask) {
  uint32_t a = 0;
  uint32_t m = 0;
  if (!ParseIPv4(address, &a)) a = 0;
  if (!ParseIPv4(mask, &m)) m = 0;
  return a | ~m;
}

int FormatAddressList(const uint32_t* addresses, size_t count, char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  text[0] = '\0';
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    char one[16];
    FormatIPv4(addresses[i], one);
    size_t need = std::strlen(one) + (length > 0 ? 1 : 0);
    if (length + need >= size) break;
    if (length > 0) text[length++] = ' ';
    std::memcpy(text + length, one, std::strlen(one) + 1);
    length += std::strlen(one);
  }
  return static_cast<int>(length);
}

DiscoveryReceive ClassifyDiscoveryReceive(int result, int error) {
  if (result > 0) return DISCOVERY_RECEIVE_DATAGRAM;
  if (result == 0 || error == DISCOVERY_WSAEMSGSIZE) return DISCOVERY_RECEIVE_DROPPED;
  return DISCOVERY_RECEIVE_FAILED;
}
