// The discovery listener and request broadcaster: two threads over one
// process-wide UDP socket, and the adapter walk that finds the directed
// broadcast addresses anew in every pass.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "base/config.h"
#include "base/log.h"
#include "base/thread_join.h"
#include "net/discovery.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

// A stop asks first; a thread that has not left within this time (inside a
// send, or waiting on a busy window) is terminated.
const DWORD kStopWaitMs = 2000;
const DWORD kReceiveRetryMs = 500;

SOCKET g_discoverySocket = INVALID_SOCKET;

void CloseSharedSocket() {
  SOCKET s = g_discoverySocket;
  g_discoverySocket = INVALID_SOCKET;
  if (s != INVALID_SOCKET) closesocket(s);
}

// Waits for a thread that was asked to stop; terminates it only when it does
// not leave in time. The listener may stand inside SendMessage to the window
// of the thread that stops it, hence the pumping wait. False when the thread
// outlived its termination: its handle and context must then stay.
bool EndThread(HANDLE thread, const char* who) {
  if (thread == NULL) return true;
  if (EndThreadBounded(thread, kStopWaitMs, who) == THREAD_STILL_RUNNING) return false;
  CloseHandle(thread);
  return true;
}

DWORD WINAPI DiscoveryThread(LPVOID param) {
  DiscoveryContext* context = static_cast<DiscoveryContext*>(param);
  context->running = 1;
  uint8_t area[DISCOVERY_RECEIVE_AREA];
  DiscoveryLogLimit dropped_log;
  while (!context->stop) {
    sockaddr_in from;
    int from_length = sizeof from;
    std::memset(&from, 0, sizeof from);
    int n = recvfrom(g_discoverySocket, reinterpret_cast<char*>(area), DISCOVERY_RECEIVE_AREA - 1, 0,
                     reinterpret_cast<sockaddr*>(&from), &from_length);
    if (context->stop) break;  // the stop closed the socket under the receive
    const DiscoveryReceive outcome = ClassifyDiscoveryReceive(n, n == SOCKET_ERROR ? WSAGetLastError() : 0);
    if (outcome == DISCOVERY_RECEIVE_DROPPED) {
      if (dropped_log.Due(GetTickCount()))
        LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Receive discovery reply failed");
      continue;
    }
    if (outcome == DISCOVERY_RECEIVE_FAILED) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Receive discovery reply failed");
      // The pause before the next receive, in slices so a stop is not kept waiting.
      for (DWORD slept = 0; slept < kReceiveRetryMs && !context->stop; slept += 10) Sleep(10);
      continue;
    }
    DiscoveryReply reply;
    if (!ParseDiscoveryReply(area, static_cast<size_t>(n), GetTickCount(), &reply)) continue;
    if (context->callback != NULL && !context->stop) {
      context->callback(context->window, LQC_MSG_DISCOVERY_REPLY, static_cast<WPARAM>(from.sin_addr.s_addr),
                        reinterpret_cast<LPARAM>(&reply));
    }
  }
  context->running = 0;
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Discovery thread exit");
  return 0;
}

// One pass over the adapters. With stamp set the datagram's prefix gets the
// tick count right before each send (the broadcaster); without it the data
// go out unchanged (BroadcastToAdapters).
int SendToAdapters(SOCKET socket, const char* data, int length, uint8_t* stamp, sockaddr_in* destination) {
  // The network parameters are fetched as the pass always did; nothing of
  // them is used, but their failure codes are part of the pass's result.
  ULONG params_size = sizeof(FIXED_INFO);
  FIXED_INFO* params = static_cast<FIXED_INFO*>(GlobalAlloc(GPTR, params_size));
  if (params == NULL) return -1;
  if (GetNetworkParams(params, &params_size) == ERROR_BUFFER_OVERFLOW) {
    GlobalFree(params);
    params = static_cast<FIXED_INFO*>(GlobalAlloc(GPTR, params_size));
    if (params == NULL) return -2;
    GetNetworkParams(params, &params_size);
  }

  ULONG list_size = sizeof(IP_ADAPTER_INFO);
  IP_ADAPTER_INFO* list = static_cast<IP_ADAPTER_INFO*>(GlobalAlloc(GPTR, list_size));
  if (list == NULL) {
    GlobalFree(params);
    return -3;
  }
  DWORD result = GetAdaptersInfo(list, &list_size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    GlobalFree(list);
    list = static_cast<IP_ADAPTER_INFO*>(GlobalAlloc(GPTR, list_size));
    if (list == NULL) {
      GlobalFree(params);
      return -4;
    }
    result = GetAdaptersInfo(list, &list_size);
  }
  if (result != NO_ERROR) {
    GlobalFree(list);
    GlobalFree(params);
    return -5;
  }

  int code = 0;
  for (IP_ADAPTER_INFO* adapter = list; adapter != NULL; adapter = adapter->Next) {
    const IP_ADDR_STRING& first = adapter->IpAddressList;
    destination->sin_addr.s_addr = DirectedBroadcast(first.IpAddress.String, first.IpMask.String);
    if (stamp != NULL) StampDiscoveryRequest(stamp, GetTickCount());
    int sent =
        sendto(socket, data, length, 0, reinterpret_cast<const sockaddr*>(destination), sizeof *destination);
    if (sent == SOCKET_ERROR) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Send discovery msg failed, addr:%s, errno %d",
               first.IpAddress.String, WSAGetLastError());
      code = -6;
    } else {
      code = 0;
    }
  }
  GlobalFree(list);
  GlobalFree(params);
  return code;
}

DWORD WINAPI BroadcastThread(LPVOID param) {
  BroadcastContext* context = static_cast<BroadcastContext*>(param);
  context->running = 1;
  uint8_t datagram[DISCOVERY_PREFIX_SIZE + sizeof context->name + 32];
  int length = MakeDiscoveryRequest(datagram, sizeof datagram, context->name);
  if (length <= DISCOVERY_PREFIX_SIZE) {
    LogWrite(LogLock(), LOG_USER | LOG_ERROR, "0 make up broadcast request msg failed");
    context->running = 0;
    return 0;
  }
  while (!context->stop) {
    if (!context->paused) {
      sockaddr_in destination;
      std::memset(&destination, 0, sizeof destination);
      destination.sin_family = AF_INET;
      destination.sin_port = context->port;
      int code = SendToAdapters(g_discoverySocket, reinterpret_cast<const char*>(datagram), length, datagram,
                                &destination);
      if (code != 0) LogWrite(LogLock(), LOG_USER | LOG_ERROR, "Send discovery failed, returned %d", code);
    }
    WaitForSingleObject(context->wake, DISCOVERY_PERIOD_MS);
  }
  context->running = 0;
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Broadcast thread exit");
  return 0;
}

}  // namespace

SOCKET DiscoverySocket() {
  return g_discoverySocket;
}

DiscoveryContext* StartDiscovery(const char* address, int port, DiscoveryCallback callback, HWND window) {
  const char* address_text = address != NULL ? address : "";
  unsigned first_port = static_cast<unsigned>(port) & 0xFFFF;
  LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "Start discovery on %s:%u...", address_text, first_port);

  DiscoveryContext* context = static_cast<DiscoveryContext*>(std::calloc(1, sizeof(DiscoveryContext)));
  if (context == NULL) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Allocate memory failed");
    return NULL;
  }
  context->callback = callback;
  context->window = window;

  g_discoverySocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (g_discoverySocket == INVALID_SOCKET) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Create socket failed");
    std::free(context);
    return NULL;
  }

  // Windows reports an ICMP port-unreachable answer to an earlier send as a
  // failed receive on this socket; a broadcast reaching a host without a
  // projector would otherwise make every receive fail.
  BOOL report_reset = FALSE;
  DWORD returned = 0;
  if (WSAIoctl(g_discoverySocket, SIO_UDP_CONNRESET, &report_reset, sizeof report_reset, NULL, 0, &returned,
               NULL, NULL) == SOCKET_ERROR) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_WARNING, "Disable UDP connection reset failed: %d",
             WSAGetLastError());
  }

  unsigned bound = 0;
  bool is_bound = false;
  for (unsigned p = first_port; p <= 65534; ++p) {
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<u_short>(p));
    if (bind(g_discoverySocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_INFO, "Bind on local port %u success", p);
      bound = p;
      is_bound = true;
      break;
    }
    LogWrite(LogLock(), LOG_SYSTEM | LOG_WARNING, "Bind on local port %u failed: %d", p, WSAGetLastError());
  }
  if (!is_bound) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "No port available");
    CloseSharedSocket();
    std::free(context);
    return NULL;
  }

  context->thread = CreateThread(NULL, 0, DiscoveryThread, context, 0, &context->threadId);
  if (context->thread == NULL) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Create discovery thread failed");
    CloseSharedSocket();
    std::free(context);
    return NULL;
  }
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Start discovery on %s:%u success", address_text, bound);
  return context;
}

void StopDiscovery(DiscoveryContext* context) {
  if (context == NULL) return;
  context->stop = 1;
  // Closing the socket is what wakes a listener blocked in its receive.
  CloseSharedSocket();
  if (EndThread(context->thread, "StopDiscovery")) std::free(context);
}

void PauseDiscovery(DiscoveryContext* context) {
  if (context != NULL) context->paused = 1;
}

void ResumeDiscovery(DiscoveryContext* context) {
  if (context != NULL) context->paused = 0;
}

BroadcastContext* StartBroadcast(const char* address, int port, const char* name) {
  BroadcastContext* context = static_cast<BroadcastContext*>(std::calloc(1, sizeof(BroadcastContext)));
  if (context == NULL) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Allocate broadcast context failed");
    return NULL;
  }
  uint32_t parsed = 0;
  if (address != NULL && ParseIPv4(address, &parsed)) context->address = parsed;
  if (context->address == 0) {
    GetLocalAddresses(context->addressText, sizeof context->addressText);
  } else {
    std::strncpy(context->addressText, address, 16);
  }
  if (name != NULL) std::strncpy(context->name, name, sizeof context->name - 1);

  BOOL on = TRUE;
  if (g_discoverySocket == INVALID_SOCKET || setsockopt(g_discoverySocket, SOL_SOCKET, SO_BROADCAST,
                                                        reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Set socket broadcast option failed");
    std::free(context);
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "Start broadcast service failed");
    return NULL;
  }

  context->port = htons(static_cast<u_short>(port));
  context->wake = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (context->wake != NULL) {
    context->thread = CreateThread(NULL, 0, BroadcastThread, context, 0, &context->threadId);
  }
  if (context->thread == NULL) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Start broadcast thread failed");
    if (context->wake != NULL) CloseHandle(context->wake);
    std::free(context);
    LogWrite(LogLock(), LOG_USER | LOG_INFO, "Start broadcast service failed");
    return NULL;
  }
  LogWrite(LogLock(), LOG_USER | LOG_INFO, "Broadcast service is on");
  return context;
}

void StopBroadcast(BroadcastContext* context) {
  if (context == NULL) return;
  context->stop = 1;
  SetEvent(context->wake);
  if (!EndThread(context->thread, "StopBroadcast")) return;
  CloseHandle(context->wake);
  std::free(context);
}

void PauseBroadcast(BroadcastContext* context) {
  if (context != NULL) context->paused = 1;
}

void ResumeBroadcast(BroadcastContext* context) {
  if (context != NULL) context->paused = 0;
}

int GetLocalAddresses(char* text, int size) {
  char host[256];
  if (gethostname(host, sizeof host - 1) != 0) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Get host name failed");
    return -1;
  }
  host[sizeof host - 1] = '\0';
  hostent* entry = gethostbyname(host);
  if (entry == NULL) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Get host by name failed");
    return -2;
  }
  if (text == NULL || size <= 0) return 0;
  uint32_t addresses[64];
  size_t count = 0;
  if (entry->h_addrtype == AF_INET && entry->h_length == 4) {
    for (char** a = entry->h_addr_list; *a != NULL && count < 64; ++a) {
      std::memcpy(&addresses[count++], *a, 4);
    }
  }
  return FormatAddressList(addresses, count, text, static_cast<size_t>(size));
}

int BroadcastToAdapters(SOCKET socket, const char* data, int length, sockaddr_in* destination) {
  return SendToAdapters(socket, data, length, NULL, destination);
}
