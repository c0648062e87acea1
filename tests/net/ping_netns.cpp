// CPing end to end, run by discovery_netns.sh inside a network namespace whose
// peer namespace is also a router: ORV_PEER_IP answers echoes, and
// ORV_UNREACHABLE_IP lies behind the router's `unreachable` route, so the
// router answers with "host unreachable". Never run it outside such a
// namespace.
#include <winsock2.h>
#include <windows.h>
#include <ipexport.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/ping.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

class PingNetns : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  }
  static void TearDownTestSuite() { WSACleanup(); }
  void SetUp() override {
    ASSERT_FALSE(Env("ORV_UNREACHABLE_IP").empty()) << "run through discovery_netns.sh";
  }
};

TEST_F(PingNetns, LoadsALibrary) {
  CPing ping;
  EXPECT_NE(nullptr, ping.Library());
}

// The command line's call: ttl 30, size 32, no type of service, fragments
// allowed. Only an echo from the destination itself counts.
TEST_F(PingNetns, IcmpApi) {
  struct Case {
    const char* what;
    std::string host;
    DWORD timeout;
    bool answered;
    DWORD error;   // expected last error when not answered (0: any)
    DWORD max_ms;  // the call returns within this time
  };
  const Case cases[] = {
      {"the peer", Env("ORV_PEER_IP"), 5000, true, 0, 2000},
      {"loopback", "127.0.0.1", 5000, true, 0, 2000},
      // The router's "host unreachable" is one reply with status 11003 and
      // no data; it must not pass for an answer.
      {"behind an unreachable route", Env("ORV_UNREACHABLE_IP"), 5000, false, IP_DEST_HOST_UNREACHABLE, 4000},
      {"a silent address on the link", Env("ORV_SILENT_IP"), 1000, false, 0, 6000},
      {"neither an address nor a name", "no such host!", 5000, false, 0, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPing ping;
    CPingReply reply;
    DWORD start = GetTickCount();
    bool ok = ping.PingIcmpApi(c.host.c_str(), &reply, 30, c.timeout, 32, 0, false);
    DWORD error = GetLastError();
    DWORD took = GetTickCount() - start;
    std::printf("%s: %s, error %lu, %lu ms\n", c.what, ok ? "answered" : "not answered", ok ? 0ul : error,
                took);
    EXPECT_EQ(c.answered, ok);
    EXPECT_LE(took, c.max_ms);
    if (ok) {
      EXPECT_EQ(inet_addr(c.host.c_str()), reply.address);
      EXPECT_EQ(0u, reply.status);
      EXPECT_LT(reply.roundTripTime, 1000u);
    } else {
      EXPECT_EQ(0u, reply.address) << "the reply is written only on success";
      if (c.error != 0) {
        EXPECT_EQ(c.error, error);
      }
    }
  }
}

TEST_F(PingNetns, DataSizes) {
  for (int size : {0, 1, 8, 9, 1000}) {
    CPing ping;
    CPingReply reply;
    EXPECT_TRUE(ping.PingIcmpApi(Env("ORV_PEER_IP").c_str(), &reply, 30, 5000, size, 0, false)) << size;
  }
}

TEST_F(PingNetns, RawSocket) {
  const int id = static_cast<int>(GetCurrentProcessId() & 0xFFFF);
  struct Case {
    const char* what;
    std::string host;
    int identifier;
    int size;
    int result;
    DWORD error;
  };
  const Case cases[] = {
      {"the peer", Env("ORV_PEER_IP"), id, 32, 1, 0},
      // Our own request comes back through the raw socket on loopback first.
      {"loopback", "127.0.0.1", id, 32, 1, 0},
      // Cut to 65500 data bytes, the message still fits one IP packet (and
      // its answer the receive area); uncut it could not be sent.
      {"largest data size", Env("ORV_PEER_IP"), id, 65535, 1, 0},
      // The answer carries another identifier, so the wait goes on until the
      // time-out.
      {"another identifier", Env("ORV_PEER_IP"), id ^ 0x5A5A, 32, 0, 10060},
      {"neither an address nor a name", "no such host!", id, 32, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPing ping;
    CPingReply reply;
    int r = ping.PingRawSocket(c.host.c_str(), &reply, 30, 1000, c.size, 0, false, nullptr, 7, c.identifier);
    DWORD error = GetLastError();
    std::printf("raw %s: %d, error %lu\n", c.what, r, error);
    EXPECT_EQ(c.result, r);
    if (r == 1) {
      EXPECT_EQ(inet_addr(c.host.c_str()), reply.address);
    } else if (c.error != 0) {
      EXPECT_EQ(c.error, error);
    }
  }
}

}  // namespace
