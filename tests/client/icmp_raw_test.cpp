/*
 * Tests for the raw ICMP echo helpers: the request's bytes, the checksum, which datagrams count as
 * our reply, round-trip arithmetic and, off Windows, a live run on loopback. Rfc1071Checksum is
 * the reference that IcmpChecksum is compared with. Replies are made from a request by setting
 * type 0 and recomputing the checksum, then wrapped by Datagram in a bare IPv4 header.
 * IcmpIsEchoReply must accept only a complete reply with a valid checksum, the expected identifier
 * and sequence, and unchanged data.
 */
#include "client/icmp_raw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/icmp_checksum.h"

namespace {

// RFC 1071, section 4.1, as written there: 16-bit words taken in network
// order, an odd byte padded, carries folded, complemented.
uint16_t Rfc1071Checksum(const uint8_t* addr, size_t count) {
  // Words are summed in 32 bits so that carries pile up above bit 15 and are folded in afterwards.
  uint32_t sum = 0;
  while (count > 1) {
    sum += static_cast<uint32_t>(addr[0]) << 8 | addr[1];
    addr += 2;
    count -= 2;
  }
  // An odd last byte becomes the high half of a word, as if padded with a zero byte.
  if (count > 0) sum += static_cast<uint32_t>(addr[0]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> EchoRequest(uint16_t id, uint16_t seq) {
  std::vector<uint8_t> m(ICMP_ECHO_SIZE);
  IcmpBuildEchoRequest(m.data(), id, seq);
  return m;
}

// The reply as the raw socket hands it over: an IPv4 header and the message.
std::vector<uint8_t> Datagram(std::vector<uint8_t> icmp, int ip_words = 5) {
  // ip_words counts 32-bit words: 5 gives the plain 20-byte header, 6 adds 4 bytes of options.
  std::vector<uint8_t> d(static_cast<size_t>(ip_words) * 4, 0);
  // Version 4 in the high nibble and the header length in the low one, so 5 words gives 0x45.
  d[0] = static_cast<uint8_t>(0x40 | ip_words);
  // Protocol 1 is ICMP.
  d[9] = 1;
  d.insert(d.end(), icmp.begin(), icmp.end());
  return d;
}

std::vector<uint8_t> Reply(uint16_t id, uint16_t seq) {
  std::vector<uint8_t> m = EchoRequest(id, seq);
  // The checksum field must be zero while the checksum is computed over the message.
  m[0] = 0;
  m[2] = m[3] = 0;
  uint16_t c = IcmpChecksum(m.data(), m.size());
  m[2] = static_cast<uint8_t>(c >> 8);
  m[3] = static_cast<uint8_t>(c);
  return m;
}

// Changing the type from 8 to 0 lowers the first word by 0x0800, so the complemented checksum
// rises by the same amount: 0x5E44 becomes 0x6644.
TEST(IcmpRaw, EchoRequestBytes) {
  std::vector<uint8_t> m = EchoRequest(0x1234, 0);
  std::vector<uint8_t> want = {0x08, 0x00, 0x5E, 0x44, 0x12, 0x34, 0x00, 0x00};
  want.resize(ICMP_ECHO_SIZE, 0x78);
  EXPECT_EQ(want, m);
  EXPECT_TRUE(IcmpChecksumValid(m.data(), m.size()));
  std::vector<uint8_t> zeroed = want;
  zeroed[2] = zeroed[3] = 0;
  EXPECT_EQ(0x5E44, Rfc1071Checksum(zeroed.data(), zeroed.size()));
  std::vector<uint8_t> r = Reply(0x1234, 0);
  EXPECT_EQ(0x66, r[2]);
  EXPECT_EQ(0x44, r[3]);
}

TEST(IcmpRaw, ChecksumAgreesWithRfc1071) {
  // The RFC's own example: the sum of 00 01 f2 03 f4 f5 f6 f7 is ddf2.
  const uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(static_cast<uint16_t>(~0xddf2), IcmpChecksum(example, sizeof example));
  std::mt19937 rng(1071);
  for (size_t length = 0; length < 300; ++length) {
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    // All-0xFF data makes every addition carry, testing the fold.
    if (length % 7 == 0) std::fill(data.begin(), data.end(), 0xFF);  // the carry-heavy case
    EXPECT_EQ(Rfc1071Checksum(data.data(), length), IcmpChecksum(data.data(), length)) << length;
  }
}

TEST(IcmpRaw, WhichRepliesCount) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool counts;
  } cases[] = {
      {"the reply", Datagram(Reply(0x1234, 5)), true},
      {"IPv4 options before it", Datagram(Reply(0x1234, 5), 6), true},
      {"our own request", Datagram(EchoRequest(0x1234, 5)), false},
      {"the previous sequence", Datagram(Reply(0x1234, 4)), false},
      {"another identifier", Datagram(Reply(0x4321, 5)), false},
      {"cut short",
       [] {
         auto d = Datagram(Reply(0x1234, 5));
         d.resize(d.size() - 1);
         return d;
       }(),
       false},
      {"bad checksum",
       [] {
         auto d = Datagram(Reply(0x1234, 5));
         // Offset 23 is the checksum's low byte behind a 20-byte header.
         d[20 + 3] ^= 1;
         return d;
       }(),
       false},
      {"other data",
       [] {
         // The checksum is made valid again so that only the changed data byte can reject it.
         auto m = Reply(0x1234, 5);
         m[20] = 'y';
         m[2] = m[3] = 0;
         uint16_t c = IcmpChecksum(m.data(), m.size());
         m[2] = static_cast<uint8_t>(c >> 8);
         m[3] = static_cast<uint8_t>(c);
         return Datagram(m);
       }(),
       false},
      {"destination unreachable",
       [] {
         auto d = Datagram(Reply(0x1234, 5));
         d[20] = 3;
         return d;
       }(),
       false},
      {"too short for an IPv4 header", std::vector<uint8_t>(12, 0x45), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.counts, IcmpIsEchoReply(c.datagram.data(), c.datagram.size(), 0x1234, 5)) << c.name;
}

TEST(IcmpRaw, RoundTripAcrossSecondsAndMinutes) {
  struct Case {
    int s0, ms0, s1, ms1, rtt;
  } cases[] = {{10, 900, 11, 100, 200}, {59, 950, 0, 20, 70}, {3, 5, 3, 9, 4}, {0, 0, 0, 0, 0}};
  // Seconds wrap at a minute: 59.950 to 0.020 is 50 ms plus 20 ms, giving 70.
  for (const Case& c : cases) EXPECT_EQ(c.rtt, IcmpRoundTripMs(c.s0, c.ms0, c.s1, c.ms1));
}

#ifndef _WIN32
// Against the kernel's ICMP on the loopback of a namespace made for the test
// (scripts/netns-run.sh); the first datagram read back is our own request.
TEST(IcmpRaw, KernelAnswersOnLoopback) {
  if (!std::getenv("ORV_NS")) GTEST_SKIP() << "runs inside netns-run.sh";
  std::vector<int> times;
  int r = RawPingRun(
      "127.0.0.1", 3, [](void* ctx, int ms) { static_cast<std::vector<int>*>(ctx)->push_back(ms); }, &times);
  EXPECT_EQ(0, r);
  ASSERT_EQ(3u, times.size());
  for (int t : times) {
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 1000);
  }
  // An empty address fails with -1.
  EXPECT_EQ(-1, RawPingRun(
                    "", 1, [](void*, int) {}, nullptr));
}
#endif

}  // namespace
