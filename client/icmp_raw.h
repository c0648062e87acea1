// A latency probe of its own: ICMP echo requests through a raw socket, once
// a second, timed with the system clock (nothing in the program starts it;
// the session uses the ping-command probe). The message building and reply
// checks are portable; RawPing runs on Windows and, for the tests, on Linux
// (raw sockets need the rights to open them there).
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  ICMP_ECHO_SIZE = 40,  // 8-byte header + 32 data bytes "x"
  ICMP_ECHO_DATA_SIZE = 32,
};

// The echo request: type 8, code 0, checksum, identifier and sequence
// (big-endian), 32 bytes 0x78.
void IcmpBuildEchoRequest(uint8_t out[ICMP_ECHO_SIZE], uint16_t identifier, uint16_t sequence);

// True when datagram (a whole IPv4 packet as a raw socket reads it) carries
// the echo reply to the request with this identifier and sequence: type 0,
// a valid checksum and the request's data.
bool IcmpIsEchoReply(const uint8_t* datagram, size_t length, uint16_t identifier, uint16_t sequence);

// Round-trip time from wall-clock seconds and milliseconds of the send and
// of the receive; a minute boundary in between counts 60 seconds.
int IcmpRoundTripMs(int send_second, int send_ms, int recv_second, int recv_ms);

// Called with each measured time; RawPing prints "time = %d\n".
typedef void (*RawPingReportFn)(void* ctx, int milliseconds);

// Sends requests once a second to host (a dotted IPv4 address or a name)
// and reports each matching reply; requests < 0 runs for ever. Returns 0
// after that many requests, -1 when the host does not resolve, -2 when a
// request cannot be sent (also when the raw socket cannot be opened), -3
// when waiting fails, -4 when receiving fails. The socket is closed on
// every return.
int RawPingRun(const char* host, int requests, RawPingReportFn report, void* ctx);

// RawPingRun for ever, printing each time; returns only on a failure.
int RawPing(const char* host);

#ifdef _WIN32
// WSAStartup 2.2; also seeds rand() with the milliseconds of the current time.
bool WinsockStart();
// False when WSACleanup reports SOCKET_ERROR.
bool WinsockStop();
#endif
