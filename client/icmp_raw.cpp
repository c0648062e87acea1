/*
 * Builds and checks ICMP echo messages in network byte order and runs the probe loop. RawPingRun
 * resolves the host once and opens a raw ICMP socket. For each sequence number it sends a request,
 * then waits with select up to five seconds for the matching reply, discarding other datagrams.
 * Small platform shims give the loop the same close, sleep and second-of-minute clock on Windows
 * and POSIX.
 */
#include "client/icmp_raw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/icmp_checksum.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
typedef SOCKET RawSocket;
static const RawSocket kNoSocket = INVALID_SOCKET;
static void CloseRaw(RawSocket s) {
  closesocket(s);
}
static void SleepMs(int ms) {
  Sleep(static_cast<DWORD>(ms));
}
static void WallClock(int* second, int* ms) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  *second = st.wSecond;
  *ms = st.wMilliseconds;
}
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
typedef int RawSocket;
static const RawSocket kNoSocket = -1;
static void CloseRaw(RawSocket s) {
  close(s);
}
static void SleepMs(int ms) {
  usleep(static_cast<useconds_t>(ms) * 1000);
}
static void WallClock(int* second, int* ms) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  *second = static_cast<int>(tv.tv_sec % 60);
  *ms = static_cast<int>(tv.tv_usec / 1000);
}
#endif

namespace {

const int kReplyWaitMs = 5000;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void PrintTime(void*, int ms) {
  std::printf("time = %d\n", ms);
  std::fflush(stdout);
}

}  // namespace

void IcmpBuildEchoRequest(uint8_t out[ICMP_ECHO_SIZE], uint16_t identifier, uint16_t sequence) {
  out[0] = 8;
  out[1] = 0;
  // The checksum field must be zero while the checksum is computed over all 40 bytes.
  Put16(out + 2, 0);
  Put16(out + 4, identifier);
  Put16(out + 6, sequence);
  std::memset(out + 8, 'x', ICMP_ECHO_DATA_SIZE);
  Put16(out + 2, IcmpChecksum(out, ICMP_ECHO_SIZE));
}

bool IcmpIsEchoReply(const uint8_t* datagram, size_t length, uint16_t identifier, uint16_t sequence) {
  if (length < 20) return false;
  // The IPv4 header's own length, options included.
  size_t ip_header = static_cast<size_t>(datagram[0] & 0x0F) * 4;
  // The header length is the low nibble of the first byte times 4, e.g. 0x45 gives 20. The length
  // check leaves room for a whole 40-byte echo after the header.
  if (ip_header < 20 || length < ip_header + ICMP_ECHO_SIZE) return false;
  const uint8_t* icmp = datagram + ip_header;
  size_t icmp_length = length - ip_header;
  if (icmp[0] != 0 || Get16(icmp + 4) != identifier || Get16(icmp + 6) != sequence) return false;
  if (!IcmpChecksumValid(icmp, icmp_length)) return false;
  for (int i = 0; i < ICMP_ECHO_DATA_SIZE; ++i)
    if (icmp[8 + i] != 'x') return false;
  return true;
}

int IcmpRoundTripMs(int send_second, int send_ms, int recv_second, int recv_ms) {
  int seconds = recv_second - send_second;
  // Example: sent at 59 s 900 ms, received at 0 s 50 ms: seconds is -59 + 60 = 1, giving 1000 +
  // (50 - 900) = 150 ms.
  if (seconds < 0) seconds += 60;
  return seconds * 1000 + (recv_ms - send_ms);
}

int RawPingRun(const char* host, int requests, RawPingReportFn report, void* ctx) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* resolved = nullptr;
  if (!host || getaddrinfo(host, nullptr, &hints, &resolved) != 0 || !resolved) return -1;
  sockaddr_in to = *reinterpret_cast<const sockaddr_in*>(resolved->ai_addr);
  freeaddrinfo(resolved);

  RawSocket s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  const uint16_t identifier = static_cast<uint16_t>(std::rand());
  int result = 0;
  for (uint16_t sequence = 0; requests < 0 || sequence < requests; ++sequence) {
    uint8_t request[ICMP_ECHO_SIZE];
    IcmpBuildEchoRequest(request, identifier, sequence);
    // A socket that failed to open is caught here on the first request and ends the run with -2;
    // with requests 0 the loop never runs and the result is 0.
    if (s == kNoSocket || sendto(s, reinterpret_cast<const char*>(request), sizeof request, 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to) != ICMP_ECHO_SIZE) {
      result = -2;
      break;
    }
    int send_second, send_ms;
    WallClock(&send_second, &send_ms);
    // Read until the matching reply or the deadline: other ICMP traffic (on
    // loopback, first of all our own request) comes through the same socket.
    int waited = 0;
    for (;;) {
      int left = kReplyWaitMs - waited;
      if (left <= 0) break;
      fd_set rfds;
      FD_ZERO(&rfds);
      FD_SET(s, &rfds);
      // Example: 4200 ms left gives {4, 200000}.
      timeval tv = {left / 1000, (left % 1000) * 1000};
      int before_second, before_ms;
      WallClock(&before_second, &before_ms);
      int r = select(static_cast<int>(s) + 1, &rfds, nullptr, nullptr, &tv);
      if (r < 0) {
        result = -3;
        break;
      }
      if (r == 0) break;
      uint8_t reply[1024];
      int n =
          static_cast<int>(recvfrom(s, reinterpret_cast<char*>(reply), sizeof reply, 0, nullptr, nullptr));
      if (n < 0) {
        result = -4;
        break;
      }
      int recv_second, recv_ms;
      WallClock(&recv_second, &recv_ms);
      // Identifier and sequence must both match, so late replies to earlier requests are skipped
      // too.
      if (IcmpIsEchoReply(reply, static_cast<size_t>(n), identifier, sequence)) {
        report(ctx, IcmpRoundTripMs(send_second, send_ms, recv_second, recv_ms));
        break;
      }
      // The time this pass took, plus 1 ms, so the remaining wait always shrinks even when the
      // clock shows no change.
      waited += IcmpRoundTripMs(before_second, before_ms, recv_second, recv_ms) + 1;
    }
    if (result != 0) break;
    // No pause follows the last request.
    if (requests < 0 || sequence + 1 < requests) SleepMs(1000);
  }
  if (s != kNoSocket) CloseRaw(s);
  return result;
}

int RawPing(const char* host) {
  return RawPingRun(host, -1, PrintTime, nullptr);
}

#ifdef _WIN32
bool WinsockStart() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  SYSTEMTIME st;
  GetSystemTime(&st);
  std::srand(st.wMilliseconds);
  return true;
}

bool WinsockStop() {
  return WSACleanup() != SOCKET_ERROR;
}
#endif
