// The ICMP checksum and the echo packets of the raw-socket ping. Natively the
// kernel is the outside reference: it answers an echo request on loopback only
// when the request's checksum is right, and its answers carry checksums of
// its own.
#include "net/ping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/icmp_checksum.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// The 40-byte echo request of the raw probe: identifier 0x1234, sequence 0,
// 32 bytes of 'x', checksum field zero.
std::vector<uint8_t> ProbeRequest(uint8_t type) {
  std::vector<uint8_t> m = Bytes({type, 0, 0, 0, 0x12, 0x34, 0, 0});
  m.resize(40, 0x78);
  return m;
}

TEST(IcmpChecksum, Vectors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t big_endian;  // IcmpChecksum
    uint16_t host_order;  // IcmpChecksumHostOrder
  };
  const Case cases[] = {
      {"echo header alone", Bytes({0x08, 0x00, 0x00, 0x00}), 0xF7FF, 0xFFF7},
      // RFC 1071's worked example: the sum of these words is 0xDDF2.
      {"RFC 1071 example", Bytes({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}), 0x220D, 0x0D22},
      {"odd length pads a zero low byte", Bytes({0x01, 0x02, 0x03}), static_cast<uint16_t>(~0x0402), 0xFDFB},
      {"nothing", {}, 0xFFFF, 0xFFFF},
      {"carries folded back", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02}), 0xFFFD, 0xFDFF},
      {"probe request", ProbeRequest(8), 0x5E44, 0x445E},
      {"probe reply", ProbeRequest(0), 0x6644, 0x4466},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.big_endian, IcmpChecksum(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(c.host_order, IcmpChecksumHostOrder(c.bytes.data(), c.bytes.size())) << c.what;
  }
}

TEST(IcmpChecksum, StoredChecksumValidates) {
  std::vector<uint8_t> m = ProbeRequest(8);
  uint16_t c = IcmpChecksum(m.data(), m.size());
  m[2] = static_cast<uint8_t>(c >> 8);
  m[3] = static_cast<uint8_t>(c);
  EXPECT_EQ(0x5E, m[2]);
  EXPECT_EQ(0x44, m[3]);
  EXPECT_TRUE(IcmpChecksumValid(m.data(), m.size()));
  m[20] ^= 1;
  EXPECT_FALSE(IcmpChecksumValid(m.data(), m.size()));

  // A long message (the raw path's largest) cannot overflow the sum.
  std::vector<uint8_t> big(65512, 0xFF);
  EXPECT_EQ(0x0000, IcmpChecksum(big.data(), big.size()));
}

TEST(EchoPacket, Layout) {
  std::vector<uint8_t> m(12 + 5, 0);
  uint16_t checksum = BuildEchoPacket(m.data(), m.size(), 0x0102, 0xA0B0, 0x11223344u);
  const std::vector<uint8_t> head = Bytes({8, 0, 0, 0, 0xB0, 0xA0, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11});
  EXPECT_EQ(m[2] | m[3] << 8, checksum);
  m[2] = m[3] = 0;
  EXPECT_EQ(head, std::vector<uint8_t>(m.begin(), m.begin() + 12));
  EXPECT_EQ(std::vector<uint8_t>(5, 0x45), std::vector<uint8_t>(m.begin() + 12, m.end()));
  m[2] = static_cast<uint8_t>(checksum);
  m[3] = static_cast<uint8_t>(checksum >> 8);
  EXPECT_TRUE(IcmpChecksumValid(m.data(), m.size()));
}

// An IPv4 header of ihl words, then the ICMP message.
std::vector<uint8_t> Received(int ihl, uint8_t type, uint16_t id, uint16_t seq, size_t data = 4) {
  std::vector<uint8_t> d(ihl * 4, 0);
  d[0] = static_cast<uint8_t>(0x40 | ihl);
  std::vector<uint8_t> icmp(12 + data, 0x45);
  BuildEchoPacket(icmp.data(), icmp.size(), seq, id, 7);
  icmp[0] = type;
  d.insert(d.end(), icmp.begin(), icmp.end());
  return d;
}

TEST(EchoPacket, JudgeReply) {
  const uint16_t id = 0x4321, seq = 9;
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    int result;
    bool keep_waiting;
    uint32_t error;
  };
  std::vector<uint8_t> short_one = Received(5, 0, id, seq);
  short_one.resize(20 + 11);
  const Case cases[] = {
      {"the reply", Received(5, 0, id, seq), 1, false, 0},
      {"the reply, IP options", Received(7, 0, id, seq), 1, false, 0},
      {"the reply without data", Received(5, 0, id, seq, 0), 1, false, 0},
      {"too short to judge", short_one, 0, true, 59},
      {"another program's", Received(5, 0, id + 1, seq), 0, true, 0},
      {"an earlier sequence", Received(5, 0, id, seq - 1), 0, true, 0},
      // On loopback our own request comes back through the raw socket first.
      {"our own request", Received(5, 8, id, seq), 0, true, 0},
      {"matching but not a reply", Received(5, 3, id, seq), 0, false, 59},
  };
  for (const Case& c : cases) {
    bool keep = !c.keep_waiting;
    uint32_t error = 12345;
    EXPECT_EQ(c.result, JudgeEchoReply(c.datagram.data(), c.datagram.size(), seq, id, &keep, &error))
        << c.what;
    EXPECT_EQ(c.keep_waiting, keep) << c.what;
    EXPECT_EQ(c.error, error) << c.what;
  }
}

TEST(EchoPacket, DataMatches) {
  std::vector<uint8_t> d(32, 0x45);
  EXPECT_TRUE(EchoDataMatches(d.data(), d.size()));
  EXPECT_TRUE(EchoDataMatches(nullptr, 0));
  d[31] = 0x46;
  EXPECT_FALSE(EchoDataMatches(d.data(), d.size()));
}

#ifndef _WIN32
// The kernel drops an echo request with a wrong checksum and answers a right
// one; its answer must check out with our arithmetic too.
TEST(EchoPacket, KernelAnswersOnLoopback) {
  int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (s < 0) GTEST_SKIP() << "no raw socket here (needs CAP_NET_RAW)";
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint16_t id = static_cast<uint16_t>(getpid());
  uint16_t seq = 100;
  for (size_t data : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{1001}}) {
    for (bool corrupt : {false, true}) {
      SCOPED_TRACE(testing::Message() << data << " data bytes" << (corrupt ? ", checksum spoiled" : ""));
      ++seq;
      std::vector<uint8_t> m(12 + data);
      BuildEchoPacket(m.data(), m.size(), seq, id, 0xCAFE);
      if (corrupt) m[2] ^= 0x10;
      ASSERT_EQ(static_cast<ssize_t>(m.size()),
                sendto(s, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
      bool answered = false;
      for (;;) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, corrupt ? 300 : 2000) <= 0) break;
        uint8_t in[2048];
        ssize_t n = recv(s, in, sizeof in, 0);
        ASSERT_GT(n, 0);
        bool keep = false;
        uint32_t error = 0;
        int r = JudgeEchoReply(in, static_cast<size_t>(n), seq, id, &keep, &error);
        if (r == 1) {
          size_t ihl = (in[0] & 0x0F) * 4u;
          EXPECT_TRUE(IcmpChecksumValid(in + ihl, n - ihl));
          EXPECT_TRUE(EchoDataMatches(in + ihl + 12, n - ihl - 12));
          EXPECT_EQ(m.size(), n - ihl);
          answered = true;
          break;
        }
        ASSERT_TRUE(keep) << "a datagram ended the wait without being the reply";
      }
      EXPECT_EQ(!corrupt, answered);
    }
  }
  close(s);
}
#endif

}  // namespace
