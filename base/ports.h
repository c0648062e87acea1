// The program's network ports, in one place: the session, discovery, the
// test projector and the tests all name them from here.
#pragma once

enum {
  LQP_DEVICE_PORT = 20057,  // the projector: LQP sessions on TCP, discovery requests on UDP
  LQP_CLIENT_PORT = 20058,  // the first local UDP port the discovery listener tries
};
