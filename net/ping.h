// The ICMP echo class: tests whether a host answers an echo request, through
// the system's ICMP functions (PingIcmpApi, what the "-ip" command line
// uses) or over a raw ICMP socket (PingRawSocket). Neither logs: failures
// come back as the result and the thread's last-error value.
//
// The echo packet building and judging is portable (ping.cpp) so it is tested
// natively; CPing itself is Windows only (ping_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  ECHO_DATA_BYTE = 0x45,         // every data byte of both ways of pinging ('E')
  ECHO_HEADER_SIZE = 12,         // type, code, checksum, identifier, sequence, tick
  ECHO_MAX_DATA = 65500,         // the raw path cuts larger data sizes to this
  ECHO_ERROR_UNEXPECTED = 59,    // ERROR_UNEXP_NET_ERR
  ECHO_ERROR_NO_MEMORY = 14,     // ERROR_OUTOFMEMORY
  ECHO_ERROR_NO_LIBRARY = 120,   // ERROR_CALL_NOT_IMPLEMENTED
  ECHO_ERROR_TIMED_OUT = 10060,  // WSAETIMEDOUT
};

// The reply the caller passes in.
struct CPingReply {
  CPingReply() : address(0), roundTripTime(0), status(0) {}
  uint32_t address;        // the replying host, network byte order
  uint32_t roundTripTime;  // milliseconds
  uint32_t status;         // the ICMP functions' status (0 success); PingIcmpApi only
};

// ---- Portable packet handling ----

// Fills message[length] (length >= ECHO_HEADER_SIZE) with an echo request:
// type 8, code 0, identifier and sequence in the host's (little-endian)
// order, tick little-endian, then length - 12 bytes of ECHO_DATA_BYTE; the
// checksum over the whole message goes to offset 2 as computed in host order.
// Returns the checksum.
uint16_t BuildEchoPacket(uint8_t* message, size_t length, uint16_t sequence, uint16_t identifier,
                         uint32_t tick);

// Judges one datagram received on a raw ICMP socket (IP header first).
// Returns 1 for the echo reply to (identifier, sequence). Otherwise 0 with
// *keep_waiting telling whether to wait for another datagram and *error the
// last-error value to report (0 for none).
int JudgeEchoReply(const uint8_t* datagram, size_t length, uint16_t sequence, uint16_t identifier,
                   bool* keep_waiting, uint32_t* error);

// True when every one of size bytes is ECHO_DATA_BYTE (true for size 0).
bool EchoDataMatches(const uint8_t* data, size_t size);

// ---- Windows: the class ----
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

class CPing {
 public:
  CPing();
  ~CPing();
  CPing(const CPing&) = delete;
  CPing& operator=(const CPing&) = delete;

  // One echo through the system's ICMP functions. True only when exactly one
  // reply came back, from host itself, with a success status and the sent
  // data. reply is written only on success.
  bool PingIcmpApi(const char* host, CPingReply* reply, int ttl, DWORD timeout, int size, int tos,
                   bool dontFragment);

  // One echo over a raw socket; 1 for the matching reply, 0 otherwise.
  // identifier must be the low 16 bits of the process id.
  int PingRawSocket(const char* host, CPingReply* reply, int ttl, DWORD timeout, int size, int tos,
                    bool dontFragment, const char* source, int sequence, int identifier);

  virtual bool BindSourceAddress(SOCKET socket, const char* source);
  virtual uint16_t BuildEchoRequest(char* packet, int length, uint16_t sequence, uint16_t identifier);
  virtual int ParseEchoReply(const char* datagram, int length, const sockaddr_in* sender, uint16_t sequence,
                             bool* keepWaiting);
  virtual uint16_t Checksum(const void* data, int length);

  // Which library serves the ICMP functions (NULL when none does).
  HMODULE Library() const { return library; }

 private:
  typedef HANDLE(WINAPI* CreateFileFn)();
  typedef DWORD(WINAPI* SendEchoFn)(HANDLE, ULONG, LPVOID, WORD, void*, LPVOID, DWORD, DWORD);
  typedef BOOL(WINAPI* CloseHandleFn)(HANDLE);

  bool Load(const char* name);

  HMODULE library;
  CreateFileFn IcmpCreateFile;
  SendEchoFn IcmpSendEcho;
  CloseHandleFn IcmpCloseHandle;
};

// 1 with *ready telling whether socket became readable within timeout ms;
// 0 when the wait itself failed.
int WaitReadable(SOCKET socket, DWORD timeout, bool* ready);
#endif
