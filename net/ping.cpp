// Building and judging echo packets for the raw-socket ping.
#include "net/ping.h"

#include <cstring>

#include "base/icmp_checksum.h"

namespace {

const uint8_t kEchoReply = 0;
const uint8_t kEchoRequest = 8;

void PutLittleEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetLittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

uint16_t BuildEchoPacket(uint8_t* message, size_t length, uint16_t sequence, uint16_t identifier,
                         uint32_t tick) {
  message[0] = kEchoRequest;
  message[1] = 0;
  PutLittleEndian16(message + 2, 0);
  PutLittleEndian16(message + 4, identifier);
  PutLittleEndian16(message + 6, sequence);
  message[8] = static_cast<uint8_t>(tick);
  message[9] = static_cast<uint8_t>(tick >> 8);
  message[10] = static_cast<uint8_t>(tick >> 16);
  message[11] = static_cast<uint8_t>(tick >> 24);
  std::memset(message + ECHO_HEADER_SIZE, ECHO_DATA_BYTE, length - ECHO_HEADER_SIZE);
  uint16_t checksum = IcmpChecksumHostOrder(message, length);
  PutLittleEndian16(message + 2, checksum);
  return checksum;
}

int JudgeEchoReply(const uint8_t* datagram, size_t length, uint16_t sequence, uint16_t identifier,
                   bool* keep_waiting, uint32_t* error) {
  *keep_waiting = true;
  *error = 0;
  if (length < 1) {
    *error = ECHO_ERROR_UNEXPECTED;
    return 0;
  }
  size_t ip_header = static_cast<size_t>(datagram[0] & 0x0F) * 4;
  if (length < ip_header + ECHO_HEADER_SIZE) {
    *error = ECHO_ERROR_UNEXPECTED;
    return 0;
  }
  const uint8_t* icmp = datagram + ip_header;
  if (GetLittleEndian16(icmp + 4) != identifier) return 0;  // another program's echo
  if (GetLittleEndian16(icmp + 6) != sequence) return 0;    // a late answer to an earlier echo
  // On loopback the raw socket also receives our own request, which carries
  // the same identifier and sequence: it is not an answer, so wait on.
  if (icmp[0] == kEchoRequest) return 0;
  *keep_waiting = false;
  if (icmp[0] == kEchoReply) return 1;
  *error = ECHO_ERROR_UNEXPECTED;
  return 0;
}

bool EchoDataMatches(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != ECHO_DATA_BYTE) return false;
  }
  return true;
}
