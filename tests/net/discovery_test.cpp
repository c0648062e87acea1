// The discovery datagrams: the request bytes, the reply parser and the
// broadcast address arithmetic.
#include "net/discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#endif

namespace {

// Builds a datagram the way a reply arrives: the 4-byte prefix from StampDiscoveryRequest, then
// the text with no terminator.
std::vector<uint8_t> Datagram(uint32_t prefix, const std::string& text) {
  std::vector<uint8_t> d(4 + text.size());
  StampDiscoveryRequest(d.data(), prefix);
  std::memcpy(d.data() + 4, text.data(), text.size());
  return d;
}

TEST(DiscoveryRequest, BytesForAName) {
  uint8_t d[300];
  int n = MakeDiscoveryRequest(d, sizeof d, "PC1");
  // 4 bytes of prefix and the 22 characters of the three lines.
  ASSERT_EQ(26, n);
  // Stamping after MakeDiscoveryRequest rewrites only the first 4 bytes, and the expected 44 33 22
  // 11 for 0x11223344 shows the prefix is stored least significant byte first.
  StampDiscoveryRequest(d, 0x11223344u);
  const uint8_t expected_prefix[4] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, std::memcmp(d, expected_prefix, 4));
  EXPECT_EQ(std::string("LQP REQ\nNAME=PC1\nIP=?\n"), std::string(reinterpret_cast<char*>(d) + 4, n - 4));
}

TEST(DiscoveryRequest, NamesAndRoom) {
  struct Case {
    const char* name;
    size_t room;
    std::string text;  // empty: the request does not fit
  };
  // With the name cut to 255 the text is 8 + 5 + 255 + 1 + 5 = 274 characters, 278 bytes with the
  // prefix, which fits the room of 400.
  const std::string long_name(300, 'n');
  const Case cases[] = {
      {nullptr, 300, "LQP REQ\nNAME=\nIP=?\n"},
      {"", 300, "LQP REQ\nNAME=\nIP=?\n"},
      {"Room 7", 300, "LQP REQ\nNAME=Room 7\nIP=?\n"},
      // The name is bounded to 255 characters, like the broadcaster's field.
      {long_name.c_str(), 400, "LQP REQ\nNAME=" + std::string(255, 'n') + "\nIP=?\n"},
      // 4 + 22 bytes plus room for the formatter's terminator.
      {"PC1", 27, "LQP REQ\nNAME=PC1\nIP=?\n"},
      {"PC1", 26, ""},
      {"PC1", 4, ""},
  };
  for (const Case& c : cases) {
    // The area runs 8 bytes past the room and is filled with 0xEE, so the check on d[c.room] below
    // sees any byte written at or beyond the room, a terminator included.
    std::vector<uint8_t> d(c.room + 8, 0xEE);
    int n = MakeDiscoveryRequest(d.data(), c.room, c.name);
    if (c.text.empty()) {
      EXPECT_EQ(0, n) << c.room;
    } else {
      ASSERT_EQ(static_cast<int>(c.text.size() + 4), n) << c.room;
      EXPECT_EQ(c.text, std::string(reinterpret_cast<char*>(d.data()) + 4, n - 4));
    }
    EXPECT_EQ(0xEE, d[c.room]) << "wrote past the area of " << c.room;
  }
}

// The zero byte after the head hides every key behind it; sizeof minus 1 keeps the zero and the
// keys in the string, where building from the bare pointer would stop at the zero.
const char kHiddenKeysText[] = "LQP ECHO\n\0NAME=P\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n";
const std::string kHiddenKeys(kHiddenKeysText, sizeof kHiddenKeysText - 1);

TEST(DiscoveryReply, Table) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    std::string name;
    int width, height, sessions;
  };
  const std::string name70(70, 'a');
  const Case cases[] = {
      {"plain", "LQP ECHO\nNAME=Room 1\nWIDTH=1920\nHEIGHT=1080\nSESSIONS=0\n", true, "Room 1", 1920, 1080,
       0},
      // The head is matched as exactly "LQP ECHO" and a line feed.
      {"CR LF after the head", "LQP ECHO\r\nNAME=P\r\nWIDTH=1280\r\nHEIGHT=720\r\nSESSIONS=0\r\n", false, "",
       0, 0, 0},
      {"CR LF lines", "LQP ECHO\nNAME=Room 1\r\nWIDTH=1920\r\nHEIGHT=1080\r\nSESSIONS=2\r\n", true, "Room 1",
       1920, 1080, 1},
      {"keys in another order, extra keys", "LQP ECHO\nSESSIONS=1\nHEIGHT=768\nVER=3\nWIDTH=1366\nNAME=B\n",
       true, "B", 1366, 768, 1},
      {"no line break at the end", "LQP ECHO\nNAME=P\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0", true, "P", 1280,
       720, 0},
      {"lower-case head", "lqp echo\nNAME=P\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", false, "", 0, 0, 0},
      {"head without its line feed", "LQP ECHO NAME=P\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", false, "", 0, 0,
       0},
      {"a request, not a reply", "LQP REQ\nNAME=P\nIP=?\n", false, "", 0, 0, 0},
      {"no NAME", "LQP ECHO\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", false, "", 0, 0, 0},
      {"no WIDTH", "LQP ECHO\nNAME=P\nHEIGHT=720\nSESSIONS=0\n", false, "", 0, 0, 0},
      {"no HEIGHT", "LQP ECHO\nNAME=P\nWIDTH=1280\nSESSIONS=0\n", false, "", 0, 0, 0},
      {"no SESSIONS", "LQP ECHO\nNAME=P\nWIDTH=1280\nHEIGHT=720\n", false, "", 0, 0, 0},
      {"keys are case-sensitive", "LQP ECHO\nname=P\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", false, "", 0, 0,
       0},
      {"keys hidden behind a zero byte", kHiddenKeys, false, "", 0, 0, 0},
      {"empty NAME", "LQP ECHO\nNAME=\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", true, "", 1280, 720, 0},
      {"NAME cut at #", "LQP ECHO\nNAME=Room#2\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", true, "Room", 1280,
       720, 0},
      {"NAME only a comment", "LQP ECHO\nNAME=#2\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", true, "", 1280, 720,
       0},
      {"NAME trimmed", "LQP ECHO\nNAME= \tmy box  #x\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", true, "my box",
       1280, 720, 0},
      // The lookup finds the key anywhere, also inside a longer key.
      {"XNAME before NAME", "LQP ECHO\nXNAME=a\nNAME=b\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", true, "a",
       1280, 720, 0},
      {"NAME of 70 characters", "LQP ECHO\nNAME=" + name70 + "\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n", true,
       std::string(63, 'a'), 1280, 720, 0},
      {"numbers read like atoi", "LQP ECHO\nNAME=P\nWIDTH= 1024px\nHEIGHT=+768\nSESSIONS=x\n", true, "P",
       1024, 768, 0},
      {"negative SESSIONS counts", "LQP ECHO\nNAME=P\nWIDTH=1280\nHEIGHT=720\nSESSIONS=-1\n", true, "P", 1280,
       720, 1},
      // The screen size drives the display-mode switch: a side outside
      // 320..8192 gives the default 1280 x 800 for both sides.
      {"empty WIDTH", "LQP ECHO\nNAME=P\nWIDTH=\nHEIGHT=1080\nSESSIONS=0\n", true, "P", 1280, 800, 0},
      {"negative HEIGHT", "LQP ECHO\nNAME=P\nWIDTH=1920\nHEIGHT=-1080\nSESSIONS=0\n", true, "P", 1280, 800,
       0},
      {"huge WIDTH", "LQP ECHO\nNAME=P\nWIDTH=99999\nHEIGHT=1080\nSESSIONS=0\n", true, "P", 1280, 800, 0},
      {"WIDTH 319", "LQP ECHO\nNAME=P\nWIDTH=319\nHEIGHT=1080\nSESSIONS=0\n", true, "P", 1280, 800, 0},
      {"HEIGHT 8193", "LQP ECHO\nNAME=P\nWIDTH=1920\nHEIGHT=8193\nSESSIONS=0\n", true, "P", 1280, 800, 0},
      {"smallest and largest sides", "LQP ECHO\nNAME=P\nWIDTH=320\nHEIGHT=8192\nSESSIONS=0\n", true, "P", 320,
       8192, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each datagram is stamped 1000 and parsed at tick 1250, so every accepted reply must carry a
    // round trip of 1250 - 1000 = 250.
    std::vector<uint8_t> d = Datagram(1000, c.text);
    DiscoveryReply r;
    // Filling the reply with 0x5A makes a field the parser leaves unwritten show up as a wrong
    // value instead of matching zero by chance.
    std::memset(&r, 0x5A, sizeof r);
    bool ok = ParseDiscoveryReply(d.data(), d.size(), 1250, &r);
    ASSERT_EQ(c.accepted, ok);
    if (!ok) continue;
    // Per the table, the name loses everything from a '#', its leading and trailing spaces and
    // tabs and any CR, and is cut to 63 characters, so 70 'a's give 63.
    EXPECT_EQ(c.name, std::string(r.name));
    EXPECT_EQ(c.width, r.width);
    EXPECT_EQ(c.height, r.height);
    // Sessions comes out as 0 or 1: counts of 2 and -1 both give 1, while 0 and the non-number 'x'
    // give 0.
    EXPECT_EQ(c.sessions, r.sessions);
    EXPECT_EQ(250u, r.roundTrip);
    EXPECT_EQ(nullptr, std::strpbrk(r.name, "\r\n"));
  }
}

TEST(DiscoveryReply, Lengths) {
  const std::string good = "LQP ECHO\nNAME=P\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n";
  DiscoveryReply r;
  EXPECT_FALSE(ParseDiscoveryReply(nullptr, 0, 0, &r));
  std::vector<uint8_t> d = Datagram(0, good);
  EXPECT_FALSE(ParseDiscoveryReply(d.data(), 0, 0, &r)) << "empty datagram";
  EXPECT_FALSE(ParseDiscoveryReply(d.data(), 3, 0, &r)) << "shorter than the prefix";
  // The head must lie within the received bytes.
  EXPECT_FALSE(ParseDiscoveryReply(d.data(), 4 + 8, 0, &r));

  // A reply padded with a long extra key up to 1023 bytes is read; one more
  // byte is more than the listener reads.
  std::string padded = good + "PAD=";
  // The good reply is 49 characters and PAD= adds 4, so 1023 - 4 - 53 = 966 'p's make a 1019-byte
  // text and a datagram of exactly 1023 bytes.
  padded += std::string(1023 - 4 - padded.size(), 'p');
  std::vector<uint8_t> full = Datagram(0, padded);
  ASSERT_EQ(1023u, full.size());
  EXPECT_TRUE(ParseDiscoveryReply(full.data(), full.size(), 0, &r));
  // At 1024 bytes the datagram is rejected although its text is still well formed.
  full.push_back('p');
  EXPECT_FALSE(ParseDiscoveryReply(full.data(), full.size(), 0, &r));
}

TEST(DiscoveryReply, RoundTripWrapsWithTheTickCount) {
  std::vector<uint8_t> d = Datagram(0xFFFFFFF0u, "LQP ECHO\nNAME=P\nWIDTH=1280\nHEIGHT=720\nSESSIONS=0\n");
  DiscoveryReply r;
  // The tick 0x10 comes after the counter wrapped from the stamp 0xFFFFFFF0; the unsigned
  // difference 0x10 - 0xFFFFFFF0 wraps to 0x20, 32 ms, instead of a huge value.
  ASSERT_TRUE(ParseDiscoveryReply(d.data(), d.size(), 0x10u, &r));
  EXPECT_EQ(0x20u, r.roundTrip);
}

TEST(DiscoveryAddress, DirectedBroadcast) {
  struct Case {
    const char* address;
    const char* mask;
    const char* broadcast;
  };
  const Case cases[] = {
      {"192.168.1.10", "255.255.255.0", "192.168.1.255"},
      {"10.0.0.5", "255.0.0.0", "10.255.255.255"},
      {"172.16.5.4", "255.255.240.0", "172.16.15.255"},
      {"10.1.2.3", "255.255.255.255", "10.1.2.3"},
      // An adapter that is not connected.
      {"0.0.0.0", "0.0.0.0", "255.255.255.255"},
      {"", "", "255.255.255.255"},
  };
  for (const Case& c : cases) {
    char text[16];
    FormatIPv4(DirectedBroadcast(c.address, c.mask), text);
    EXPECT_STREQ(c.broadcast, text) << c.address << "/" << c.mask;
  }
}

#ifndef _WIN32
// inet_pton is the reference for strict dotted-quad text.
TEST(DiscoveryAddress, ParseAgreesWithInetPton) {
  // The texts mix good addresses with missing or extra parts, values above 255, leading zeros,
  // signs, spaces and letters; inet_pton alone decides which must pass.
  const char* texts[] = {"0.0.0.0",    "255.255.255.255", "192.168.43.1", "1.2.3",    "1.2.3.4.5",
                         "256.1.1.1",  "1..2.3",          "1.2.3.4 ",     " 1.2.3.4", "01.2.3.4",
                         "0.0.0.00",   "1.2.3.-4",        "1.2.3.4a",     "",         "a.b.c.d",
                         "1000.1.1.1", "10.0.0.255",      "9.99.100.199"};
  for (const char* t : texts) {
    in_addr ref;
    bool ref_ok = inet_pton(AF_INET, t, &ref) == 1;
    uint32_t mine = 0;
    bool ok = ParseIPv4(t, &mine);
    EXPECT_EQ(ref_ok, ok) << "'" << t << "'";
    // Values are compared only where both accept, and s_addr is in network byte order, so
    // ParseIPv4 must store its result in the same order.
    if (ok && ref_ok) {
      EXPECT_EQ(ref.s_addr, mine) << t;
    }
  }
}
#endif

TEST(DiscoveryAddress, AddressListKeepsWholeAddresses) {
  const uint32_t addresses[] = {0x0100007Fu, 0x0A01A8C0u,
                                0xFFFFFFFFu};  // 127.0.0.1 192.168.1.10 255.255.255.255
  struct Case {
    size_t size;
    const char* text;
  };
  const Case cases[] = {
      {64, "127.0.0.1 192.168.1.10 255.255.255.255"},
      {39, "127.0.0.1 192.168.1.10 255.255.255.255"},
      {38, "127.0.0.1 192.168.1.10"},
      {10, "127.0.0.1"},
      {9, ""},
      {1, ""},
  };
  for (const Case& c : cases) {
    // The area is 4 bytes longer than the size and filled with 'Z', so text[c.size] shows whether
    // anything was written past the size.
    std::vector<char> text(c.size + 4, 'Z');
    int n = FormatAddressList(addresses, 3, text.data(), c.size);
    EXPECT_STREQ(c.text, text.data()) << c.size;
    EXPECT_EQ(static_cast<int>(std::strlen(c.text)), n);
    EXPECT_EQ('Z', text[c.size]) << "wrote past the area of " << c.size;
  }
}

// Junk any LAN host can send (an empty datagram, one too long for the
// area) is dropped and read past; only a socket error pauses the listener.
TEST(DiscoveryListener, WhatAReceiveMeans) {
  struct Case {
    int result, error;
    DiscoveryReceive outcome;
  } cases[] = {
      {1, 0, DISCOVERY_RECEIVE_DATAGRAM},
      {1023, 0, DISCOVERY_RECEIVE_DATAGRAM},
      {0, 0, DISCOVERY_RECEIVE_DROPPED},                       // empty datagram
      {-1, DISCOVERY_WSAEMSGSIZE, DISCOVERY_RECEIVE_DROPPED},  // longer than 1023 bytes
      {-1, 10038, DISCOVERY_RECEIVE_FAILED},                   // WSAENOTSOCK
      {-1, 10054, DISCOVERY_RECEIVE_FAILED},                   // WSAECONNRESET
      {-1, 10050, DISCOVERY_RECEIVE_FAILED},                   // WSAENETDOWN
  };
  // A positive byte count, 1 or 1023, is a datagram and 0 is dropped; for -1 the error code
  // decides: message too long drops the datagram, while a bad socket, a reset or a network down
  // fails the receive.
  for (const Case& c : cases)
    EXPECT_EQ(c.outcome, ClassifyDiscoveryReceive(c.result, c.error)) << c.result << " " << c.error;
}

TEST(DiscoveryListener, DroppedDatagramsLogOnceASecond) {
  // Due says whether a line may be logged at tick now: the first call is due, later ones only once
  // 1000 ms have passed since the last due tick, so 5999 is not and 6000 is.
  DiscoveryLogLimit limit;
  struct Step {
    uint32_t now;
    bool due;
  } steps[] = {
      {5000, true},
      {5000, false},
      {5999, false},
      {6000, true},
      {6001, false},
      // the tick count wraps after 49.7 days
      {0xFFFFFF00u, true},
      {0xFFFFFFFFu, false},
      {0x000002E8u, true},
  };
  // Across the wrap the distance is unsigned: from 0xFFFFFF00, 0xFFFFFFFF is 255 ms later and not
  // due, while 0x2E8 is 0x2E8 + 0x100 = 0x3E8 = 1000 ms later and due.
  for (const Step& s : steps) EXPECT_EQ(s.due, limit.Due(s.now)) << s.now;
  DiscoveryLogLimit first;
  EXPECT_TRUE(first.Due(0)) << "the first line is never held back";
}

}  // namespace
