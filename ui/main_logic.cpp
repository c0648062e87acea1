/*
 * The window's logic, separate from Win32: it keeps its own copy of the device list (rows_), sends
 * every change on to the host, and follows one connection attempt and at most one session. LAN
 * rows (type "1", id and IP both the address) come from discovery replies and age out. Hotspot
 * rows (type "0", id from the scan) come from Wi-Fi scans and have a DeviceRecord in m_deviceById.
 * A press on a LAN row creates the session at once. A press on a hotspot row first joins the
 * network, and the session is created when the projector at HOTSPOT_PROJECTOR_ADDRESS answers
 * discovery. After Shutdown sets closing_, the event handlers return without acting.
 */
#include "ui/main_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/messages.h"
#include "ui/app/shell_rules.h"

namespace {

// Facility and severity combined, passed to LogWrite as its level.
const int kInfo = LOG_USER | LOG_INFO;    // 0x26
const int kDebug = LOG_USER | LOG_DEBUG;  // 0x27
// Prefix of the log lines written from the handlers below, together with __LINE__.
const char kWindowProc[] = "CLumarcClientDlg::WindowProc";
// Height of one list row, in the same units as the heights RowsThatFit is given.
const int kRowHeight = 51;

// Gives the name of each session event this file handles, for logging. nullptr marks any other
// message, and OnSessionEvent then returns false so the window handles it itself. NETWORK_STATUS
// is not listed because it is checked before this lookup.
const char* EventName(unsigned message) {
  switch (message) {
    case LQC_MSG_EVENT_DISPLAY_CONNECTED:
      return "LQC_MSG_EVENT_DISPLAY_CONNECTED";
    case LQC_MSG_EVENT_DISPLAY_DISCONNECTED:
      return "LQC_MSG_EVENT_DISPLAY_DISCONNECTED";
    case LQC_MSG_EVENT_DISPLAY_CONNECTFAILED:
      return "LQC_MSG_EVENT_DISPLAY_CONNECTFAILED";
    case LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT:
      return "LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT";
    case LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED:
      return "LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED";
    case LQC_MSG_EVENT_DISPLAY_ENCODERERROR:
      return "LQC_MSG_EVENT_DISPLAY_ENCODERERROR";
    case LQC_MSG_EVENT_DISPLAY_CAPSTARTFAILED:
      return "LQC_MSG_EVENT_DISPLAY_CAPSTARTFAILED";
    case LQC_MSG_EVENT_DISPLAY_INPUTBUFERROR:
      return "LQC_MSG_EVENT_DISPLAY_INPUTBUFERROR";
    case LQC_MSG_EVENT_DISPLAY_OUTPUTBUFERROR:
      return "LQC_MSG_EVENT_DISPLAY_OUTPUTBUFERROR";
    case LQC_MSG_EVENT_DISPLAY_CONNECTREPLYERR:
      return "LQC_MSG_EVENT_DISPLAY_CONNECTREPLYERR";
    case LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED:
      return "LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED";
    case LQC_MSG_EVENT_DISPLAY_MAGIC_ERR:
      return "LQC_MSG_EVENT_DISPLAY_MAGIC_ERR";
    case LQC_MSG_EVENT_DISPLAY_VERSION_ERR:
      return "LQC_MSG_EVENT_DISPLAY_VERSION_ERR";
    case LQC_MSG_EVENT_DISPLAY_RECONNECT_END:
      return "LQC_MSG_EVENT_DISPLAY_RECONNECT_END";
    default:
      return nullptr;
  }
}

// How each failure event ends the attempt: the steps it runs around the
// row walk, its close and its box.
struct FailureRule {
  // The event this rule answers. CONNECTED, DISCONNECTED and VERSION_ERR have no rule and go to
  // their own handlers, so every named event has exactly one path.
  unsigned message;
  bool before;        // clear m_hotspotJoined and kill timer 3 first
  bool hide_latency;  // reset step 3
  bool set_idle;      // m_idle set between steps 4 and 5
  bool clear_id;      // reset step 6
  int close;          // -1 none, 0 with the bye packet, 1 without
  int text, caption;  // 0: no box
};

// One rule per failure event, checked in FailureEvent's order. For example, CONNECTIMEOUT clears
// m_hotspotJoined, sets m_idle, clears the current id, closes with the bye packet and shows
// IDS_CONNECTION_TIMEOUT under IDS_ERROR. RECONNECT_END closes without the bye and shows no box.
// Rules with close -1 leave the session handle held, and OnListButton closes it before the next
// attempt.
const FailureRule kFailureRules[] = {
    {LQC_MSG_EVENT_DISPLAY_CONNECTFAILED, true, false, false, false, -1, IDS_CONNECTION_FAILED, IDS_ERROR},
    {LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT, true, false, true, true, 0, IDS_CONNECTION_TIMEOUT, IDS_ERROR},
    {LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED, true, false, false, false, -1, IDS_INIT_PROJECTION_FAILED,
     IDS_ERROR},
    {LQC_MSG_EVENT_DISPLAY_ENCODERERROR, true, false, false, false, -1, IDS_INIT_CODEC_FAILED, IDS_ERROR},
    {LQC_MSG_EVENT_DISPLAY_CAPSTARTFAILED, true, false, false, false, -1, IDS_INIT_PROJECTION_FAILED,
     IDS_ERROR},
    {LQC_MSG_EVENT_DISPLAY_INPUTBUFERROR, true, false, false, false, -1, IDS_ALLOC_INPUT_FAILED, IDS_ERROR},
    {LQC_MSG_EVENT_DISPLAY_OUTPUTBUFERROR, true, false, false, false, -1, IDS_ALLOC_OUTPUT_FAILED, IDS_ERROR},
    {LQC_MSG_EVENT_DISPLAY_CONNECTREPLYERR, false, false, false, true, 0, IDS_REPLY_ERROR, IDS_ERROR},
    {LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED, false, true, false, true, 1, IDS_CONNECTION_GRABBED,
     IDS_PROMPT},
    {LQC_MSG_EVENT_DISPLAY_MAGIC_ERR, false, false, false, true, 0, IDS_INVALID_MAGIC, IDS_PROMPT},
    {LQC_MSG_EVENT_DISPLAY_RECONNECT_END, false, true, false, true, 1, 0, 0},
};

// Linear scan, so only the first rule for a message is used. It returns nullptr for a message with
// no rule, and FailureEvent then does nothing.
const FailureRule* FindFailureRule(unsigned message) {
  for (const FailureRule& rule : kFailureRules) {
    if (rule.message == message) return &rule;
  }
  return nullptr;
}

// The ssid field is a fixed area that need not end in a zero byte. The scan stops at the first
// zero or after WLAN_SSID_MAX bytes, so an SSID filling the whole area keeps every byte and
// nothing past it is read.
std::string SsidText(const HotspotInfo& hotspot) {
  const char* bytes = reinterpret_cast<const char*>(hotspot.ssid);
  size_t length = 0;
  while (length < WLAN_SSID_MAX && bytes[length] != 0) ++length;
  return std::string(bytes, length);
}

// Row texts are read back into 31-character areas.
std::string ReadBack(const std::string& text) {
  // A 40-character name compares and logs as its first 31 characters. Comparisons go through this
  // so they see what the list control would give back.
  return text.substr(0, 31);
}

// The area is zeroed first and at most DEVICE_ID_CHARS - 1 bytes are copied, so the copy always
// ends in a zero byte. Longer ids are cut.
void CopyId(char* out, const std::string& id) {
  std::memset(out, 0, DEVICE_ID_CHARS);
  std::memcpy(out, id.data(), std::min<size_t>(id.size(), DEVICE_ID_CHARS - 1));
}

}  // namespace

// Lengths 8 to 63 are accepted with any characters. Exactly 64 must be all hexadecimal digits, so
// a 64-character key with one 'g' is refused. Any other length, 0 through 7 or over 64, is
// refused. The cast to unsigned char keeps isxdigit defined for bytes above 127.
bool IsWpaKey(const char* key, int length) {
  if (length >= 8 && length <= 63) return true;
  if (length != 64) return false;
  for (int i = 0; i < length; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(key[i]))) return false;
  }
  return true;
}

// Example: height 300, max_height 500, rows 5 gives min(5, 200 / 51) = min(5, 3) = 3. A height
// already over max_height makes the quotient negative, which is clamped to 0.
int RowsThatFit(int height, int rows, int max_height) {
  int n = std::min(rows, (max_height - height) / kRowHeight);
  return n > 0 ? n : 0;
}

// wparam 1 carries a latency in lparam, as milliseconds; 2 reports congestion; anything else
// clears the label to black. Example: ms 120 with a format holding "%d" gives that format with
// "120" in its place, red if 120 > LATENCY_RED_ABOVE_MS and white otherwise.
void NetworkStatusText(uintptr_t wparam, intptr_t lparam, const std::string& latency_format,
                       const std::string& congestion, std::string* text, uint32_t* colour) {
  if (wparam == 1) {
    int32_t ms = static_cast<int32_t>(lparam);
    // The format comes from the string table; only its "%d" is replaced, so
    // a text with other conversions cannot reach printf.
    std::string value = std::to_string(ms);
    *text = latency_format;
    // Only the first "%d" is replaced. A format without one is shown unchanged.
    size_t at = text->find("%d");
    if (at != std::string::npos) text->replace(at, 2, value);
    *colour = ms > LATENCY_RED_ABOVE_MS ? LATENCY_RED : LATENCY_WHITE;
  } else if (wparam == 2) {
    *text = congestion;
    *colour = LATENCY_RED;
  } else {
    text->clear();
    *colour = LATENCY_BLACK;
  }
}

// host_ is called throughout with no null check, so the host must be given and must outlive the
// logic.
MainWindowLogic::MainWindowLogic(MainWindowHost* host) : host_(host) {}

// ---- Rows ----

bool MainWindowLogic::IdEquals(const std::string& a, const std::string& b) const {
  // strncmp stops at the first difference or terminator, within DEVICE_ID_CHARS characters. Two
  // ids that agree in their first DEVICE_ID_CHARS characters count as equal.
  return std::strncmp(a.c_str(), b.c_str(), DEVICE_ID_CHARS) == 0;
}

// Returns the first matching row, or -1. Callers that closed a session re-find rows with this,
// since the close can change the list.
int MainWindowLogic::FindRowById(const std::string& id) const {
  for (int i = 0; i < RowCount(); ++i) {
    if (IdEquals(ReadBack(rows_[i].cells[COL_ID]), id)) return i;
  }
  return -1;
}

// These setters change rows_ before telling the host. The logic decides from rows_ and never reads
// the control back, so the two must change together.
void MainWindowLogic::SetCell(int row, int column, const std::string& text) {
  rows_[row].cells[column] = text;
  host_->SetCell(row, column, text);
}

void MainWindowLogic::SetCaption(int row, int caption) {
  rows_[row].caption = caption;
  host_->SetRowButtonText(row, caption);
}

void MainWindowLogic::EnableButton(int row, bool enable) {
  rows_[row].enabled = enable;
  host_->EnableRowButton(row, enable);
}

void MainWindowLogic::SetColour(int row, ButtonColour colour) {
  rows_[row].colour = colour;
  host_->SetRowButtonColour(row, colour);
}

// Every later row moves up one index. A loop that removes a row does not advance, and code holding
// an index re-finds it by id.
void MainWindowLogic::RemoveRow(int row) {
  rows_.erase(rows_.begin() + row);
  host_->DeleteRow(row);
}

// The IP cell gets the hotspot's id, not an address. So hotspot rows never match a discovery
// reply's IP, and OnListButton's m_replyByIp lookup finds nothing for them.
void MainWindowLogic::AppendHotspotRow(const std::string& id, const HotspotInfo& hotspot) {
  int row = RowCount();
  rows_.emplace_back();
  rows_[row].image = ROW_IMAGE_HOTSPOT;
  host_->InsertRow(row, ROW_IMAGE_HOTSPOT);
  SetCell(row, COL_TYPE, "0");
  SetCell(row, COL_PROPERT, SsidText(hotspot));
  host_->AddRowButton(row, IDS_CONNECT);
  SetCell(row, COL_TTL, "10");
  SetCell(row, COL_IP, id);
  SetCell(row, COL_ID, id);
  SetCell(row, COL_CONNECTED, "0");
}

// The record keeps only what OnListButton and Rescan need: bssid, SSID, flags, security algorithm
// and the connectable state. Type 0 marks a hotspot.
void MainWindowLogic::AddRecord(const std::string& id, const HotspotInfo& hotspot) {
  DeviceRecord record = {};
  CopyId(record.id, id);
  std::memcpy(record.bssid, hotspot.bssid, WLAN_MAC_SIZE);
  record.type = 0;
  std::memcpy(record.hotspot.ssid, hotspot.ssid, WLAN_SSID_MAX);
  record.hotspot.flags = hotspot.flags;
  record.hotspot.securityAlgorithm = hotspot.securityAlgorithm;
  record.hotspot.connectable = hotspot.connectable;
  m_deviceById.emplace(id, record);
}

// ---- Views and the idle reset ----

void MainWindowLogic::ShowIdlePicture() {
  host_->SetStatusBitmap(IDB_STATUS_IDLE);
  host_->ShowControl(IDC_STATUS_PICTURE, true);
}

// Switches from the searching animation to the list and resets the status picture to idle.
void MainWindowLogic::ShowListView() {
  host_->ShowControl(IDC_SEARCHING_GIF, false);
  host_->ShowControl(IDC_SEARCHING_TEXT, false);
  host_->ShowControl(IDC_DEVICE_LIST, true);
  host_->ShowControl(IDC_LIST_TITLE, true);
  ShowIdlePicture();
}

// Leaves the status picture as it is; only the list and the searching controls change.
void MainWindowLogic::ShowSearchingView() {
  host_->ShowControl(IDC_DEVICE_LIST, false);
  host_->ShowControl(IDC_LIST_TITLE, false);
  host_->ShowControl(IDC_SEARCHING_GIF, true);
  host_->ShowControl(IDC_SEARCHING_TEXT, true);
}

void MainWindowLogic::EnableAllButtonsBlue() {
  for (int i = 0; i < RowCount(); ++i) {
    EnableButton(i, true);
    SetColour(i, BUTTON_BLUE);
  }
}

// Idle reset step 5: the current row back to idle, every button usable.
void MainWindowLogic::ResetRowsWalk() {
  // Must run before ClearCurrentId, since afterwards no row matches m_currentId and only the
  // buttons would reset. The bound is also rechecked against RowCount() in case the list shrinks
  // during the walk.
  int count = RowCount();
  for (int i = 0; i < count && i < RowCount(); ++i) {
    if (!m_currentId.empty() && IdEquals(ReadBack(rows_[i].cells[COL_ID]), m_currentId)) {
      SetCell(i, COL_CONNECTED, "0");
      SetCaption(i, IDS_CONNECT);
    }
    EnableButton(i, true);
    SetColour(i, BUTTON_BLUE);
  }
}

// ---- Sessions ----

void MainWindowLogic::CallSetDhcp() {
  // SetDhcp returns 0 on failure. That is only logged; the reset goes on.
  if (host_->SetDhcp() == 0) LogWrite(LogLock(), kDebug, "Set DHCP failed.");
}

// Only clears the logic's state. The caller keeps the handle and closes it.
void MainWindowLogic::ForgetSessionState() {
  m_session = nullptr;
  m_sessionSerial = 0;
  // A new session streams in normal mode, and the tray menu says so.
  m_displayMode = DISPLAY_MODE_NORMAL;
  // The label shows the latency of the running session only; the next
  // session must not show this one's last value before its own first.
  host_->ShowControl(IDC_LATENCY, false);
  host_->SetStatusText("", LATENCY_BLACK);
}

// Every end of an attempt: its time-out must not fire for an attempt that
// is over, and the join check's box belongs only to a hotspot attempt that
// is still under way.
void MainWindowLogic::EndAttempt() {
  host_->KillTimer(TIMER_CONNECT_TIMEOUT);
  m_hotspotAttempt = 0;
}

// The handle leaves m_session before the close starts: the close answers
// sent messages while it waits, and a handler run there must find no
// session to close a second time.
void MainWindowLogic::EndSession(int no_bye) {
  // Does nothing without a session. Sleep is allowed again before the close starts. no_bye goes
  // unchanged to the host: 0 sends the bye packet, 1 does not.
  void* session = m_session;
  if (!session) return;
  ForgetSessionState();
  AllowSleep();
  host_->CloseSession(session, no_bye);
}

// A held session is closed first, with the bye. The serial skips 0, because 0 means "no session"
// in OnSessionEvent; when the counter wraps to 0 it is taken to 1. The serial is set before the
// host call, so events sent during the create pass the serial check. m_session is still null then,
// so a failure rule closes nothing.
void MainWindowLogic::CreateSession(const char* ip, int width, int height) {
  EndSession(0);
  uint32_t serial = ++next_serial_;
  if (serial == 0) serial = ++next_serial_;
  m_sessionSerial = serial;
  m_displayMode = DISPLAY_MODE_NORMAL;
  create_failure_seen_ = false;
  void* session = host_->CreateSession(ip, width, height, serial);
  if (session) {
    m_session = session;
    return;
  }
  // Cleared only if no nested call during the create has already changed the serial.
  if (m_sessionSerial == serial) m_sessionSerial = 0;
}

// The screen saver is checked only on the first call after AllowSleep, so a second call cannot
// record the saver this one turned off as "inactive". The execution state is set on every call.
void MainWindowLogic::KeepAwake() {
  if (!m_keptAwake) {
    m_screenSaverWasActive = host_->IsScreenSaverSet() && host_->ScreenSaverActive();
    if (m_screenSaverWasActive) {
      int ret = host_->SetScreenSaverActive(false);
      LogWrite(LogLock(), kDebug, "Deactivate screen saving, ret: %d", ret);
    }
  }
  uint32_t previous = host_->SetExecutionState(EXECUTION_KEEP_AWAKE);
  LogWrite(LogLock(), kDebug, "Set execution state: 0x%x", static_cast<unsigned>(previous));
  m_keptAwake = true;
}

// Undoes exactly what KeepAwake did: the screen saver comes back only when
// KeepAwake found it active.
void MainWindowLogic::AllowSleep() {
  if (!m_keptAwake) return;
  m_keptAwake = false;
  if (m_screenSaverWasActive) {
    int ret = host_->SetScreenSaverActive(true);
    LogWrite(LogLock(), kDebug, "Activate screen saving, ret: %d", ret);
  }
  m_screenSaverWasActive = false;
  uint32_t previous = host_->SetExecutionState(EXECUTION_CONTINUOUS);
  LogWrite(LogLock(), kDebug, "Set execution state: 0x%x", static_cast<unsigned>(previous));
}

// The reset when the row of the connected hotspot goes away.
void MainWindowLogic::CloseConnectedHotspot(bool trailing_dot) {
  if (m_session) {
    LogWrite(LogLock(), kInfo, trailing_dot ? "%s-%d: Disconnect projector." : "%s-%d: Disconnect projector",
             kWindowProc, __LINE__);
    EndSession(0);
  }
  EnableAllButtonsBlue();
  EndAttempt();
  host_->ShowControl(IDC_CONNECTING_GIF, false);
  ShowIdlePicture();
  m_connecting = 0;
  ClearCurrentId();
  CallSetDhcp();
}

// ---- Start and end ----

void MainWindowLogic::Start() {
  // Starts in the searching view with no latency shown; the first hotspot or reply switches to the
  // list.
  host_->ShowControl(IDC_LATENCY, false);
  host_->SetStatusText("", LATENCY_BLACK);
  host_->ShowControl(IDC_DEVICE_LIST, false);
  host_->ShowControl(IDC_LIST_TITLE, false);
  host_->ShowControl(IDC_CONNECTING_GIF, false);
  host_->ShowControl(IDC_SEARCHING_GIF, true);
  host_->ShowControl(IDC_SEARCHING_TEXT, true);

  m_hotspots.clear();
  host_->ScanHotspots(&m_hotspots);
  int found = static_cast<int>(m_hotspots.size());
  // The list has room for three rows before it grows. For example, 5 hotspots grow it by 2.
  if (found > 3) host_->GrowByRows(found - 3);
  for (const auto& entry : m_hotspots) {
    ShowListView();
    int row = RowCount();
    AppendHotspotRow(entry.first, entry.second);
    AddRecord(entry.first, entry.second);
    LogWrite(LogLock(), kInfo, "Add hotspot to device list, id: %d, name:%s, mac:%s", row,
             SsidText(entry.second).c_str(), entry.first.c_str());
  }

  // The TTL timer ages rows (AgeRows); the list-view timer falls back to the searching view when
  // the list is empty.
  host_->SetTimer(TIMER_DEVICE_TTL, DEVICE_TTL_PERIOD_MS);
  host_->SetTimer(TIMER_LIST_VIEW, LIST_VIEW_PERIOD_MS);
}

void MainWindowLogic::Shutdown() {
  // From here on the window only closes: the stops that follow answer sent
  // messages (a hotspot reply, a Wi-Fi event), and no handler run there may
  // start a session or open a box.
  closing_ = true;
  // Without a session nothing is closed, but closing_ stays set all the same.
  if (!m_session) return;
  EndSession(0);
  LogWrite(LogLock(), kInfo, "Display client service closed");
}

// ---- Discovery replies ----

void MainWindowLogic::OnDiscoveryReply(uint32_t address, const DiscoveryReply& sent) {
  if (closing_) return;
  // The name is copied and its last byte zeroed, so the row text and the log never read past the
  // field.
  DiscoveryReply reply = sent;
  reply.name[sizeof(reply.name) - 1] = 0;
  char text[16];
  // 16 characters hold the longest dotted address, 15 characters, and its terminator.
  FormatIPv4(address, text);
  std::string ip = text;

  // Only while the current id belongs to a hotspot record can the reply finish a hotspot attempt.
  // Otherwise a stale join flag is dropped.
  if (m_deviceById.count(m_currentId) != 0) {
    if (HotspotReply(ip, reply)) return;
  } else {
    m_hotspotJoined = 0;
  }
  // The projector reached through a hotspot never becomes a LAN row.
  if (ip == HOTSPOT_PROJECTOR_ADDRESS) return;

  // A known address only refreshes its name, its TTL and the stored screen size used by the next
  // press.
  for (int i = 0; i < RowCount(); ++i) {
    if (ReadBack(rows_[i].cells[COL_IP]) != ip) continue;
    auto stored = m_replyByIp.find(ip);
    if (stored != m_replyByIp.end()) {
      stored->second.width = reply.width;
      stored->second.height = reply.height;
    }
    SetCell(i, COL_PROPERT, reply.name);
    SetCell(i, COL_TTL, "10");
    return;
  }

  if (RowCount() == 0) {
    ShowListView();
  } else if (RowCount() >= 3) {
    host_->GrowByRows(1);
  }
  int row = RowCount();
  rows_.emplace_back();
  rows_[row].image = ROW_IMAGE_LAN;
  host_->InsertRow(row, ROW_IMAGE_LAN);
  SetCell(row, COL_TYPE, "1");
  SetCell(row, COL_PROPERT, reply.name);
  host_->AddRowButton(row, IDS_CONNECT);
  SetCell(row, COL_TTL, "10");
  SetCell(row, COL_ID, ip);
  SetCell(row, COL_IP, ip);
  SetCell(row, COL_CONNECTED, "0");

  // m_lanDevice keeps only the latest new device. m_replyByIp keeps every reply's size, keyed by
  // address.
  m_lanDevice = DeviceRecord{};
  CopyId(m_lanDevice.id, ip);
  CopyId(m_lanDevice.ip, ip);
  m_lanDevice.type = 1;
  m_replyByIp.emplace(ip, reply);

  int found = FindRowById(m_lanDevice.id);
  // During an attempt a new row arrives greyed, so no second attempt can start before this one
  // ends.
  if (found >= 0 && m_connecting) {
    LogWrite(LogLock(), kDebug, "%s-%d: ", kWindowProc, __LINE__);
    EnableButton(found, false);
    SetColour(found, BUTTON_GREY);
  }
  LogWrite(LogLock(), kInfo, "Add normal device to device list, id: %d, name:%s, ip:%s", row, reply.name,
           ip.c_str());
}

// Returns true when it created the session, which ends the reply's handling.
bool MainWindowLogic::HotspotReply(const std::string& address, const DiscoveryReply& reply) {
  // All three are needed: the projector's address, a join that has been seen, and an attempt still
  // waiting. Both flags are cleared at once, so only the first such reply creates a session.
  if (address != HOTSPOT_PROJECTOR_ADDRESS || !m_hotspotJoined || !m_waitHotspotReply) return false;
  m_hotspotJoined = 0;
  m_waitHotspotReply = 0;
  m_idle = 1;
  auto record = m_deviceById.find(m_currentId);
  // Returning false here still ends the reply at the address check in OnDiscoveryReply.
  if (record == m_deviceById.end() || (record->second.hotspot.flags & 1) == 0) return false;

  m_hotspotReply.width = reply.width;
  m_hotspotReply.height = reply.height;
  CreateSession(HOTSPOT_PROJECTOR_ADDRESS, reply.width, reply.height);
  if (!m_session) {
    m_hotspotJoined = 0;
    m_connecting = 0;
    EndAttempt();
  }
  LogWrite(LogLock(), kInfo, "Display client created, ip:%s", HOTSPOT_PROJECTOR_ADDRESS);
  // The box is shown only when no failure event during the create has already ended the attempt
  // and shown its own box.
  if (!m_session && !create_failure_seen_) {
    host_->ShowControl(IDC_CONNECTING_GIF, false);
    ShowIdlePicture();
    host_->ShowControl(IDC_LATENCY, false);
    ResetRowsWalk();
    ClearCurrentId();
    CallSetDhcp();
    host_->ShowMessageBox(host_->Text(IDS_CONNECTION_FAILED), IDS_ERROR);
  }
  // True even when the create failed: the reply has been used and must not become a row.
  return true;
}

// ---- Wi-Fi events ----

void MainWindowLogic::OnWifiScanComplete() {
  if (closing_) return;
  LogWrite(LogLock(), kDebug, "Received message: LQC_MSG_EVENT_DISPLAY_WIFI_SCAN_COMPLETE");
  Rescan(kScanComplete);
}

void MainWindowLogic::OnWifiConnectComplete() {
  if (closing_) return;
  LogWrite(LogLock(), kDebug, "Received message: LQC_MSG_EVENT_DISPLAY_WIFI_CONNECT_SUCCESS");
  // Records are refreshed before JoinCheck reads the current record's flags.
  Rescan(kConnectSuccess);
  JoinCheck();
}

// Each record still listed takes the scan's flags and leaves m_hotspots. A record no longer listed
// is erased and its row removed, with any session on it closed first. What remains in m_hotspots
// afterwards are the new hotspots, appended below.
void MainWindowLogic::Rescan(RescanForm form) {
  m_hotspots.clear();
  host_->ScanHotspots(&m_hotspots);

  // Keys are copied first: closing the connected hotspot's session answers
  // sent messages, and the records may change under a running walk.
  std::vector<std::string> keys;
  for (const auto& entry : m_deviceById) keys.push_back(entry.first);
  for (const std::string& key : keys) {
    auto record = m_deviceById.find(key);
    if (record == m_deviceById.end()) continue;
    std::string ssid = SsidText(record->second.hotspot);
    const uint8_t* bssid = record->second.bssid;
    auto listed = m_hotspots.find(key);
    if (listed != m_hotspots.end()) {
      LogWrite(LogLock(), kDebug, "Update hotspot status, name: %s, mac: %02x:%02x", ssid.c_str(), bssid[4],
               bssid[5]);
      record->second.hotspot.flags = listed->second.flags;
      record->second.hotspot.connectable = listed->second.connectable;
      m_hotspots.erase(listed);
      continue;
    }
    LogWrite(LogLock(), kDebug, "The hotspot was disappeard, need removed, name: %s, mac: %02x:%02x",
             ssid.c_str(), bssid[4], bssid[5]);
    m_deviceById.erase(record);
    int row = -1;
    for (int i = 0; i < RowCount(); ++i) {
      // After a connection, LAN rows are skipped in the search, so a LAN row can never be taken
      // for the hotspot that went away.
      if (form == kConnectSuccess && rows_[i].cells[COL_TYPE] == "1") continue;
      if (IdEquals(ReadBack(rows_[i].cells[COL_ID]), key)) {
        row = i;
        break;
      }
    }
    if (row < 0) continue;
    LogWrite(LogLock(), kInfo,
             form == kConnectSuccess ? "Delete hotspot from device list, item: %d, name: %s"
                                     : "Delete hotspot from devices list, item: %d, name: %s",
             row, ssid.c_str());
    if (rows_[row].cells[COL_CONNECTED] == "1") {
      CloseConnectedHotspot(form == kScanComplete);
      // The close can change the list, so the row is found again and skipped if it is gone.
      row = FindRowById(key);
      if (row < 0) continue;
    }
    RemoveRow(row);
    host_->ShrinkByRow();
  }

  int n = RowCount();
  int m = static_cast<int>(m_hotspots.size());
  // Once past three rows, every new hotspot grows the list. Below that, only the rows beyond three
  // do: for example, 2 rows and 3 new hotspots grow it by 2.
  if (n > 3) {
    if (m > 0) host_->GrowByRows(m);
  } else if (n + m > 3) {
    host_->GrowByRows(n + m - 3);
  }

  for (const auto& entry : m_hotspots) {
    if (FindRowById(entry.first) >= 0) continue;  // added by a nested rescan
    if (RowCount() == 0) ShowListView();
    int row = RowCount();
    AppendHotspotRow(entry.first, entry.second);
    if (form == kScanComplete) LogWrite(LogLock(), kDebug, "%s-%d: ", kWindowProc, __LINE__);
    int found = FindRowById(entry.first);
    if (found >= 0 && m_connecting) {
      EnableButton(found, false);
      SetColour(found, BUTTON_GREY);
    }
    LogWrite(LogLock(), kInfo, "Add hotspot to device list, id: %d, name:%s, mac:%s", row,
             SsidText(entry.second).c_str(), entry.first.c_str());
    AddRecord(entry.first, entry.second);
  }
}

// Runs after each completed Wi-Fi connection. If the current id is a hotspot record with bit 1 of
// its flags set, the join has succeeded and the projector's reply is awaited. Otherwise the
// attempt on the current row is reset, and, only if a hotspot attempt was under way, a single box
// reports the failed join.
void MainWindowLogic::JoinCheck() {
  if (m_currentId.empty()) return;
  auto record = m_deviceById.find(m_currentId);
  bool has_record = record != m_deviceById.end();
  if (has_record && (record->second.hotspot.flags & 1) != 0) {
    m_hotspotJoined = 1;
    return;
  }
  // Only a hotspot join can have failed here: Windows also completes
  // connections of its own (a laptop joining its usual network, roaming)
  // during a LAN attempt, or after one whose row has aged out.
  const bool hotspot_attempt = m_hotspotAttempt != 0;
  int count = RowCount();
  // With a record, the bound is the row count at the start; it is always rechecked against the
  // current count, since EndSession can shrink the list.
  for (int i = 0; i < (has_record ? count : RowCount()) && i < RowCount(); ++i) {
    if (rows_[i].cells[COL_TYPE] == "1") {
      // With a record the attempt ends here, and the LAN rows its press
      // greyed must not stay unusable until some later attempt.
      if (has_record) {
        EnableButton(i, true);
        SetColour(i, BUTTON_BLUE);
      }
      continue;
    }
    bool current = !m_currentId.empty() && IdEquals(ReadBack(rows_[i].cells[COL_ID]), m_currentId);
    if (current) {
      std::string id = rows_[i].cells[COL_ID];
      EndAttempt();
      host_->ShowControl(IDC_CONNECTING_GIF, false);
      ShowIdlePicture();
      m_connecting = 0;
      ClearCurrentId();
      if (m_session) {
        LogWrite(LogLock(), kInfo, "%s-%d: Disconnect projector.", kWindowProc, __LINE__);
        EndSession(0);
        // The close can move or remove the row. The walk goes on from its new index, or stops if
        // it is gone.
        i = FindRowById(id);
        if (i < 0) break;
      }
      SetCell(i, COL_CONNECTED, "0");
      LogWrite(LogLock(), kDebug, "%s-%d: ", kWindowProc, __LINE__);
      SetCaption(i, IDS_CONNECT);
    } else {
      LogWrite(LogLock(), kDebug, "%s-%d:", kWindowProc, __LINE__);
    }
    if (has_record || current) {
      EnableButton(i, true);
      SetColour(i, BUTTON_BLUE);
    }
  }
  CallSetDhcp();
  if (hotspot_attempt) {
    // Once per attempt: later connection events of it find it ended.
    EndAttempt();
    m_idle = 1;
    host_->ShowMessageBox(host_->Text(IDS_HOTSPOT_FAILED), IDS_ERROR);
  }
}

void MainWindowLogic::OnWifiInterfaceRemoval() {
  if (closing_) return;
  LogWrite(LogLock(), kDebug, "Received message: LQC_MSG_EVENT_DISPLAY_WIFI_INTERFACE_REMOVAL");
  // Every record goes, and every hotspot row with it; LAN rows stay.
  m_deviceById.clear();
  int i = 0;
  while (i < RowCount()) {
    if (rows_[i].cells[COL_TYPE] != "0") {
      ++i;
      continue;
    }
    if (rows_[i].cells[COL_CONNECTED] == "1") {
      std::string id = rows_[i].cells[COL_ID];
      CloseConnectedHotspot(true);
      int again = FindRowById(id);
      if (again >= 0) RemoveRow(again);
    } else {
      RemoveRow(i);
    }
    host_->ShrinkByRow();
    // The walk restarts from the top after each removal, because closing the connected hotspot can
    // reorder the list.
    i = 0;
  }
}

// ---- Timers ----

void MainWindowLogic::OnTimer(int id) {
  if (closing_) return;
  switch (id) {
    case TIMER_DEVICE_TTL:
      AgeRows();
      break;
    case TIMER_LIST_VIEW:
      // Label 1011 always holds "Device list", never "Cannot find the
      // projector", so an empty list is all that decides.
      if (RowCount() == 0) ShowSearchingView();
      break;
    case TIMER_CONNECT_TIMEOUT:
      ConnectTimeout();
      break;
    default:
      break;
  }
}

// Each tick lowers every positive TTL by one. At 0 an idle LAN row is removed, and a connected LAN
// row goes back to "10". Hotspot rows stay at 0 and leave only through Rescan or interface
// removal. Example: a row given "10" reaches 0 on the tenth tick without a reply and is removed on
// the eleventh.
void MainWindowLogic::AgeRows() {
  if (RowCount() == 0) {
    host_->ShowControl(IDC_CONNECTING_GIF, false);
    ShowSearchingView();
  }
  int i = 0;
  while (i < RowCount()) {
    DeviceRow& row = rows_[i];
    // atoi returns 0 for text that is not a number, so such a row is treated as expired.
    int ttl = std::atoi(row.cells[COL_TTL].c_str());
    if (ttl > 0) {
      SetCell(i, COL_TTL, std::to_string(ttl - 1));
    } else if (row.cells[COL_TYPE] == "1") {
      if (row.cells[COL_CONNECTED] == "0") {
        std::string name = ReadBack(row.cells[COL_PROPERT]);
        std::string connected = ReadBack(row.cells[COL_CONNECTED]);
        RemoveRow(i);
        LogWrite(LogLock(), kInfo, "Remove %s from device list, status: %s", name.c_str(), connected.c_str());
        host_->ShrinkByRow();
        continue;  // the row that moved up into i is aged in this tick too
      }
      LogWrite(LogLock(), kDebug, "Reset device TTL, name :%s", ReadBack(row.cells[COL_PROPERT]).c_str());
      SetCell(i, COL_TTL, "10");
    }
    ++i;
  }
}

// The time-out ends whatever attempt is running. The rows are reset before the current id is
// cleared, and the session is closed with the bye.
void MainWindowLogic::ConnectTimeout() {
  m_connecting = 0;
  ShowIdlePicture();
  ResetRowsWalk();
  ClearCurrentId();
  m_hotspotJoined = 0;
  m_idle = 1;
  EndAttempt();
  host_->ShowControl(IDC_CONNECTING_GIF, false);
  ShowIdlePicture();
  // The user is told the attempt failed: a session that connected after the
  // box would mirror the screen while every row reads "Connect".
  if (m_session) {
    LogWrite(LogLock(), kInfo, "%s-%d: Disconnect projector.", "CLumarcClientDlg::OnTimer", __LINE__);
    EndSession(0);
  }
  CallSetDhcp();
  host_->ShowMessageBox(host_->Text(IDS_NETWORK_TIMEOUT), IDS_ERROR);
}

// ---- The row buttons ----

void MainWindowLogic::OnListButton(int row) {
  if (closing_) return;
  // The row index comes from the window and is checked against the list first.
  if (row < 0 || row >= RowCount()) return;
  std::string id = ReadBack(rows_[row].cells[COL_ID]);
  if (rows_[row].cells[COL_CONNECTED] == "0" && m_session) {
    // A session that never connected is still held (the time-out and some
    // failure events leave it): it ends before the new attempt starts.
    LogWrite(LogLock(), kInfo, "Close the previous session before connecting");
    EndSession(0);
    row = FindRowById(id);
    if (row < 0) return;
  }
  // During an attempt the pressed row already reads "1" with caption Cancel. Pressing it again
  // takes the disconnect path below, which also cancels the attempt.
  std::string connected = rows_[row].cells[COL_CONNECTED];
  std::string ip = ReadBack(rows_[row].cells[COL_IP]);
  std::string type = rows_[row].cells[COL_TYPE];
  m_currentId = id.substr(0, DEVICE_ID_CHARS);
  int width = DISCOVERY_DEFAULT_WIDTH;
  int height = DISCOVERY_DEFAULT_HEIGHT;

  if (connected != "0") {
    host_->ShowControl(IDC_CONNECTING_GIF, false);
    LogWrite(LogLock(), kDebug, "Disconnect button clicked");
    ShowIdlePicture();
    host_->ShowControl(IDC_LATENCY, false);
    ClearCurrentId();
    m_hotspotJoined = 0;
    m_idle = 1;
    EndAttempt();
    SetCell(row, COL_CONNECTED, "0");
    SetCaption(row, IDS_CONNECT);
    SetColour(row, BUTTON_BLUE);
    m_connecting = 0;
    EnableAllButtonsBlue();
    // The session is closed after the rows are reset, so any message handled during the close
    // already finds the rows idle.
    EndSession(0);
    host_->UpdateWindow();
    CallSetDhcp();
    host_->RedrawList();
    return;
  }

  m_idle = 0;
  m_hotspotAttempt = 0;
  host_->ShowControl(IDC_STATUS_PICTURE, false);
  host_->ShowControl(IDC_CONNECTING_GIF, true);
  // Every other row is greyed, and the pressed one becomes the Cancel button.
  for (int i = 0; i < RowCount(); ++i) {
    if (IdEquals(ReadBack(rows_[i].cells[COL_ID]), m_currentId)) {
      SetCell(i, COL_CONNECTED, "1");
      SetCaption(i, IDS_CANCEL);
      m_connecting = 1;
      m_waitHotspotReply = 1;
      LogWrite(LogLock(), kInfo, "connection button clicked, device id: %s", m_currentId.c_str());
    } else {
      EnableButton(i, false);
      SetColour(i, BUTTON_GREY);
    }
  }

  auto record = m_deviceById.find(m_currentId);
  if (type == "0" && record != m_deviceById.end()) {
    DeviceRecord& device = record->second;
    std::string ssid = SsidText(device.hotspot);
    m_hotspotAttempt = 1;
    // With bit 1 of the flags set, the Wi-Fi link to this hotspot is already up: only the time-out
    // starts, and the projector's reply creates the session.
    if (device.hotspot.flags & 1) {
      LogWrite(LogLock(), kDebug, "Connected to AP:%s, mac:%02x:%02x", ssid.c_str(), device.bssid[4],
               device.bssid[5]);
      host_->SetTimer(TIMER_CONNECT_TIMEOUT, CONNECT_TIMEOUT_MS);
      m_hotspotJoined = 1;
      return;
    }
    // DHCP is set before the static address, so the static setting is the one in effect for the
    // join.
    CallSetDhcp();
    if (host_->SetStaticIp() == 0) LogWrite(LogLock(), kDebug, "Set static ip failed.");
    LogWrite(LogLock(), kInfo, "connection button clicked, name:%s, mac:%02x:%02x", ssid.c_str(),
             device.bssid[4], device.bssid[5]);
    // The passphrase is a setting; it lives only in this area, for the
    // call, and is never logged.
    char key[HOTSPOT_KEY_AREA] = {};
    // The size passed is one less than the zeroed area, so the key always ends in a zero byte. A
    // length of 0 or less uses the default key.
    int length = host_->ReadSetting(HOTSPOT_KEY_SETTING, key, sizeof(key) - 1);
    bool use_default = length <= 0;
    if (!use_default && !IsWpaKey(key, length)) {
      // Windows would refuse the profile without a word, and the user would
      // wait for the time-out: say which setting is wrong, never its value.
      LogWrite(LogLock(), LOG_USER | LOG_ERROR,
               "%s is no WPA2 key (8 to 63 characters or 64 hexadecimal digits), the default key is used",
               HOTSPOT_KEY_SETTING);
      use_default = true;
    }
    if (use_default) {
      // Whatever was read is wiped before the default key is copied over it.
      WlanWipe(key, sizeof(key));
      std::memcpy(key, HOTSPOT_KEY_DEFAULT, sizeof(HOTSPOT_KEY_DEFAULT) - 1);
      length = sizeof(HOTSPOT_KEY_DEFAULT) - 1;
    }
    HotspotInfo hotspot = device.hotspot;
    host_->ConnectHotspot(hotspot, key, length);
    WlanWipe(key, sizeof(key));
    host_->SetTimer(TIMER_CONNECT_TIMEOUT, CONNECT_TIMEOUT_MS);
    m_hotspotJoined = 0;
    return;
  }

  // The screen size from the device's last reply is used, otherwise the discovery defaults.
  auto stored = m_replyByIp.find(ip);
  if (stored != m_replyByIp.end()) {
    width = stored->second.width;
    height = stored->second.height;
  }
  m_waitHotspotReply = 0;
  m_hotspotJoined = 0;
  // The time-out starts before the create so it also covers a create that blocks. On failure
  // EndAttempt stops it again.
  host_->SetTimer(TIMER_CONNECT_TIMEOUT, CONNECT_TIMEOUT_MS);
  CreateSession(ip.c_str(), width, height);
  if (!m_session) {
    m_hotspotJoined = 0;
    EndAttempt();
    m_connecting = 0;
    if (!create_failure_seen_) {
      // No failure event told the user: the attempt ends here, visibly.
      host_->ShowControl(IDC_CONNECTING_GIF, false);
      ShowIdlePicture();
      host_->ShowControl(IDC_LATENCY, false);
      ResetRowsWalk();
      ClearCurrentId();
      m_idle = 1;
      CallSetDhcp();
      host_->ShowMessageBox(host_->Text(IDS_CONNECTION_FAILED), IDS_ERROR);
    }
  }
  LogWrite(LogLock(), kDebug, "Display client created on ip: %s, width: %d, height: %d", ip.c_str(), width,
           height);
}

// ---- Session events ----

bool MainWindowLogic::OnSessionEvent(unsigned message, uintptr_t wparam, intptr_t lparam) {
  // While closing, the return value still tells the window which messages are the logic's, so
  // those are not passed on, but nothing is done with them.
  if (closing_) return EventName(message) != nullptr || message == LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS;
  if (message == LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS) {
    // The probe's report carries no serial, but it is sent, and every close
    // stops the probe before it returns: a report that finds no current
    // session comes from one whose close is under way.
    if (m_sessionSerial == 0) return true;
    std::string text;
    uint32_t colour = 0;
    NetworkStatusText(wparam, lparam, host_->Text(IDS_LATENCY), host_->Text(IDS_CONGESTION), &text, &colour);
    host_->SetStatusText(text, colour);
    return true;
  }
  const char* name = EventName(message);
  if (!name) return false;
  // lparam carries the serial the session was created with. A report from a closed or replaced
  // session is dropped.
  uint32_t serial = static_cast<uint32_t>(lparam);
  if (m_sessionSerial == 0 || serial != m_sessionSerial) {
    LogWrite(LogLock(), kDebug, "Dropped %s of a closed session", name);
    return true;
  }
  bool quiet =
      message == LQC_MSG_EVENT_DISPLAY_DISCONNECTED || message == LQC_MSG_EVENT_DISPLAY_RECONNECT_END;
  if (quiet) {
    LogWrite(LogLock(), kDebug, "Received message: %s", name);
  } else {
    LogWrite(LogLock(), kInfo, "WindowProc Receive Message: %s", name);
  }
  switch (message) {
    case LQC_MSG_EVENT_DISPLAY_CONNECTED:
      Connected();
      break;
    case LQC_MSG_EVENT_DISPLAY_DISCONNECTED:
      Disconnected();
      break;
    case LQC_MSG_EVENT_DISPLAY_VERSION_ERR:
      VersionMismatch();
      break;
    default:
      FailureEvent(message);
      break;
  }
  return true;
}

// The box's nested loop dispatches the reports that come meanwhile: each
// one would open a box over the last, without bound, and every box holds
// the window disabled until it is closed by hand. One box says it all.
void MainWindowLogic::VersionMismatch() {
  if (version_box_open_) {
    LogWrite(LogLock(), kDebug, "A version box is open: report dropped");
    return;
  }
  version_box_open_ = true;
  host_->ShowMessageBox(
      host_->Text(IDS_CLIENT_VERSION) + ClientVersionText() + host_->Text(IDS_VERSION_MISMATCH), IDS_PROMPT);
  version_box_open_ = false;
}

void MainWindowLogic::FailureEvent(unsigned message) {
  const FailureRule* rule = FindFailureRule(message);
  if (!rule) return;
  // Set before anything else, so a CreateSession still under way sees that this event has ended
  // the attempt and shows no second box.
  create_failure_seen_ = true;
  if (rule->before) m_hotspotJoined = 0;
  EndAttempt();
  host_->ShowControl(IDC_CONNECTING_GIF, false);
  ShowIdlePicture();
  if (rule->hide_latency) host_->ShowControl(IDC_LATENCY, false);
  m_connecting = 0;
  if (rule->set_idle) m_idle = 1;
  // The rows are reset before the id is cleared, so the current row's cells still match in the
  // walk.
  ResetRowsWalk();
  if (rule->clear_id) ClearCurrentId();
  if (rule->close >= 0 && m_session) {
    if (message == LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT) {
      LogWrite(LogLock(), kDebug, "LumarcClientClose in LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT.");
    }
    EndSession(rule->close);
  }
  CallSetDhcp();
  if (rule->text) host_->ShowMessageBox(host_->Text(rule->text), rule->caption);
}

// Marks the current row green with caption Disconnect, keeps the machine awake while the session
// runs, and adds the tray icon.
void MainWindowLogic::Connected() {
  m_hotspotJoined = 0;
  m_idle = 1;
  EndAttempt();
  host_->ShowControl(IDC_CONNECTING_GIF, false);
  host_->SetStatusBitmap(IDB_STATUS_CONNECTED);
  host_->ShowControl(IDC_STATUS_PICTURE, true);
  host_->ShowControl(IDC_LATENCY, true);
  int count = RowCount();
  for (int i = 0; i < count; ++i) {
    // With no current id no row is marked, but the rest of the connected state still applies.
    if (m_currentId.empty() || !IdEquals(ReadBack(rows_[i].cells[COL_ID]), m_currentId)) continue;
    LogWrite(LogLock(), kInfo, "%s-%d: device was connected, id: %s", kWindowProc, __LINE__,
             m_currentId.c_str());
    SetCell(i, COL_CONNECTED, "1");
    SetCaption(i, IDS_DISCONNECT);
    SetColour(i, BUTTON_GREEN);
  }
  KeepAwake();
  host_->AddTrayIcon();
}

void MainWindowLogic::Disconnected() {
  EndAttempt();
  host_->ShowControl(IDC_CONNECTING_GIF, false);
  ShowIdlePicture();
  host_->ShowControl(IDC_LATENCY, false);
  m_connecting = 0;
  for (int i = 0; i < RowCount(); ++i) {
    if (rows_[i].cells[COL_CONNECTED] == "1") {
      SetCell(i, COL_CONNECTED, "0");
      SetCaption(i, IDS_CONNECT);
    }
    EnableButton(i, true);
    SetColour(i, BUTTON_BLUE);
  }
  ResetRowsWalk();
  ClearCurrentId();
  // The session ends only after the rows and current id are reset, with the bye packet.
  if (m_session) {
    LogWrite(LogLock(), kInfo, "%s-%d: Disconnect projector", kWindowProc, __LINE__);
    EndSession(0);
  }
  CallSetDhcp();
}

void MainWindowLogic::OnSessionChange(uintptr_t reason, uint32_t session_id) {
  if (closing_) return;
  LogWrite(LogLock(), kInfo, "WindowProc Receive Message: WM_WTSSESSION_CHANGE, wParam: %d",
           static_cast<int>(reason));
  // The notification comes for every session of the machine; only our own
  // session's lock or disconnect ends the mirroring.
  if (session_id != host_->OwnSessionId()) return;
  // Only a lock or a console disconnect of this session ends the mirroring; other reasons are
  // ignored.
  if (reason != WTS_REASON_CONSOLE_DISCONNECT && reason != WTS_REASON_SESSION_LOCK) return;
  EndAttempt();
  host_->ShowControl(IDC_CONNECTING_GIF, false);
  ShowIdlePicture();
  host_->ShowControl(IDC_LATENCY, false);
  m_connecting = 0;
  ResetRowsWalk();
  ClearCurrentId();
  // The session is closed through the host's lock path, not EndSession. The size it returns is
  // restored only after the user has closed the box.
  void* session = m_session;
  if (!session) return;
  ForgetSessionState();
  AllowSleep();
  int width = 0, height = 0;
  host_->CloseSessionForLock(session, &width, &height);
  host_->ShowMessageBox(host_->Text(IDS_SCREEN_LOCK), IDS_PROMPT);
  host_->RestoreResolution(&width, &height);
}

// ---- Display modes ----

void MainWindowLogic::OnNormalMode() {
  if (closing_) return;
  // Without a session the box asks the user to switch after the session starts, and the mode stays
  // as it was.
  if (!m_session) {
    host_->ShowMessageBox(host_->Text(IDS_SWITCH_AFTER_SYNC), IDS_PROMPT);
    return;
  }
  host_->SetFluentMode(m_session, DISPLAY_MODE_NORMAL);
  m_displayMode = DISPLAY_MODE_NORMAL;
}

void MainWindowLogic::OnFluentMode() {
  if (closing_) return;
  if (!m_session) {
    host_->ShowMessageBox(host_->Text(IDS_SWITCH_AFTER_SYNC), IDS_PROMPT);
    return;
  }
  host_->SetFluentMode(m_session, DISPLAY_MODE_FLUENT);
  m_displayMode = DISPLAY_MODE_FLUENT;
}

// The tray menu checks Normal only for DISPLAY_MODE_NORMAL; any other value checks Fluent.
int MainWindowLogic::CheckedModeItem() const {
  return m_displayMode == DISPLAY_MODE_NORMAL ? ID_TRAY_NORMAL : ID_TRAY_FLUENT;
}
