// The main window's logic, apart from Win32: the device list (its rows with
// their eight text columns, the hotspot records and the reply map), the
// connect flow, the session events, the display-mode commands and the
// keep-awake state. CLumarcClientDlg (main_dlg_win.cpp) feeds it the
// window's messages and carries out what it asks through MainWindowHost;
// the tests feed it event sequences through a scripted host.
//
// Everything runs on the UI thread. Host calls that run a nested message
// loop (message boxes) or answer sent messages while they wait (session
// create and close) can call back into the logic; every handler is written
// so that such a nested call finds a consistent state: a session handle is
// detached before it is closed, and rows are looked up again by their ID
// after any such call.
//
// Sessions: every create gets a fresh non-zero serial, which the session puts
// in the lParam of every event it posts or sends. An event whose serial is
// not the current session's comes from a session that is gone and is
// dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/discovery.h"
#include "net/wlan.h"
#include "res/resource.h"

// Timers of the main window.
enum {
  TIMER_DEVICE_TTL = 1,
  TIMER_LIST_VIEW = 2,
  TIMER_CONNECT_TIMEOUT = 3,
};
enum {
  DEVICE_TTL_PERIOD_MS = 1000,
  LIST_VIEW_PERIOD_MS = 200,
  CONNECT_TIMEOUT_MS = 60000,
};

// The device list's columns.
enum {
  COL_ICON = 0,
  COL_PROPERT = 1,
  COL_IP = 2,
  COL_BUTTON = 3,
  COL_ID = 4,
  COL_CONNECTED = 5,
  COL_TTL = 6,
  COL_TYPE = 7,
  DEVICE_COLUMNS = 8,
};

// Row images of the list's image list.
enum {
  ROW_IMAGE_HOTSPOT = 0,
  ROW_IMAGE_LAN = 1,
};

enum {
  DISPLAY_MODE_NORMAL = 0,
  DISPLAY_MODE_FLUENT = 2,
};

// Colours (0x00BBGGRR, the platform's colour value) of the latency label.
enum : uint32_t {
  LATENCY_WHITE = 0x00FFFFFF,
  LATENCY_RED = 0x000000FF,
  LATENCY_BLACK = 0x00000000,
};
enum { LATENCY_RED_ABOVE_MS = 300 };

// SetThreadExecutionState values.
enum : uint32_t {
  EXECUTION_KEEP_AWAKE = 0x80000043,  // continuous, away mode, display, system
  EXECUTION_CONTINUOUS = 0x80000000,
};

// WM_WTSSESSION_CHANGE reasons that end a session.
enum {
  WTS_REASON_CONSOLE_DISCONNECT = 2,
  WTS_REASON_SESSION_LOCK = 7,
};

// The projector's address on its own hotspot, which never becomes a row.
#define HOTSPOT_PROJECTOR_ADDRESS "192.168.43.1"
// SSID prefix of the projector hotspots.
#define HOTSPOT_SSID_PREFIX "PivraAP"
// The configuration setting that holds the hotspots' passphrase, and the
// passphrase used when the setting is absent.
#define HOTSPOT_KEY_SETTING "HOTSPOT_KEY"
#define HOTSPOT_KEY_DEFAULT "53197426"
// WPA2 keys: a passphrase of 8 to 63 characters or 64 hexadecimal digits,
// and the terminating zero.
enum { HOTSPOT_KEY_AREA = 65 };

enum { DEVICE_ID_CHARS = 20 };  // IDs are compared over this many characters

enum ButtonColour { BUTTON_BLUE, BUTTON_GREY, BUTTON_GREEN };

// The record of one hotspot row. The passphrase is not kept here: it is
// read from the configuration when a join needs it and wiped right after.
struct DeviceRecord {
  char id[DEVICE_ID_CHARS];
  char ip[DEVICE_ID_CHARS];
  uint8_t bssid[WLAN_MAC_SIZE];
  int32_t type;
  HotspotInfo hotspot;
};

// One row of the device list as the logic keeps it; the list control shows
// the same texts.
struct DeviceRow {
  std::string cells[DEVICE_COLUMNS];
  int image = 0;
  int caption = IDS_CONNECT;  // the row button's string id
  bool enabled = true;
  ButtonColour colour = BUTTON_BLUE;
};

// What the logic needs of the window and the rest of the program.
class MainWindowHost {
 public:
  virtual ~MainWindowHost() = default;

  // The window's controls.
  virtual void ShowControl(int id, bool show) = 0;
  virtual void SetStatusBitmap(int bitmap) = 0;
  // The latency label's text (UTF-8) and colour.
  virtual void SetStatusText(const std::string& text, uint32_t colour) = 0;
  // A string of the string table in the user's language, as UTF-8.
  virtual std::string Text(int id) = 0;

  // The list control; its rows mirror the logic's.
  virtual void InsertRow(int row, int image) = 0;
  virtual void SetCell(int row, int column, const std::string& text) = 0;
  virtual void DeleteRow(int row) = 0;
  virtual void AddRowButton(int row, int caption) = 0;
  virtual void SetRowButtonText(int row, int caption) = 0;
  virtual void EnableRowButton(int row, bool enable) = 0;
  virtual void SetRowButtonColour(int row, ButtonColour colour) = 0;
  virtual void GrowByRows(int rows) = 0;
  virtual void ShrinkByRow() = 0;
  virtual void RedrawList() = 0;
  virtual void UpdateWindow() = 0;

  // A modal box owned by the window, OK button; runs a nested message loop.
  virtual void ShowMessageBox(const std::string& text, int caption) = 0;
  virtual void SetTimer(int id, int milliseconds) = 0;
  virtual void KillTimer(int id) = 0;
  // Adds the tray icon (when missing) and hides the window.
  virtual void AddTrayIcon() = 0;

  // The mirroring session. Create may send the session's failure events to
  // the window before it returns null; close waits for the session's threads
  // while answering sent messages.
  virtual void* CreateSession(const char* ip, int width, int height, uint32_t serial) = 0;
  virtual void CloseSession(void* session, int no_bye) = 0;
  virtual void CloseSessionForLock(void* session, int* width, int* height) = 0;
  virtual void RestoreResolution(int* width, int* height) = 0;
  virtual void SetFluentMode(void* session, int mode) = 0;

  // Network.
  virtual int SetDhcp() = 0;
  virtual int SetStaticIp() = 0;
  virtual int ScanHotspots(HotspotMap* map) = 0;
  virtual int ConnectHotspot(const HotspotInfo& hotspot, const char* key, int key_length) = 0;
  // A configuration value (GetConfigValue's contract).
  virtual int ReadSetting(const char* key, char* value, size_t max) = 0;

  // Screen saver and power.
  virtual bool IsScreenSaverSet() = 0;
  // Whether the screen saver is on; false also where its state cannot be
  // read without risk, so that KeepAwake leaves it as it is.
  virtual bool ScreenSaverActive() = 0;
  virtual int SetScreenSaverActive(bool active) = 0;
  // Returns the previous state.
  virtual uint32_t SetExecutionState(uint32_t state) = 0;

  // The terminal-services session the program runs in.
  virtual uint32_t OwnSessionId() = 0;
};

// Whether the first length characters of key can be a WPA2 key.
bool IsWpaKey(const char* key, int length);

// How many of rows whole 51-pixel rows fit between height and max_height.
int RowsThatFit(int height, int rows, int max_height);

// The latency label's text and colour for a NETWORK_STATUS message.
// latency_format is string 153 (with one "%d"), congestion string 154.
void NetworkStatusText(uintptr_t wparam, intptr_t lparam, const std::string& latency_format,
                       const std::string& congestion, std::string* text, uint32_t* colour);

class MainWindowLogic {
 public:
  explicit MainWindowLogic(MainWindowHost* host);
  MainWindowLogic(const MainWindowLogic&) = delete;
  MainWindowLogic& operator=(const MainWindowLogic&) = delete;

  // The window's start: the latency label hidden, the views, the hotspot
  // rows of the first Wi-Fi read, timers 1 and 2.
  void Start();
  // The window's end: a running session is closed with the bye packet. From
  // then on every handler does nothing, so the stops that follow (which
  // answer sent messages) neither start a session nor open a box.
  void Shutdown();

  // LQC_MSG_DISCOVERY_REPLY: address in network byte order.
  void OnDiscoveryReply(uint32_t address, const DiscoveryReply& reply);
  void OnWifiScanComplete();
  void OnWifiConnectComplete();
  void OnWifiInterfaceRemoval();
  void OnTimer(int id);
  // LQC_MSG_LIST_BUTTON: the row of the pressed button.
  void OnListButton(int row);
  // A session event (LQC_MSG_EVENT_* of a session, 0x516 to 0x52D, the
  // Wi-Fi events excepted). NETWORK_STATUS carries no serial: it counts as
  // the current session's while there is one. Returns false when the window has no handler
  // for the message, which then goes to the default handling.
  bool OnSessionEvent(unsigned message, uintptr_t wparam, intptr_t lparam);
  // WM_WTSSESSION_CHANGE: the reason and the notification's session id.
  void OnSessionChange(uintptr_t reason, uint32_t session_id);
  void OnNormalMode();
  void OnFluentMode();
  // The tray menu item that carries the check mark.
  int CheckedModeItem() const;

  // The rows, for the window and the tests.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const DeviceRow& Row(int row) const { return rows_[row]; }
  int FindRowById(const std::string& id) const;

  // The window's state; written only by the logic.
  void* m_session = nullptr;
  uint32_t m_sessionSerial = 0;  // the serial of m_session's events; 0 when none
  int m_connecting = 0;
  int m_hotspotJoined = 0;
  int m_waitHotspotReply = 1;
  int m_idle = 0;
  // 1 from a Connect press on a hotspot row until that attempt ends; the
  // join check's failure box is shown only then, once.
  int m_hotspotAttempt = 0;
  int m_displayMode = DISPLAY_MODE_NORMAL;
  std::string m_currentId;  // at most DEVICE_ID_CHARS characters
  std::map<std::string, DeviceRecord> m_deviceById;
  std::map<std::string, DiscoveryReply> m_replyByIp;
  HotspotMap m_hotspots;
  DeviceRecord m_lanDevice = {};
  DiscoveryReply m_hotspotReply = {};
  // KeepAwake ran for the current session and AllowSleep has not yet.
  bool m_keptAwake = false;
  // What KeepAwake found: a screen saver configured and active.
  bool m_screenSaverWasActive = false;

 private:
  enum RescanForm { kScanComplete, kConnectSuccess };

  // Views and reset steps.
  void ShowListView();
  void ShowSearchingView();
  void ShowIdlePicture();
  void ResetRowsWalk();
  void EnableAllButtonsBlue();
  void ClearCurrentId() { m_currentId.clear(); }

  // Rows.
  void AppendHotspotRow(const std::string& id, const HotspotInfo& hotspot);
  void AddRecord(const std::string& id, const HotspotInfo& hotspot);
  void SetCell(int row, int column, const std::string& text);
  void SetCaption(int row, int caption);
  void EnableButton(int row, bool enable);
  void SetColour(int row, ButtonColour colour);
  void RemoveRow(int row);
  bool IdEquals(const std::string& a, const std::string& b) const;

  // Sessions.
  void CreateSession(const char* ip, int width, int height);
  void EndSession(int no_bye);
  void ForgetSessionState();
  void EndAttempt();
  void KeepAwake();
  void AllowSleep();
  void CallSetDhcp();
  void CloseConnectedHotspot(bool trailing_dot);

  // Handlers.
  void Rescan(RescanForm form);
  void JoinCheck();
  bool HotspotReply(const std::string& address, const DiscoveryReply& reply);
  void ConnectTimeout();
  void AgeRows();
  void FailureEvent(unsigned message);
  void VersionMismatch();
  void Connected();
  void Disconnected();

  MainWindowHost* host_;
  std::vector<DeviceRow> rows_;
  uint32_t next_serial_ = 0;
  // Set when a failure event of the session being created arrived during
  // its create.
  bool create_failure_seen_ = false;
  // Set by Shutdown.
  bool closing_ = false;
  // The version box is open (at most one at any time).
  bool version_box_open_ = false;
};
