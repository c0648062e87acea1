/*
 * Thin wrappers pairing a Winsock 2.2 start with its cleanup.
 */
#include "base/winsock.h"

#include <winsock2.h>

int WinsockStart() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
}

void WinsockStop() {
  WSACleanup();
}
