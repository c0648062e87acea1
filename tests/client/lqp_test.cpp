#include "client/lqp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/messages.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(LqpPackets, ConfigurationPacketLayout) {
  uint8_t p[LQP_CONFIG_PACKET_SIZE];
  std::memset(p, 0xAA, sizeof p);
  // 2^32 + 0x5E0F1234 seconds: a time past 2106 shows that the high word is used.
  LqpBuildConfigPacket(p, 1280, 800, (int64_t{1} << 32) + 0x5E0F1234);
  const std::vector<uint8_t> want =
      Bytes({'L', 'Q', 'P',  ' ',  0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 48,  // header
             0,   0,   0,    0,    0,    0,    0x02, 0x02, 0, 0, 0, 0,               // 16: 0, media code, 0
             0,   0,   0x05, 0x00, 0,    0,    0x03, 0x20,                           // 28: width, height
             0,   0,   0x05, 0x00, 0,    0,    0x03, 0x20,                           // 36: again
             0,   0,   0,    0,    0,    0,    0,    0,    0, 0, 0, 0,               // 44: zero
             0,   0,   0,    1,    0x5E, 0x0F, 0x12, 0x34});  // 56: time, high word first
  ASSERT_EQ(want.size(), sizeof p);
  EXPECT_EQ(want, std::vector<uint8_t>(p, p + sizeof p));
}

TEST(LqpPackets, FramePrefixCountsDescriptionWithFrame) {
  std::vector<uint8_t> packet(LQP_FRAME_PREFIX_SIZE + 5000, 0xEE);
  LqpWriteFramePrefix(packet.data(), 5000, 1920, 1080, 32);
  LQPHeader h;
  LqpParseHeader(packet.data(), &h);
  EXPECT_TRUE(LqpTagValid(h));
  EXPECT_EQ(0u, h.reserved);
  EXPECT_EQ(static_cast<uint32_t>(LQP_CMD_MEDIA), h.command);
  EXPECT_EQ(5020u, h.length);
  EXPECT_EQ(packet.size(), LQP_HEADER_SIZE + h.length);
  EXPECT_EQ(0u, LqpGetU32(&packet[16]));
  EXPECT_EQ(1920u, LqpGetU32(&packet[20]));
  EXPECT_EQ(1080u, LqpGetU32(&packet[24]));
  EXPECT_EQ(32u, LqpGetU32(&packet[28]));
  EXPECT_EQ(0x202u, LqpGetU32(&packet[32]));
  EXPECT_EQ(0xEE, packet[36]);  // the frame itself is not touched
}

TEST(LqpPackets, NoChangeAndByeAreHeaderAndTwentyZeros) {
  struct Case {
    void (*build)(uint8_t*);
    int command;
  } cases[] = {{LqpBuildNoChangePacket, 254}, {LqpBuildByePacket, 10}};
  for (const Case& c : cases) {
    uint8_t p[LQP_FRAME_PREFIX_SIZE + 1];
    std::memset(p, 0x55, sizeof p);
    c.build(p);
    std::vector<uint8_t> want = Bytes({'L', 'Q', 'P', ' ', 0, 0, 0, 0, 0, 0, 0, c.command, 0, 0, 0, 20});
    want.resize(36, 0);
    want.push_back(0x55);  // nothing written past the 36 bytes
    EXPECT_EQ(want, std::vector<uint8_t>(p, p + sizeof p)) << "command " << c.command;
  }
}

TEST(LqpPackets, HeaderIsBigEndian) {
  uint8_t p[16];
  LqpWriteHeader(p, 0x01020304, 0xA0B0C0D0);
  EXPECT_EQ(Bytes({'L', 'Q', 'P', ' ', 0, 0, 0, 0, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}),
            std::vector<uint8_t>(p, p + 16));
  p[3] = '_';
  LQPHeader h;
  LqpParseHeader(p, &h);
  EXPECT_FALSE(LqpTagValid(h));
  EXPECT_EQ(0x01020304u, h.command);
  EXPECT_EQ(0xA0B0C0D0u, h.length);
}

// Times in microseconds from an injected clock: t0 at the pass start, t3
// after the send.
TEST(LqpPacing, FramePassLastsAtLeast31Ms) {
  struct Case {
    uint64_t t0, t3;
    uint32_t sleep;
  } cases[] = {
      {1000000, 1000000, 31000},
      {1000000, 1010000, 21000},
      {1000000, 1029000, 2000},
      {1000000, 1029500, 1500},  // between two milliseconds: still 31 ms in all
      {1000000, 1029999, 1001},
      {1000000, 1030000, 0},
      {1000000, 1031000, 0},
      {1000000, 5000000, 0},
      {0xFFFFFFFFull, 0x100000000ull + 20999, 10000},  // past 32 bits: 21 ms spent
      {5000, 4000, 0},                                 // a clock going back sleeps nothing
  };
  for (const Case& c : cases) EXPECT_EQ(c.sleep, LqpPacingSleepUs(c.t0, c.t3)) << c.t0 << " -> " << c.t3;
}

TEST(LqpPacing, WaitLeavesTheTimersLatenessToYielding) {
  struct Case {
    uint32_t late_us;
    uint64_t left_us;
    uint32_t ms;
  } cases[] = {
      {1000, 31000, 30},                   // ends about 31 ms from now, on average
      {1000, 2000, 1},   {1000, 1999, 0},  // a 1 ms wait would end late: yield instead
      {1000, 1000, 0},   {1000, 0, 0},    {2500, 31000, 28}, {0, 999, 0},
      {0, 1000, 1},      {0, 30999, 30},  {4000, 5000, 1},
  };
  for (const Case& c : cases) {
    LqpPacingWait wait;
    wait.late_us = c.late_us;
    EXPECT_EQ(c.ms, wait.WaitMs(c.left_us)) << c.late_us << " / " << c.left_us;
  }
}

TEST(LqpPacing, LatenessFollowsTheWaits) {
  LqpPacingWait wait;
  EXPECT_EQ(1000u, wait.late_us);
  // Waits steadily 2 ms late: the estimate moves there.
  for (int i = 0; i < 60; ++i) wait.Record(20, 22000);
  EXPECT_NEAR(2000, wait.late_us, 10);
  // One wait of a preempted thread, 40 ms late, counts as 4 ms only.
  wait.late_us = 2000;
  wait.Record(20, 60000);
  EXPECT_EQ(2250u, wait.late_us);
  // Waits on time, or ended early by a wake-up, bring it down to nothing.
  for (int i = 0; i < 60; ++i) wait.Record(10, i % 2 ? 10000 : 3000);
  EXPECT_LE(wait.late_us, 4u);
  // Waits of 0 ms that took a while: lateness all of it.
  LqpPacingWait zero;
  for (int i = 0; i < 60; ++i) zero.Record(0, 3000);
  EXPECT_NEAR(3000, zero.late_us, 10);
}

TEST(LqpCommands, Table) {
  struct Case {
    uint32_t command;
    bool closing;
    unsigned event;
    bool version;
    bool unknown;
  } cases[] = {
      {4, true, LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED, false, false},
      {6, true, LQC_MSG_EVENT_DISPLAY_DISCONNECTED, false, false},
      {8, true, LQC_MSG_EVENT_DISPLAY_DISCONNECTED, false, false},
      {14, false, 0, false, false},
      {20, false, 0, true, false},
      {0, false, 0, false, true},
      {3, false, 0, false, true},
      {10, false, 0, false, true},
      {254, false, 0, false, true},
      {0xFFFFFFFFu, false, 0, false, true},
  };
  for (const Case& c : cases) {
    LqpCommandAction a = LqpActionForCommand(c.command);
    EXPECT_EQ(c.closing, a.set_closing) << c.command;
    EXPECT_EQ(c.event, a.event) << c.command;
    EXPECT_EQ(c.version, a.version_check) << c.command;
    EXPECT_EQ(c.unknown, a.unknown) << c.command;
  }
}

// A byte stream standing in for the socket.
struct Stream {
  std::vector<uint8_t> data;
  size_t pos = 0;
  static int Read(void* ctx, uint8_t* buf, size_t n) {
    Stream* s = static_cast<Stream*>(ctx);
    if (s->data.size() - s->pos < n) {
      s->pos = s->data.size();
      return -1;
    }
    std::memcpy(buf, &s->data[s->pos], n);
    s->pos += n;
    return 0;
  }
  void Add(const char* tag, uint32_t command, uint32_t length, size_t payload_bytes) {
    uint8_t h[16];
    LqpWriteHeader(h, command, length);
    std::memcpy(h, tag, 4);
    data.insert(data.end(), h, h + 16);
    for (size_t i = 0; i < payload_bytes; ++i) data.push_back(static_cast<uint8_t>(i));
  }
};

TEST(LqpReceive, PacketLengths) {
  struct Case {
    const char* name;
    const char* tag;
    uint32_t length;
    size_t sent;  // payload bytes actually on the wire
    int result;
    bool tag_ok;
    size_t consumed;  // bytes taken from the stream
  } cases[] = {
      {"empty payload", "LQP ", 0, 0, 0, true, 16},
      {"longest payload", "LQP ", 1024, 1024, 0, true, 16 + 1024},
      {"one byte too long", "LQP ", 1025, 1025, -2, true, 16},
      {"bad tag is consumed whole", "XQP ", 8, 8, 0, false, 24},
      {"payload cut short", "LQP ", 100, 40, -1, true, 56},
      {"length far too long", "LQP ", 0x80000000u, 0, -2, true, 16},
  };
  for (const Case& c : cases) {
    Stream s;
    s.Add(c.tag, LQP_CMD_IGNORED, c.length, c.sent);
    LQPHeader h;
    std::vector<uint8_t> payload(LQP_MAX_PAYLOAD + 16, 0xCC);
    EXPECT_EQ(c.result, LqpReadPacket(Stream::Read, &s, &h, payload.data())) << c.name;
    EXPECT_EQ(c.tag_ok, LqpTagValid(h)) << c.name;
    EXPECT_EQ(c.consumed, s.pos) << c.name;
    EXPECT_EQ(0xCC, payload[LQP_MAX_PAYLOAD]) << c.name << ": wrote past the receive buffer";
    if (c.result == 0 && c.length == 1024) {
      EXPECT_EQ(1023 & 0xFF, payload[1023]);
    }
  }
}

TEST(LqpReceive, HeaderCutShortFails) {
  Stream s;
  s.data = Bytes({'L', 'Q', 'P', ' ', 0, 0});
  LQPHeader h;
  uint8_t payload[LQP_MAX_PAYLOAD];
  EXPECT_EQ(-1, LqpReadPacket(Stream::Read, &s, &h, payload));
}

TEST(LqpReceive, PacketsFollowEachOther) {
  Stream s;
  s.Add("LQP ", 4, 3, 3);
  s.Add("LQP ", 20, 0, 0);
  s.Add("LQP ", 6, 1, 1);
  LQPHeader h;
  uint8_t payload[LQP_MAX_PAYLOAD];
  const uint32_t want[] = {4, 20, 6};
  for (uint32_t cmd : want) {
    ASSERT_EQ(0, LqpReadPacket(Stream::Read, &s, &h, payload));
    EXPECT_EQ(cmd, h.command);
  }
  EXPECT_EQ(-1, LqpReadPacket(Stream::Read, &s, &h, payload));
}

TEST(LqpVersion, TagAndAcceptedList) {
  struct Case {
    const char* payload;  // up to its first NUL; the rest of the payload is NULs
    uint32_t length;
    const char* list;
    bool accepted;
  } cases[] = {
      {"d7c41e09", 8, nullptr, true},      // the built-in tag
      {"d7c41e09xyz", 11, nullptr, true},  // only the first 8 bytes are the tag
      {"d7c41e0X", 8, nullptr, false},
      {"d7c41e0", 7, nullptr, false},  // too short to carry a tag
      {"", 0, nullptr, false},
      {"AAAABBBB", 8, "AAAABBBB", true},
      {"AAAABBBB", 8, "11112222|AAAABBBB", true},
      {"AAAABBBB", 8, "11112222||AAAABBBB|", true},
      {"AAAABBBB", 8, "AAAABBBBtail", true},  // tokens compare on 8 bytes
      {"AAAABBBB", 8, "AAAABBB", false},
      {"AAAABBBB", 8, "aaaabbbb", false},
      {"d7c41e09", 8, "AAAABBBB", false},  // a setting replaces the built-in tag
      {"AAAABBBB", 8, "", false},
      // All 8 bytes of the tag count: a short tag padded with NULs is not
      // the short token, nor the built-in tag's first bytes.
      {"ab", 8, "ab", false},
      {"ab", 8, "xyz|ab|", false},
      {"AAAA", 8, "AAAA|AAAABBBB", false},
      {"d7c41e", 8, nullptr, false},
      {"d7c41e", 8, "d7c41e", false},
  };
  for (const Case& c : cases) {
    LQPHeader h = {{'L', 'Q', 'P', ' '}, 0, LQP_CMD_VERSION_ILLEGAL_REPLY, c.length};
    uint8_t payload[LQP_MAX_PAYLOAD] = {0};
    std::memcpy(payload, c.payload, std::strlen(c.payload));
    char tag[9];
    LqpVersionTag(h, payload, tag);
    EXPECT_EQ(c.accepted, LqpVersionAccepted(tag, c.list))
        << c.payload << " / " << (c.list ? c.list : "(none)");
  }
}

}  // namespace
