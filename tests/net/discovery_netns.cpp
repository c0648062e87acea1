// Discovery end to end, run by discovery_netns.sh inside a network namespace
// with two veth pairs to a peer namespace where discovery_peer.py answers as a
// projector and records every datagram it receives. Never run it outside such
// a namespace: it broadcasts to every adapter.
//
// Environment: ORV_LOCAL_IP/ORV_PEER_IP and ORV_LOCAL_IP2/ORV_PEER_IP2 (the
// two subnets), ORV_PEER_RECORD (the peer's record file, as a Windows path).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread_join.h"
#include "net/discovery.h"

namespace {

const char kName[] = "ORV-TEST-PC";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

u_long Address(const std::string& dotted) {
  return inet_addr(dotted.c_str());
}

std::string BroadcastOf(const std::string& local) {  // the /24 of the namespace script
  return local.substr(0, local.rfind('.')) + ".255";
}

// One datagram the peer received.
struct Request {
  std::string src, dst;
  int sport = 0;
  std::vector<uint8_t> bytes;
};

std::string Field(const std::string& line, const std::string& key) {
  std::string k = "\"" + key + "\": ";
  size_t p = line.find(k);
  if (p == std::string::npos) return "";
  p += k.size();
  if (line[p] == '"') {
    size_t e = line.find('"', p + 1);
    return line.substr(p + 1, e - p - 1);
  }
  size_t e = line.find_first_of(",}", p);
  return line.substr(p, e - p);
}

std::vector<Request> ReadRecord() {
  std::vector<Request> out;
  std::ifstream in(Env("ORV_PEER_RECORD"));
  std::string line;
  while (std::getline(in, line)) {
    Request r;
    r.src = Field(line, "src");
    r.dst = Field(line, "dst");
    r.sport = std::atoi(Field(line, "sport").c_str());
    std::string hex = Field(line, "hex");
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      r.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.push_back(r);
  }
  return out;
}

uint32_t Prefix(const Request& r) {
  return r.bytes.size() < 4
             ? 0
             : (r.bytes[0] | r.bytes[1] << 8 | r.bytes[2] << 16 | static_cast<uint32_t>(r.bytes[3]) << 24);
}

// The requests sent from port since tick `since`.
std::vector<Request> RequestsSince(DWORD since, int port) {
  std::vector<Request> out;
  for (const Request& r : ReadRecord()) {
    if (r.sport == port && static_cast<int32_t>(Prefix(r) - since) >= 0) out.push_back(r);
  }
  return out;
}

// A message-only window that keeps every discovery reply it is sent.
struct Delivered {
  u_long sender;
  DiscoveryReply reply;
};
std::vector<Delivered> g_delivered;

LRESULT CALLBACK ReplyWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == LQC_MSG_DISCOVERY_REPLY) {
    Delivered d;
    d.sender = static_cast<u_long>(wparam);
    d.reply = *reinterpret_cast<const DiscoveryReply*>(lparam);
    g_delivered.push_back(d);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND MakeReplyWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ReplyWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrvDiscoveryTest";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowExA(0, "OrvDiscoveryTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// Runs the window's messages (the listener's SendMessage needs this thread
// in a message wait) until done() holds or ms passed.
template <typename Done>
bool PumpUntil(DWORD ms, Done done) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  return true;
}

std::string LogText() {
  char dir[MAX_PATH];
  GetEnvironmentVariableA("TMP", dir, sizeof dir);
  std::ifstream in(std::string(dir) + "\\Orvicast.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int BoundPort(SOCKET s) {
  sockaddr_in local;
  int length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  return ntohs(local.sin_port);
}

class DiscoveryNetns : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    // The log goes to a folder of this run; Wine sets TMP itself.
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string mine = std::string(dir) + "orv-discovery-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(mine.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", mine.c_str());
    SetEnvironmentVariableA("LOG_LEVEL", "7");
    LogReset(LogLock());
  }
  static void TearDownTestSuite() { WSACleanup(); }

  void SetUp() override {
    ASSERT_FALSE(Env("ORV_PEER_IP2").empty()) << "run through discovery_netns.sh";
    g_delivered.clear();
    window_ = MakeReplyWindow();
    ASSERT_NE(nullptr, window_);
  }
  void TearDown() override { DestroyWindow(window_); }

  // Stops both services the way the main window does; the threads must
  // leave by themselves, well before the stop would terminate them.
  void StopBoth(BroadcastContext* broadcast, DiscoveryContext* discovery) {
    DWORD start = GetTickCount();
    StopBroadcast(broadcast);
    StopDiscovery(discovery);
    DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 1500u) << "a thread had to be terminated";
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("Broadcast thread exit"));
    EXPECT_NE(std::string::npos, log.find("Discovery thread exit"));
    std::printf("stop took %lu ms\n", took);
  }

  HWND window_ = nullptr;
};

// Every pass sends the exact request to both subnets' broadcast addresses,
// 3 s apart, and the projectors' replies reach the window.
TEST_F(DiscoveryNetns, RequestsAndReplies) {
  const std::string b1 = BroadcastOf(Env("ORV_LOCAL_IP")), b2 = BroadcastOf(Env("ORV_LOCAL_IP2"));
  DWORD start = GetTickCount();
  DiscoveryContext* discovery = StartDiscovery("0.0.0.0", LQP_CLIENT_PORT, SendMessageA, window_);
  ASSERT_NE(nullptr, discovery);
  ASSERT_EQ(LQP_CLIENT_PORT, BoundPort(DiscoverySocket()));
  BroadcastContext* broadcast = StartBroadcast("0.0.0.0", LQP_DEVICE_PORT, kName);
  ASSERT_NE(nullptr, broadcast);

  // An answer from a closed port must not break the listener (Windows
  // reports it on the next receive unless that is switched off).
  sockaddr_in closed = {};
  closed.sin_family = AF_INET;
  closed.sin_port = htons(9);
  closed.sin_addr.s_addr = Address(Env("ORV_PEER_IP"));
  sendto(DiscoverySocket(), "x", 1, 0, reinterpret_cast<sockaddr*>(&closed), sizeof closed);

  auto per_subnet = [&](const std::string& b) {
    int n = 0;
    for (const Request& r : RequestsSince(start, LQP_CLIENT_PORT)) n += r.dst == b;
    return n;
  };
  auto recorder_replies = [] {
    size_t n = 0;
    for (const Delivered& d : g_delivered) n += std::strncmp(d.reply.name, "Pivra ", 6) == 0;
    return n;
  };
  bool two_cycles =
      PumpUntil(9000, [&] { return per_subnet(b1) >= 2 && per_subnet(b2) >= 2 && recorder_replies() >= 4; });
  DWORD end = GetTickCount();
  StopBoth(broadcast, discovery);
  ASSERT_TRUE(two_cycles) << "requests to " << b1 << ": " << per_subnet(b1) << ", to " << b2 << ": "
                          << per_subnet(b2) << ", replies " << g_delivered.size();

  const std::string text = std::string("LQP REQ\nNAME=") + kName + "\nIP=?\n";
  std::map<std::string, std::vector<uint32_t>> ticks;
  for (const Request& r : RequestsSince(start, LQP_CLIENT_PORT)) {
    SCOPED_TRACE(r.dst);
    EXPECT_TRUE(r.dst == b1 || r.dst == b2);
    ASSERT_EQ(text.size() + 4, r.bytes.size());
    EXPECT_EQ(text, std::string(r.bytes.begin() + 4, r.bytes.end()));
    // The prefix is the sender's tick count at the send.
    EXPECT_LE(Prefix(r) - start, end - start);
    ticks[r.dst].push_back(Prefix(r));
  }
  for (auto& t : ticks) {
    ASSERT_GE(t.second.size(), 2u);
    uint32_t gap = t.second[1] - t.second[0];
    EXPECT_GE(gap, 2900u) << t.first;
    EXPECT_LE(gap, 4000u) << t.first;
    std::printf("requests to %s %u ms apart\n", t.first.c_str(), gap);
  }

  std::map<u_long, int> senders;
  for (const Delivered& d : g_delivered) {
    if (std::strncmp(d.reply.name, "Pivra ", 6) != 0) continue;  // the test projector's, checked below
    ++senders[d.sender];
    std::string from = inet_ntoa(*reinterpret_cast<const in_addr*>(&d.sender));
    EXPECT_EQ("Pivra " + from, std::string(d.reply.name));
    EXPECT_EQ(1920, d.reply.width);
    EXPECT_EQ(1080, d.reply.height);
    EXPECT_EQ(1, d.reply.sessions);
    // Each request also draws an oversized datagram from the peer, which
    // the listener drops; the reply still belongs to the latest pass.
    EXPECT_LT(d.reply.roundTrip, static_cast<uint32_t>(DISCOVERY_PERIOD_MS));
    std::printf("reply from %s after %u ms\n", from.c_str(), d.reply.roundTrip);
  }
  // Wine has no ICMP port-unreachable report on unconnected UDP sockets; say
  // whether it accepted switching it off.
  std::printf(
      "connection reset report switched off: %s\n",
      LogText().find("Disable UDP connection reset failed") == std::string::npos ? "yes" : "no (refused)");
  EXPECT_NE(std::string::npos, LogText().find("Receive discovery reply failed"))
      << "the oversized datagrams went unnoticed";
  EXPECT_GE(senders[Address(Env("ORV_PEER_IP"))], 2);
  EXPECT_GE(senders[Address(Env("ORV_PEER_IP2"))], 2);
}

// With port 20058 taken the listener binds 20059, the requests leave from
// it and the replies come back to it.
TEST_F(DiscoveryNetns, NextPortWhenTaken) {
  SOCKET blocker = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(LQP_CLIENT_PORT);
  ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&local), sizeof local));

  DWORD start = GetTickCount();
  DiscoveryContext* discovery = StartDiscovery("0.0.0.0", LQP_CLIENT_PORT, SendMessageA, window_);
  ASSERT_NE(nullptr, discovery);
  EXPECT_EQ(LQP_CLIENT_PORT + 1, BoundPort(DiscoverySocket()));
  BroadcastContext* broadcast = StartBroadcast("0.0.0.0", LQP_DEVICE_PORT, kName);
  ASSERT_NE(nullptr, broadcast);
  bool replied = PumpUntil(6000, [&] { return g_delivered.size() >= 2; });
  for (const Delivered& d : g_delivered) EXPECT_NE(0u, d.sender);
  StopBoth(broadcast, discovery);
  closesocket(blocker);
  ASSERT_TRUE(replied);
  // The peer can answer a request before its recorder has written it down.
  PumpUntil(3000, [&] { return RequestsSince(start, LQP_CLIENT_PORT + 1).size() >= 2; });
  EXPECT_GE(RequestsSince(start, LQP_CLIENT_PORT + 1).size(), 2u);
  EXPECT_TRUE(RequestsSince(start, LQP_CLIENT_PORT).empty());
  std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("Bind on local port 20058 failed: "));
  EXPECT_NE(std::string::npos, log.find("Bind on local port 20059 success"));
}

// The test projector of tools/projector answers on both subnets beside the
// recording peer; its replies reach the window with its name and size.
TEST_F(DiscoveryNetns, RepliesFromTheTestProjector) {
  const std::string name = Env("ORV_PROJECTOR_NAME");
  if (name.empty()) GTEST_SKIP() << "the native test projector was not built (ORV_PROJECTOR_BIN)";
  DiscoveryContext* discovery = StartDiscovery("0.0.0.0", LQP_CLIENT_PORT, SendMessageA, window_);
  ASSERT_NE(nullptr, discovery);
  BroadcastContext* broadcast = StartBroadcast("0.0.0.0", LQP_DEVICE_PORT, kName);
  ASSERT_NE(nullptr, broadcast);
  std::map<u_long, const Delivered*> from_projector;
  bool both = PumpUntil(6000, [&] {
    from_projector.clear();
    for (const Delivered& d : g_delivered) {
      if (name == d.reply.name) from_projector[d.sender] = &d;
    }
    return from_projector.size() >= 2;
  });
  std::vector<Delivered> seen = g_delivered;
  StopBoth(broadcast, discovery);
  ASSERT_TRUE(both) << "projector replies from " << from_projector.size() << " subnets";
  for (const Delivered& d : seen) {
    if (name != d.reply.name) continue;
    EXPECT_TRUE(d.sender == Address(Env("ORV_PEER_IP")) || d.sender == Address(Env("ORV_PEER_IP2")));
    EXPECT_EQ(1366, d.reply.width);
    EXPECT_EQ(768, d.reply.height);
    EXPECT_EQ(0, d.reply.sessions);
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Empty datagrams and ones longer than the receive area, as any host of
// the LAN can send them, flood the listener's port.
struct JunkFlood {
  SOCKET s = INVALID_SOCKET;
  sockaddr_in to = {};
  volatile LONG stop = 0;
  LONG sent = 0;
  HANDLE thread = nullptr;

  static DWORD WINAPI Run(void* arg) {
    JunkFlood* f = static_cast<JunkFlood*>(arg);
    static char big[1400];
    std::memset(big, 'J', sizeof big);
    while (!f->stop) {
      for (int i = 0; i < 4; ++i) {
        const int length = i % 2 ? static_cast<int>(sizeof big) : 0;
        if (sendto(f->s, big, length, 0, reinterpret_cast<sockaddr*>(&f->to), sizeof f->to) == length)
          InterlockedIncrement(&f->sent);
      }
      Sleep(20);
    }
    return 0;
  }
  bool Start(const std::string& address, int port) {
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = Address(address);
    thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    return s != INVALID_SOCKET && thread != nullptr;
  }
  void Stop() {
    stop = 1;
    if (thread) WaitForSingleObject(thread, 5000);
    if (thread) CloseHandle(thread);
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

// A flood of junk datagrams (well above one every 500 ms) must not keep
// the listener from the projector's replies: they arrive in every pass,
// fresh, while the flood goes on, and the log notes the junk at most once
// a second.
TEST_F(DiscoveryNetns, JunkFloodDoesNotStarveTheListener) {
  const std::string name = Env("ORV_PROJECTOR_NAME");
  if (name.empty()) GTEST_SKIP() << "the native test projector was not built (ORV_PROJECTOR_BIN)";
  const size_t lines_before = Count(LogText(), "Receive discovery reply failed");
  const DWORD begin = GetTickCount();
  DiscoveryContext* discovery = StartDiscovery("0.0.0.0", LQP_CLIENT_PORT, SendMessageA, window_);
  ASSERT_NE(nullptr, discovery);
  JunkFlood flood;
  ASSERT_TRUE(flood.Start(Env("ORV_LOCAL_IP"), BoundPort(DiscoverySocket())));
  Sleep(300);  // the flood is on before the first request leaves
  const DWORD start = GetTickCount();
  BroadcastContext* broadcast = StartBroadcast("0.0.0.0", LQP_DEVICE_PORT, kName);
  ASSERT_NE(nullptr, broadcast);
  // Three passes, each answered on both subnets.
  auto fresh_replies = [&] {
    size_t n = 0;
    for (const Delivered& d : g_delivered) n += name == d.reply.name && d.reply.roundTrip < 1000;
    return n;
  };
  const bool answered = PumpUntil(3 * DISCOVERY_PERIOD_MS + 2000, [&] { return fresh_replies() >= 6; });
  const DWORD took = GetTickCount() - start;
  flood.Stop();
  StopBoth(broadcast, discovery);
  size_t from_projector = 0;
  for (const Delivered& d : g_delivered) {
    if (name != d.reply.name) continue;
    ++from_projector;
    std::printf("projector reply after %u ms\n", d.reply.roundTrip);
  }
  std::printf("%ld junk datagrams sent in %lu ms\n", static_cast<long>(flood.sent), took);
  ASSERT_GE(flood.sent, static_cast<LONG>(took / 50)) << "the flood did not run";
  EXPECT_TRUE(answered) << fresh_replies() << " fresh of " << from_projector << " projector replies";
  const size_t lines = Count(LogText(), "Receive discovery reply failed") - lines_before;
  EXPECT_GE(lines, 1u) << "the junk went unnoticed";
  EXPECT_LE(lines, (GetTickCount() - begin) / 1000 + 1) << "one line a second at most";
}

HANDLE g_hold = nullptr;
volatile LONG g_in_callback = 0;

// A window that does not answer: the listener waits in its callback.
LRESULT WINAPI HoldingCallback(HWND, UINT, WPARAM, LPARAM) {
  InterlockedExchange(&g_in_callback, 1);
  WaitForSingleObject(g_hold, INFINITE);
  return 0;
}

int TerminateNothing(void*, unsigned long) {
  return 0;
}

// The listener does not leave within the stop's wait, and its termination
// does not end it (on Windows it only starts the thread's end). The stop
// must leave the context to it: when the callback returns at last, the
// listener reads its context, finds the stop and leaves cleanly.
TEST_F(DiscoveryNetns, ListenerOutlivingItsTerminationKeepsItsContext) {
  g_hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_in_callback = 0;
  const size_t exits_before = Count(LogText(), "Discovery thread exit");
  DiscoveryContext* discovery = StartDiscovery("0.0.0.0", LQP_CLIENT_PORT, HoldingCallback, window_);
  ASSERT_NE(nullptr, discovery);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(BoundPort(DiscoverySocket())));
  to.sin_addr.s_addr = Address(Env("ORV_LOCAL_IP"));
  const char reply[] = "\0\0\0\0LQP ECHO\nNAME=held\nWIDTH=1920\nHEIGHT=1080\nSESSIONS=0\n";
  sendto(s, reply, sizeof reply - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  closesocket(s);
  ASSERT_TRUE(PumpUntil(5000, [] { return g_in_callback != 0; }));

  SetThreadTerminateForTests(TerminateNothing);
  HANDLE thread = discovery->thread;
  StopDiscovery(discovery);
  SetThreadTerminateForTests(nullptr);
  EXPECT_NE(std::string::npos, LogText().find("still runs after its termination"));
  EXPECT_EQ(exits_before, Count(LogText(), "Discovery thread exit"));

  SetEvent(g_hold);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000)) << "the listener did not leave";
  EXPECT_EQ(exits_before + 1, Count(LogText(), "Discovery thread exit"));
  CloseHandle(thread);
  std::free(discovery);  // the listener is gone: its context is the test's now
  CloseHandle(g_hold);
}

// A pass run by hand sends the caller's bytes unchanged to every adapter.
TEST_F(DiscoveryNetns, BroadcastToAdaptersSendsTheCallersData) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(20111);
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local));
  sockaddr_in destination = {};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(LQP_DEVICE_PORT);
  const char data[] = "\x01\x02\x03\x04LQP REQ\nNAME=by hand\nIP=?\n";
  EXPECT_EQ(0, BroadcastToAdapters(s, data, sizeof data - 1, &destination));
  EXPECT_EQ(htons(LQP_DEVICE_PORT), destination.sin_port);
  Sleep(500);
  closesocket(s);
  std::map<std::string, int> seen;
  for (const Request& r : ReadRecord()) {
    if (r.sport != 20111) continue;
    EXPECT_EQ(std::string(data, sizeof data - 1), std::string(r.bytes.begin(), r.bytes.end()));
    ++seen[r.dst];
  }
  // What the pass walked: the adapters as the system lists them.
  ULONG size = 0;
  GetAdaptersInfo(nullptr, &size);
  std::vector<char> area(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(area.data());
  if (size > 0 && GetAdaptersInfo(list, &size) == NO_ERROR) {
    for (IP_ADAPTER_INFO* a = list; a != nullptr; a = a->Next) {
      std::printf("adapter %s %s/%s\n", a->Description, a->IpAddressList.IpAddress.String,
                  a->IpAddressList.IpMask.String);
    }
  }
  EXPECT_EQ(1, seen[BroadcastOf(Env("ORV_LOCAL_IP"))]);
  EXPECT_EQ(1, seen[BroadcastOf(Env("ORV_LOCAL_IP2"))]);
}

// A broadcaster without a listener's socket cannot start.
TEST_F(DiscoveryNetns, BroadcastNeedsTheListener) {
  EXPECT_EQ(INVALID_SOCKET, DiscoverySocket());
  EXPECT_EQ(nullptr, StartBroadcast("0.0.0.0", LQP_DEVICE_PORT, kName));
  std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("Set socket broadcast option failed"));
  EXPECT_NE(std::string::npos, log.find("Start broadcast service failed"));
}

}  // namespace
