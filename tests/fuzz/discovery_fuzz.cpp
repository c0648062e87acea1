// The discovery reply parser on hostile datagrams: any host of the LAN can
// answer the broadcast, and what it sends becomes a row of the device list.
// The datagram lies in a block of exactly its size, so a read past it is
// caught; a reply that parses must hold what the list relies on.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "net/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> datagram(data, data + size);
  DiscoveryReply r;
  if (!ParseDiscoveryReply(datagram.data(), size, 0x12345678u, &r)) return 0;
  if (size < DISCOVERY_PREFIX_SIZE || size >= DISCOVERY_RECEIVE_AREA) abort();
  const size_t name = strnlen(r.name, sizeof r.name);
  if (name == sizeof r.name || strpbrk(r.name, "\r\n")) abort();
  const bool sized = r.width >= DISCOVERY_MIN_SIDE && r.width <= DISCOVERY_MAX_SIDE &&
                     r.height >= DISCOVERY_MIN_SIDE && r.height <= DISCOVERY_MAX_SIDE;
  if (!sized) abort();
  if (r.sessions > 1) abort();
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}
