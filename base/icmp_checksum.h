// The Internet checksum (RFC 1071) of ICMP messages, shared by the raw echo
// probe and the ICMP echo class.
//
// IcmpChecksum reads the bytes as big-endian 16-bit words, so its result is
// stored big-endian into a message. IcmpChecksumHostOrder is the same sum
// read in little-endian words (the value a little-endian host computes and
// stores as it is); both put the same two bytes on the wire, since the
// one's complement sum commutes with swapping the bytes of every word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace icmp_checksum_detail {

// Sum of big-endian words, an odd last byte as the high half of a word,
// carries folded back until none are left.
inline uint32_t FoldedSum(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    sum += static_cast<uint32_t>(p[i]) << 8 | p[i + 1];
    // Fold as we go so that messages of any length cannot overflow.
    if (sum > 0xFFFF0000u) sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (i < length) sum += static_cast<uint32_t>(p[i]) << 8;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

}  // namespace icmp_checksum_detail

// The checksum of the message as computed with its checksum field 0; store
// its low 16 bits big-endian.
inline uint16_t IcmpChecksum(const void* data, size_t length) {
  return static_cast<uint16_t>(~icmp_checksum_detail::FoldedSum(data, length));
}

// True when the message, checksum field included, sums to 0xFFFF.
inline bool IcmpChecksumValid(const void* data, size_t length) {
  return icmp_checksum_detail::FoldedSum(data, length) == 0xFFFF;
}

// The checksum read in little-endian words: store it as it is on a
// little-endian host (x86). Of the bytes 08 00 00 00 it is 0xFFF7.
inline uint16_t IcmpChecksumHostOrder(const void* data, size_t length) {
  uint16_t be = IcmpChecksum(data, length);
  return static_cast<uint16_t>(be << 8 | be >> 8);
}
