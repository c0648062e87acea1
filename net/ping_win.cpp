// CPing over the system's ICMP functions (loaded at run time) and over a raw
// ICMP socket.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ipexport.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/icmp_checksum.h"
#include "net/ping.h"

namespace {

// The destination as a dotted address, else the first address the resolver
// gives for the name. False leaves the resolver's error as the last error.
bool ResolveIPv4(const char* host, u_long* address) {
  if (host == NULL) return false;
  u_long a = inet_addr(host);
  if (a != INADDR_NONE) {
    *address = a;
    return true;
  }
  hostent* entry = gethostbyname(host);
  if (entry == NULL || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == NULL) return false;
  std::memcpy(address, entry->h_addr_list[0], 4);
  return true;
}

// Keeps the failing call's error across the clean-up that follows it.
int FailRaw(SOCKET socket, DWORD error, char* message, char* area) {
  if (socket != INVALID_SOCKET) closesocket(socket);
  std::free(message);
  std::free(area);
  SetLastError(error);
  return 0;
}

}  // namespace

// Iphlpapi.dll is tried first, and ICMP.DLL only when that library is missing or lacks any of the
// three functions. If both fail, library stays NULL and every PingIcmpApi call fails with
// ECHO_ERROR_NO_LIBRARY.
CPing::CPing() : library(NULL), IcmpCreateFile(NULL), IcmpSendEcho(NULL), IcmpCloseHandle(NULL) {
  if (!Load("Iphlpapi.dll")) Load("ICMP.DLL");
}

CPing::~CPing() {
  // The three function pointers belong to this module, so they are unusable once it is freed; at
  // most one module is ever held.
  if (library != NULL) FreeLibrary(library);
}

bool CPing::Load(const char* name) {
  // From the system folder only: a library of the same name in the program's
  // or the current folder must not be loaded instead.
  char path[MAX_PATH];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  // The directory (n characters), one backslash, the name and a terminator must fit. Example: n =
  // 19 with "ICMP.DLL" needs 19 + 1 + 8 = 28 < MAX_PATH. A result of MAX_PATH or more, which
  // GetSystemDirectoryA gives when the buffer is too small, is rejected too.
  if (n == 0 || n + 1 + std::strlen(name) >= MAX_PATH) return false;
  path[n] = '\\';
  std::strcpy(path + n + 1, name);
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) return false;
  // GetProcAddress returns a generic function pointer; going through void* turns it into the typed
  // pointers.
  CreateFileFn create =
      reinterpret_cast<CreateFileFn>(reinterpret_cast<void*>(GetProcAddress(module, "IcmpCreateFile")));
  SendEchoFn send =
      reinterpret_cast<SendEchoFn>(reinterpret_cast<void*>(GetProcAddress(module, "IcmpSendEcho")));
  CloseHandleFn close =
      reinterpret_cast<CloseHandleFn>(reinterpret_cast<void*>(GetProcAddress(module, "IcmpCloseHandle")));
  // All three functions or none: a partial set frees the module and leaves the members untouched,
  // so the constructor can go on to try the other library.
  if (create == NULL || send == NULL || close == NULL) {
    FreeLibrary(module);
    return false;
  }
  library = module;
  IcmpCreateFile = create;
  IcmpSendEcho = send;
  IcmpCloseHandle = close;
  return true;
}

bool CPing::PingIcmpApi(const char* host, CPingReply* reply, int ttl, DWORD timeout, int size, int tos,
                        bool dontFragment) {
  if (library == NULL) {
    SetLastError(ECHO_ERROR_NO_LIBRARY);
    return false;
  }
  u_long destination = 0;
  // A resolver failure leaves its own last error, not one set here.
  if (!ResolveIPv4(host, &destination)) return false;

  HANDLE icmp = IcmpCreateFile();
  if (icmp == INVALID_HANDLE_VALUE) return false;

  IP_OPTION_INFORMATION options;
  std::memset(&options, 0, sizeof options);
  // The casts keep only the low 8 bits, so a ttl of 300 becomes 44.
  options.Ttl = static_cast<UCHAR>(ttl);
  options.Tos = static_cast<UCHAR>(tos);
  options.Flags = dontFragment ? IP_FLAG_DF : 0;

  // The size is cut to 16 bits, so 65537 becomes 1 byte of data.
  WORD data_size = static_cast<WORD>(size);
  // The documented reply area: one reply record, the echoed data, and 8
  // bytes for an ICMP error message.
  DWORD area_size = sizeof(ICMP_ECHO_REPLY) + data_size + 8;
  // At least one byte is requested for a zero size, so a NULL result can only mean the allocation
  // failed.
  unsigned char* data = static_cast<unsigned char*>(std::malloc(data_size > 0 ? data_size : 1));
  unsigned char* area = static_cast<unsigned char*>(std::malloc(area_size));
  if (data == NULL || area == NULL) {
    std::free(data);
    std::free(area);
    IcmpCloseHandle(icmp);
    SetLastError(ECHO_ERROR_NO_MEMORY);
    return false;
  }
  // Every request byte is ECHO_DATA_BYTE, which is what EchoDataMatches checks the echoed bytes
  // against.
  std::memset(data, ECHO_DATA_BYTE, data_size);
  std::memset(area, 0, area_size);

  DWORD replies = IcmpSendEcho(icmp, destination, data, data_size, &options, area, area_size, timeout);
  // Read at once, before IcmpCloseHandle and free can change it; with zero replies this is
  // IcmpSendEcho's own reason, such as a timeout.
  DWORD error = GetLastError();
  bool ok = false;
  const ICMP_ECHO_REPLY* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(area);
  // The area holds exactly one reply record, so 1 is the only count that can succeed.
  if (replies == 1) {
    // A router's "host unreachable" is one reply too, without data: only a
    // successful echo from the destination itself counts as an answer.
    if (echo->Status != IP_SUCCESS) {
      error = echo->Status;
    } else if (echo->Address != destination) {
      error = ECHO_ERROR_UNEXPECTED;
    } else {
      // Read the echoed data only within the reply area.
      const unsigned char* echoed = static_cast<const unsigned char*>(echo->Data);
      size_t available = 0;
      // The Data pointer comes from the reply, so it is read only when it lies inside the area. A
      // pointer at the area's very end leaves 0 bytes available, and only an empty echo passes.
      if (echoed >= area && echoed <= area + area_size)
        available = static_cast<size_t>(area + area_size - echoed);
      size_t count = echo->DataSize;
      if (echoed == NULL || count > available) {
        error = ECHO_ERROR_UNEXPECTED;
      } else if (!EchoDataMatches(echoed, count)) {
        error = ECHO_ERROR_UNEXPECTED;
      } else {
        ok = true;
      }
    }
  }
  IcmpCloseHandle(icmp);
  if (ok) {
    // Copied before free(area), since echo points into that area.
    reply->address = echo->Address;
    reply->roundTripTime = echo->RoundTripTime;
    reply->status = echo->Status;
  }
  std::free(data);
  std::free(area);
  // On success the last error is left as IcmpSendEcho left it.
  if (!ok) SetLastError(error);
  return ok;
}

int CPing::PingRawSocket(const char* host, CPingReply* reply, int ttl, DWORD timeout, int size, int tos,
                         bool dontFragment, const char* source, int sequence, int identifier) {
  LARGE_INTEGER frequency;
  // A zero frequency would make the round-trip division fail, so it is refused before any socket
  // is made.
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) return 0;

  sockaddr_in destination;
  std::memset(&destination, 0, sizeof destination);
  destination.sin_family = AF_INET;
  u_long address = 0;
  if (!ResolveIPv4(host, &address)) return 0;
  destination.sin_addr.s_addr = address;

  SOCKET s = WSASocketA(AF_INET, SOCK_RAW, IPPROTO_ICMP, NULL, 0, 0);
  if (s == INVALID_SOCKET) return 0;

  // A null or empty source means no bind, and the system picks the local address.
  if (source != NULL && source[0] != '\0' && !BindSourceAddress(s, source)) {
    return FailRaw(s, GetLastError(), NULL, NULL);
  }
  // Masked to 0..255, the range of the IP header's TTL and TOS fields.
  int ttl_value = ttl & 0xFF;
  int tos_value = tos & 0xFF;
  if (setsockopt(s, IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&ttl_value), sizeof ttl_value) != 0 ||
      setsockopt(s, IPPROTO_IP, IP_TOS, reinterpret_cast<const char*>(&tos_value), sizeof tos_value) != 0) {
    return FailRaw(s, WSAGetLastError(), NULL, NULL);
  }
  if (dontFragment) {
    DWORD df = 1;
    if (setsockopt(s, IPPROTO_IP, IP_DONTFRAGMENT, reinterpret_cast<const char*>(&df), sizeof df) != 0) {
      return FailRaw(s, WSAGetLastError(), NULL, NULL);
    }
  }

  // The size is masked to 16 bits and then capped. Example: 70000 & 0xFFFF = 4464, and that is
  // kept only if it is not above ECHO_MAX_DATA. ECHO_HEADER_SIZE is then added for the whole
  // message.
  int data_size = std::min(size & 0xFFFF, static_cast<int>(ECHO_MAX_DATA));
  int length = data_size + ECHO_HEADER_SIZE;
  uint16_t seq = static_cast<uint16_t>(sequence);
  char* message = static_cast<char*>(std::malloc(length));
  if (message == NULL) return FailRaw(s, ECHO_ERROR_NO_MEMORY, NULL, NULL);
  // The same 16-bit seq goes into the request and is later handed to ParseEchoReply to match
  // replies.
  BuildEchoRequest(message, length, seq, static_cast<uint16_t>(identifier));

  LARGE_INTEGER start;
  // The timer starts before sendto, so the measured time includes the send.
  QueryPerformanceCounter(&start);
  if (sendto(s, message, length, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) ==
      SOCKET_ERROR) {
    return FailRaw(s, WSAGetLastError(), message, NULL);
  }

  const int kAreaSize = 65532;
  char* area = static_cast<char*>(std::malloc(kAreaSize));
  if (area == NULL) return FailRaw(s, ECHO_ERROR_NO_MEMORY, message, NULL);

  int result = 0;
  bool keep_waiting = true;
  sockaddr_in sender;
  // The raw socket receives every ICMP datagram arriving at the host, so other traffic sets
  // keep_waiting and the loop waits again. Each wait gets the full timeout afresh, so the total
  // can exceed timeout.
  while (keep_waiting) {
    bool ready = false;
    if (!WaitReadable(s, timeout, &ready)) return FailRaw(s, WSAGetLastError(), message, area);
    // select found nothing within the timeout.
    if (!ready) return FailRaw(s, ECHO_ERROR_TIMED_OUT, message, area);
    int sender_length = sizeof sender;
    std::memset(&sender, 0, sizeof sender);
    int n = recvfrom(s, area, kAreaSize, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
    if (n == SOCKET_ERROR) return FailRaw(s, WSAGetLastError(), message, area);
    result = ParseEchoReply(area, n, &sender, seq, &keep_waiting);
  }
  LARGE_INTEGER end;
  QueryPerformanceCounter(&end);
  // Taken before closesocket and free can change it; ParseEchoReply sets it when it judges a
  // datagram to be an error.
  DWORD error = GetLastError();
  if (result == 1) {
    reply->address = sender.sin_addr.s_addr;
    // Ticks times 1000 over ticks per second gives milliseconds. Example: 2,500,000 ticks at
    // 10,000,000 per second gives 250 ms.
    reply->roundTripTime = static_cast<uint32_t>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
  }
  closesocket(s);
  std::free(message);
  std::free(area);
  // Success clears the last error; any other result keeps the error captured above.
  SetLastError(result == 1 ? 0 : error);
  return result;
}

bool CPing::BindSourceAddress(SOCKET socket, const char* source) {
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // A null source binds INADDR_ANY. Port 0 lets the system choose.
  if (source != NULL) {
    u_long a = 0;
    if (!ResolveIPv4(source, &a)) return false;
    local.sin_addr.s_addr = a;
  }
  return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

uint16_t CPing::BuildEchoRequest(char* packet, int length, uint16_t sequence, uint16_t identifier) {
  // The tick count at send time goes into BuildEchoPacket, and its 16-bit result is returned
  // unchanged.
  return BuildEchoPacket(reinterpret_cast<uint8_t*>(packet), static_cast<size_t>(length), sequence,
                         identifier, GetTickCount());
}

int CPing::ParseEchoReply(const char* datagram, int length, const sockaddr_in* /*sender*/, uint16_t sequence,
                          bool* keepWaiting) {
  uint32_t error = 0;
  // A negative length is judged as an empty datagram. The identifier compared is the low 16 bits
  // of the process id, and the sender address is not consulted.
  int result = JudgeEchoReply(reinterpret_cast<const uint8_t*>(datagram), length > 0 ? length : 0, sequence,
                              static_cast<uint16_t>(GetCurrentProcessId()), keepWaiting, &error);
  // The last error is set only when JudgeEchoReply reports one, so a datagram that just means
  // "keep waiting" leaves it as it was.
  if (error != 0) SetLastError(error);
  return result;
}

uint16_t CPing::Checksum(const void* data, int length) {
  // A negative length is summed as zero bytes.
  return IcmpChecksumHostOrder(data, length > 0 ? static_cast<size_t>(length) : 0);
}

int WaitReadable(SOCKET socket, DWORD timeout, bool* ready) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval limit;
  // Milliseconds split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
  limit.tv_sec = static_cast<long>(timeout / 1000);
  limit.tv_usec = static_cast<long>(timeout % 1000) * 1000;
  // Windows ignores select's first argument.
  int n = select(0, &readable, NULL, NULL, &limit);
  // Returns 0 with the reason left for WSAGetLastError. Otherwise it returns 1, and ready says
  // whether a datagram is waiting.
  if (n == SOCKET_ERROR) return 0;
  *ready = n > 0 && FD_ISSET(socket, &readable);
  return 1;
}
