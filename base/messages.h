// Every window message of the program, in one place, so no two modules can
// pick the same id. wParam and lParam are 0 unless noted.
#pragma once

enum {
  // A projector's discovery reply, sent by the discovery listener: wParam is
  // the sender's IPv4 address, lParam the DiscoveryReply (net/discovery.h).
  LQC_MSG_DISCOVERY_REPLY = 0x501,

  // A session's events (client/session.h). lParam is the session's serial
  // (the last argument of LumarcClientCreate), wParam 0, for every one of
  // them but LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS and the three Wi-Fi events.
  LQC_MSG_EVENT_DISPLAY_CONNECTED = 0x516,     // posted, first connect only
  LQC_MSG_EVENT_DISPLAY_DISCONNECTED = 0x517,  // posted
  // Posted by the Wi-Fi notification callback (net/wlan.h), wParam and
  // lParam 0: they belong to no session.
  LQC_MSG_EVENT_DISPLAY_WIFI_INTERFACE_REMOVAL = 0x51B,
  LQC_MSG_EVENT_DISPLAY_WIFI_CONNECT_SUCCESS = 0x51C,
  LQC_MSG_EVENT_DISPLAY_WIFI_SCAN_COMPLETE = 0x51D,
  LQC_MSG_EVENT_DISPLAY_CONNECTFAILED = 0x51E,
  LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT = 0x51F,
  LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED = 0x520,  // sent by LumarcClientCreate
  LQC_MSG_EVENT_DISPLAY_ENCODERERROR = 0x521,     // sent by LumarcClientCreate
  LQC_MSG_EVENT_DISPLAY_CAPSTARTFAILED = 0x522,
  LQC_MSG_EVENT_DISPLAY_INPUTBUFERROR = 0x523,
  LQC_MSG_EVENT_DISPLAY_OUTPUTBUFERROR = 0x524,  // sent by LumarcClientCreate
  LQC_MSG_EVENT_DISPLAY_CONNECTREPLYERR = 0x525,
  LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED = 0x526,  // posted
  LQC_MSG_EVENT_DISPLAY_MAGIC_ERR = 0x527,
  LQC_MSG_EVENT_DISPLAY_VERSION_ERR = 0x528,  // posted
  LQC_MSG_EVENT_DISPLAY_RECONNECT_END = 0x52B,
  // sent by the latency probe: wParam 1 with the time in ms as lParam, or
  // wParam 2 and lParam 0 for a line without a time
  LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS = 0x52D,

  // The tray icon's callback message (lParam the mouse message).
  LQC_MSG_TRAY_NOTIFY = 0x701,
  // A row button of the device list was clicked (wParam the row, lParam the
  // column). Sent; the result is not read.
  LQC_MSG_LIST_BUTTON = 0x705,

  // Private to the row-button list (ui/controls/list_ctrl_extend.h), sent
  // or posted to the list view itself. In the application range, since a
  // list view takes WM_USER's for its own messages.
  LQC_MSG_LIST_CLICK = 0x8001,  // wParam 1: a button's click begins, 0: it has returned
  LQC_MSG_LIST_REAP = 0x8002,   // posted: destroy the buttons whose deletion waited for a click
};
