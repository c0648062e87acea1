// The main window's logic driven by event sequences through a scripted host
// that mirrors the list control, records every call and can run nested
// handlers where the real window would (inside a message box, a session
// create or a session close).
#include "ui/main_logic.h"
#include "ui/app/shell_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/messages.h"
#include "test_env.h"

namespace {

// One recorded close of a session: the handle the logic passed and its no_bye value. CloseSession
// stores the value it was given, and CloseSessionForLock stores 2, so a test can tell a close with
// bye (0), without bye (1) and the lock close apart.
struct Close {
  void* session;
  int no_bye;  // 2: the lock close
};

// Stands in for the real window. Each override writes into a public field that the tests read
// back, and the list calls build a copy of the rows in `rows`, which TearDown compares with the
// logic's own rows. The on_box, on_create and on_close hooks run once, inside the call, to imitate
// handlers that the real window would dispatch from a nested message loop.
class ScriptedHost : public MainWindowHost {
 public:
  // ---- controls ----
  void ShowControl(int id, bool show) override { visible[id] = show; }
  void SetStatusBitmap(int bitmap) override { status_bitmap = bitmap; }
  // Keeps the last label text and colour. The latency tests read latency_text to see whether a
  // report that came in while the session was closing brought the old value back.
  void SetStatusText(const std::string& text, uint32_t colour) override {
    latency_text = text;
    latency_colour = colour;
  }
  // Resource strings by id. The Chinese table is used when `chinese` is set, and any id without
  // Chinese text falls back to English.
  std::string Text(int id) override { return chinese ? Chinese(id) : English(id); }

  // ---- list ----
  void InsertRow(int row, int image) override {
    // Inserting at row == rows.size() appends. A larger index would point past the end, so it
    // fails the test; since ASSERT returns from this void call, nothing is then inserted.
    ASSERT_LE(row, static_cast<int>(rows.size()));
    DeviceRow r;
    r.image = image;
    // A new row has no button until AddRowButton gives it a caption, so 0 marks a row without one.
    r.caption = 0;
    rows.insert(rows.begin() + row, r);
  }
  // at() throws on a row that does not exist. A logic call on a missing row therefore fails the
  // test instead of writing outside the vector.
  void SetCell(int row, int column, const std::string& text) override { rows.at(row).cells[column] = text; }
  void DeleteRow(int row) override { rows.erase(rows.begin() + row); }
  // A new button is enabled and blue, which is the idle state that ExpectAllIdle checks for.
  void AddRowButton(int row, int caption) override {
    rows.at(row).caption = caption;
    rows.at(row).enabled = true;
    rows.at(row).colour = BUTTON_BLUE;
  }
  void SetRowButtonText(int row, int caption) override { rows.at(row).caption = caption; }
  void EnableRowButton(int row, bool enable) override { rows.at(row).enabled = enable; }
  void SetRowButtonColour(int row, ButtonColour colour) override { rows.at(row).colour = colour; }
  // Only the requested growth is recorded. The expectations show room for three rows: a fourth and
  // fifth LAN reply each add 1, and five hotspots at Start add 2 at once.
  void GrowByRows(int n) override { grows.push_back(n); }
  void ShrinkByRow() override { ++shrinks; }
  void RedrawList() override {}
  void UpdateWindow() override {}

  // The hook is copied and cleared before it runs. It fires once for the first box, a box shown
  // from inside it does not run it again, and the hook may set a new on_box for a later box.
  void ShowMessageBox(const std::string& text, int caption) override {
    boxes.push_back({text, caption});
    calls.push_back("box " + text);
    if (on_box) {
      auto nested = on_box;
      on_box = nullptr;
      nested();
    }
  }
  // Setting the same id again overwrites its period, as with the Windows timer of that id.
  // KillTimer only removes the id, so timer_periods keeps the last period even after a kill.
  void SetTimer(int id, int ms) override {
    timers.insert(id);
    timer_periods[id] = ms;
  }
  void KillTimer(int id) override { timers.erase(id); }
  // Going to the tray hides the window itself, which is recorded under id 0.
  void AddTrayIcon() override {
    ++tray_adds;
    visible[0] = false;  // the window itself
  }

  // ---- session ----
  void* CreateSession(const char* ip, int width, int height, uint32_t serial) override {
    // The create is recorded before the hook runs, so events raised from inside the hook find it
    // in creates and calls.
    creates.push_back({ip, width, height, serial});
    calls.push_back("create");
    // on_create receives the serial the logic chose for this session. It lets a failure event
    // reach the logic before CreateSession returns, the way a message sent during the real create
    // would.
    if (on_create) {
      auto nested = on_create;
      on_create = nullptr;
      nested(serial);
    }
    // A failing create still runs the hook first and only then returns null, so a test can combine
    // an early failure event with the null result.
    if (create_fails) return nullptr;
    // The handle is 0x1000 plus the number of creates, so the first create gives 0x1001. Each
    // handle is distinct and never null.
    void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + creates.size()));
    live.insert(handle);
    return handle;
  }
  // The handle must be live. A second close of the same session, or a close of a handle never
  // created, fails the test.
  void CloseSession(void* session, int no_bye) override {
    EXPECT_EQ(1u, live.count(session)) << "closed twice or never created";
    // The session leaves `live` and is recorded before on_close runs, so nested handlers already
    // see it closed, as they would during the real close.
    live.erase(session);
    closes.push_back({session, no_bye});
    calls.push_back("close");
    if (on_close) {
      auto nested = on_close;
      on_close = nullptr;
      nested();
    }
  }
  // The size handed back here is the one the logic later passes to RestoreResolution. The lock
  // test expects "restore 1920x1080" after the box.
  void CloseSessionForLock(void* session, int* width, int* height) override {
    EXPECT_EQ(1u, live.count(session));
    live.erase(session);
    closes.push_back({session, 2});
    calls.push_back("close for lock");
    *width = 1920;
    *height = 1080;
  }
  // Only records the size it receives, so the order of the restore against the box can be checked
  // in calls.
  void RestoreResolution(int* width, int* height) override {
    calls.push_back("restore " + std::to_string(*width) + "x" + std::to_string(*height));
  }
  void SetFluentMode(void* session, int mode) override { modes.push_back({session, mode}); }

  // ---- network ----
  int SetDhcp() override {
    // The count of DHCP resets is how the tests tell whether an event was acted on: a stale event
    // leaves dhcp unchanged.
    ++dhcp;
    return 1;
  }
  int SetStaticIp() override {
    ++static_ip;
    return 1;
  }
  // Returns the scripted hotspots and their number. Tests change `scan` between calls to simulate
  // rescans.
  int ScanHotspots(HotspotMap* map) override {
    *map = scan;
    return static_cast<int>(scan.size());
  }
  // The SSID is read up to its first zero byte; Hotspot() zero-fills the array, so names shorter
  // than it end there. The key is taken by its given length, not up to a terminator.
  int ConnectHotspot(const HotspotInfo& hotspot, const char* key, int length) override {
    joins.push_back({std::string(reinterpret_cast<const char*>(hotspot.ssid)), std::string(key, length)});
    return 0;
  }
  // Only the hotspot key setting is answered, and only when `setting` is non-empty. Otherwise it
  // returns 0, which is how the tests make the logic fall back to the default key "53197426".
  int ReadSetting(const char* key, char* value, size_t max) override {
    if (std::strcmp(key, HOTSPOT_KEY_SETTING) != 0 || setting.empty()) return 0;
    // Copies at most max bytes, but returns the full length of the setting.
    std::strncpy(value, setting.c_str(), max);
    return static_cast<int>(setting.size());
  }

  // ---- power ----
  bool IsScreenSaverSet() override { return saver_set; }
  bool ScreenSaverActive() override { return saver_active; }
  // Records "saver on" or "saver off" in calls, so the order against the execution state and the
  // close can be checked.
  int SetScreenSaverActive(bool active) override {
    saver_active = active;
    calls.push_back(active ? "saver on" : "saver off");
    return 1;
  }
  // Returns the previous state, as the Windows call of that name does. Only EXECUTION_KEEP_AWAKE
  // is logged as "awake"; every other state is logged as "sleep allowed".
  uint32_t SetExecutionState(uint32_t state) override {
    uint32_t previous = execution_state;
    execution_state = state;
    calls.push_back(state == EXECUTION_KEEP_AWAKE ? "awake" : "sleep allowed");
    return previous;
  }
  // The lock tests pass 1 as our own session id and 2 as another user's.
  uint32_t OwnSessionId() override { return 1; }

  // Unknown ids come back as "#" followed by the number, so an unexpected string shows up with its
  // id in a failed comparison.
  static std::string English(int id) {
    switch (id) {
      case IDS_ERROR:
        return "Error";
      case IDS_CONNECTION_TIMEOUT:
        return "Connection timeout";
      case IDS_CONNECTION_FAILED:
        return "Connection failed";
      case IDS_INIT_PROJECTION_FAILED:
        return "Initialize projection failed";
      case IDS_INIT_CODEC_FAILED:
        return "Initialize codec failed";
      case IDS_ALLOC_INPUT_FAILED:
      case IDS_ALLOC_OUTPUT_FAILED:
        return "Allocate memory failed";
      case IDS_NETWORK_TIMEOUT:
        return "Network connection timeout, please try again";
      case IDS_HOTSPOT_FAILED:
        return "Connect to assigned hotspot failed";
      case IDS_CONNECTION_GRABBED:
        return "Remote connection is grabbed";
      case IDS_REPLY_ERROR:
        return "Error message, connection is off";
      case IDS_PROMPT:
        return "Prompt";
      case IDS_SWITCH_AFTER_SYNC:
        return "Please switch the display mode after synchronization";
      case IDS_CLIENT_VERSION:
        return "The client version";
      case IDS_INVALID_MAGIC:
        return "Invalid magic";
      case IDS_VERSION_MISMATCH:
        return "Orvicast version doesn\xE2\x80\x99t match the projector version. You may not be able to use "
               "it";
      case IDS_SCREEN_LOCK:
        return "Connection was disconnected for screen lock";
      case IDS_LATENCY:
        return "Network latency: %d ms";
      case IDS_CONGESTION:
        return "Network congestion";
      default:
        return "#" + std::to_string(id);
    }
  }
  // Only four ids have their own text here. The two version texts are the halves that the logic
  // puts around the client version.
  static std::string Chinese(int id) {
    switch (id) {
      case IDS_CLIENT_VERSION:
        return "客戶端版本(";
      case IDS_VERSION_MISMATCH:
        return ")和投影仪版本不一致，可能会影响正常使用。";
      case IDS_PROMPT:
        return "提示";
      case IDS_LATENCY:
        return "网络延迟： %d ms";
      default:
        return English(id);
    }
  }

  // The arguments of one CreateSession call. The serial is the one that later events must carry to
  // count as this session's.
  struct Create {
    std::string ip;
    int width, height;
    uint32_t serial;
  };
  struct Join {
    std::string ssid, key;
  };

  // When set, Text answers from the Chinese table, which lets a test switch language between
  // events.
  bool chinese = false;
  // Reading an id that was never shown through operator[] gives false, so untouched controls read
  // as hidden.
  std::map<int, bool> visible;
  int status_bitmap = 0;
  std::string latency_text;
  uint32_t latency_colour = 0xDEAD;
  // The list as the logic drew it. TearDown compares it cell by cell with logic.Row().
  std::vector<DeviceRow> rows;
  std::vector<int> grows;
  int shrinks = 0;
  std::vector<std::pair<std::string, int>> boxes;
  // Runs once, from inside the next message box, to imitate a nested loop dispatching events while
  // the box is open.
  std::function<void()> on_box;
  std::set<int> timers;
  std::map<int, int> timer_periods;
  int tray_adds = 0;
  std::vector<Create> creates;
  std::function<void(uint32_t)> on_create;
  bool create_fails = false;
  // Handles created and not yet closed. CloseSession checks each close against it, and an empty
  // set means no session was left open.
  std::set<void*> live;
  std::vector<Close> closes;
  std::function<void()> on_close;
  std::vector<std::pair<void*, int>> modes;
  int dhcp = 0, static_ip = 0;
  HotspotMap scan;
  std::vector<Join> joins;
  std::string setting;
  // By default a screen saver is set and active, so keeping the PC awake has a saver to switch off
  // and later restore.
  bool saver_set = true, saver_active = true;
  // 0 is never one of the states the logic sets, so the timeout test reads it as "KeepAwake never
  // ran".
  uint32_t execution_state = 0;
  // The ordered history of boxes, creates, closes, saver and execution-state calls, used where the
  // order itself is the rule.
  std::vector<std::string> calls;
};

uint32_t Address(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

// snprintf truncates and always terminates the name within the field. The size defaults to
// 1920x1080, the size expected when a test does not give one.
DiscoveryReply Reply(const char* name, int width = 1920, int height = 1080) {
  DiscoveryReply reply = {};
  std::snprintf(reply.name, sizeof(reply.name), "%s", name);
  reply.width = width;
  reply.height = height;
  return reply;
}

// Each BSSID differs only in its last byte, so ordering by MAC text orders the hotspots by `last`.
// The tests pass flags 1 for a hotspot that Windows is already on, as the comment at the first
// rescan test says.
HotspotInfo Hotspot(const char* ssid, uint8_t last, uint32_t flags = 0) {
  HotspotInfo h = {};
  std::memcpy(h.ssid, ssid, std::strlen(ssid));
  const uint8_t bssid[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, last};
  std::memcpy(h.bssid, bssid, 6);
  h.flags = flags;
  h.securityAlgorithm = 7;
  h.connectable = 1;
  return h;
}

std::string MacOf(const HotspotInfo& h) {
  // 18 bytes hold the 17 characters of a text such as "0A:1B:2C:3D:4E:10" plus the terminator.
  // This text is the key of m_deviceById and the COL_ID cell of hotspot rows.
  char text[18];
  CWlanClient::FormatMac(text, h.bssid, 6);
  return text;
}

class MainLogicTest : public ::testing::Test {
 public:
  void SetUp() override {
    // std::rand plus a counter give each test its own directory, so a log left by one test is
    // never read by the next.
    static int counter = 0;
    // The log goes to TMP, which the tests point elsewhere: the base is read once.
    static const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::filesystem::path dir =
        base / ("orv-ui-logic-" + std::to_string(std::rand()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    dir_ = dir.string();
    // The logger writes Orvicast.log under TMP after LogReset, and LOG_LEVEL 7 lets the lines the
    // tests search for be written.
    orv_test::SetEnv("TMP", dir_.c_str());
    orv_test::SetEnv("LOG_LEVEL", "7");
    LogReset(LogLock());
  }
  // Runs after every test, so every sequence also proves that the mirrored list control and the
  // logic agree on every row's cells, caption, enabled state and colour.
  void TearDown() override {
    // The list control always shows what the logic holds.
    ASSERT_EQ(logic.RowCount(), static_cast<int>(host.rows.size()));
    for (int i = 0; i < logic.RowCount(); ++i) {
      for (int c = 0; c < DEVICE_COLUMNS; ++c) EXPECT_EQ(logic.Row(i).cells[c], host.rows[i].cells[c]);
      EXPECT_EQ(logic.Row(i).caption, host.rows[i].caption) << "row " << i;
      EXPECT_EQ(logic.Row(i).enabled, host.rows[i].enabled) << "row " << i;
      EXPECT_EQ(logic.Row(i).colour, host.rows[i].colour) << "row " << i;
    }
    orv_test::SetEnv("LOG_LEVEL", nullptr);
    // Removal errors are ignored, so a directory that cannot be removed does not fail a test that
    // passed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // An absent log reads as empty text, so a find() on it returns npos.
  std::string LogText() {
    std::ifstream in(dir_ + "/Orvicast.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void AddLan(int last, const char* name, int width = 1920, int height = 1080) {
    logic.OnDiscoveryReply(Address(10, 0, 0, last), Reply(name, width, height));
  }
  // A LAN row pressed and its session created.
  void ConnectLan(int last = 5) {
    AddLan(last, "Lab");
    logic.OnListButton(logic.FindRowById("10.0.0." + std::to_string(last)));
  }
  bool Event(unsigned message, uint32_t serial) { return logic.OnSessionEvent(message, 0, serial); }
  // Uses the serial of the session the logic holds now, so the event counts as the live session's.
  // The two-argument form sends an old or zero serial.
  bool Event(unsigned message) { return Event(message, logic.m_sessionSerial); }
  // Idle means "0" in the connected column, a Connect caption, and an enabled blue button, for
  // every row.
  void ExpectAllIdle() {
    for (int i = 0; i < logic.RowCount(); ++i) {
      EXPECT_EQ("0", logic.Row(i).cells[COL_CONNECTED]) << "row " << i;
      EXPECT_EQ(IDS_CONNECT, logic.Row(i).caption) << "row " << i;
      EXPECT_TRUE(logic.Row(i).enabled) << "row " << i;
      EXPECT_EQ(BUTTON_BLUE, logic.Row(i).colour) << "row " << i;
    }
  }

  std::string dir_;
  ScriptedHost host;
  // Declared after host, so host exists when the logic is built with its address.
  MainWindowLogic logic{&host};
};

// ---- Start ----

TEST_F(MainLogicTest, StartWithoutHotspotsShowsTheSearchingView) {
  logic.Start();
  EXPECT_FALSE(host.visible[IDC_DEVICE_LIST]);
  EXPECT_FALSE(host.visible[IDC_LIST_TITLE]);
  EXPECT_TRUE(host.visible[IDC_SEARCHING_GIF]);
  EXPECT_TRUE(host.visible[IDC_SEARCHING_TEXT]);
  EXPECT_FALSE(host.visible[IDC_CONNECTING_GIF]);
  EXPECT_FALSE(host.visible[IDC_LATENCY]);
  EXPECT_EQ(LATENCY_BLACK, host.latency_colour);
  // Exactly these two timers: the one-second TTL tick and the 200 ms list-view timer. There is no
  // connect timeout before a press.
  EXPECT_EQ((std::set<int>{TIMER_DEVICE_TTL, TIMER_LIST_VIEW}), host.timers);
  EXPECT_EQ(1000, host.timer_periods[TIMER_DEVICE_TTL]);
  EXPECT_EQ(200, host.timer_periods[TIMER_LIST_VIEW]);
  EXPECT_EQ(0, logic.RowCount());
}

TEST_F(MainLogicTest, StartWithFiveHotspotsGrowsByTwoAndListsThemByBssid) {
  // The BSSIDs are added in shuffled order; the rows must still come out in ascending MAC order,
  // as `order` lists them.
  for (uint8_t last : {0x50, 0x10, 0x40, 0x20, 0x30}) {
    HotspotInfo h = Hotspot("PivraAP-x", last);
    host.scan[MacOf(h)] = h;
  }
  logic.Start();
  EXPECT_EQ(std::vector<int>{2}, host.grows);
  ASSERT_EQ(5, logic.RowCount());
  EXPECT_TRUE(host.visible[IDC_DEVICE_LIST]);
  EXPECT_FALSE(host.visible[IDC_SEARCHING_GIF]);
  EXPECT_EQ(IDB_STATUS_IDLE, host.status_bitmap);
  const char* order[] = {"0A:1B:2C:3D:4E:10", "0A:1B:2C:3D:4E:20", "0A:1B:2C:3D:4E:30", "0A:1B:2C:3D:4E:40",
                         "0A:1B:2C:3D:4E:50"};
  for (int i = 0; i < 5; ++i) {
    const DeviceRow& row = logic.Row(i);
    EXPECT_EQ(order[i], row.cells[COL_ID]);
    EXPECT_EQ(order[i], row.cells[COL_IP]);
    EXPECT_EQ("PivraAP-x", row.cells[COL_PROPERT]);
    EXPECT_EQ("0", row.cells[COL_TYPE]);
    // Hotspot rows start with a TTL of 10, like LAN rows.
    EXPECT_EQ("10", row.cells[COL_TTL]);
    EXPECT_EQ("0", row.cells[COL_CONNECTED]);
    EXPECT_EQ(ROW_IMAGE_HOTSPOT, row.image);
    EXPECT_EQ(IDS_CONNECT, row.caption);
    EXPECT_EQ(1u, logic.m_deviceById.count(order[i]));
  }
}

// ---- Discovery replies ----

TEST_F(MainLogicTest, DiscoveryRepliesAddRefreshAndGrow) {
  logic.OnDiscoveryReply(Address(192, 168, 43, 1), Reply("Hotspot"));
  EXPECT_EQ(0, logic.RowCount()) << "the hotspot projector's address never becomes a row";

  AddLan(5, "Lab", 1280, 720);
  ASSERT_EQ(1, logic.RowCount());
  const DeviceRow& row = logic.Row(0);
  EXPECT_EQ("Lab", row.cells[COL_PROPERT]);
  EXPECT_EQ("10.0.0.5", row.cells[COL_IP]);
  EXPECT_EQ("10.0.0.5", row.cells[COL_ID]);
  EXPECT_EQ("1", row.cells[COL_TYPE]);
  EXPECT_EQ("10", row.cells[COL_TTL]);
  EXPECT_EQ(ROW_IMAGE_LAN, row.image);
  EXPECT_TRUE(host.visible[IDC_DEVICE_LIST]);
  EXPECT_EQ("10.0.0.5", std::string(logic.m_lanDevice.id));

  // One tick takes the TTL to 9. The repeated reply must bring it back to 10 and update the name
  // cell.
  logic.OnTimer(TIMER_DEVICE_TTL);
  logic.OnDiscoveryReply(Address(10, 0, 0, 5), Reply("Lab 2", 1600, 900));
  ASSERT_EQ(1, logic.RowCount());
  EXPECT_EQ("Lab 2", logic.Row(0).cells[COL_PROPERT]);
  EXPECT_EQ("10", logic.Row(0).cells[COL_TTL]);
  EXPECT_EQ(1600, logic.m_replyByIp["10.0.0.5"].width);
  // The stored reply keeps its first name and takes only the new width and height.
  EXPECT_STREQ("Lab", logic.m_replyByIp["10.0.0.5"].name) << "only the size of the stored reply changes";

  AddLan(6, "B");
  AddLan(7, "C");
  EXPECT_TRUE(host.grows.empty());
  AddLan(8, "D");
  EXPECT_EQ(std::vector<int>{1}, host.grows);
  AddLan(9, "E");
  EXPECT_EQ((std::vector<int>{1, 1}), host.grows);
  EXPECT_EQ(5, logic.RowCount());
}

TEST_F(MainLogicTest, RowAddedDuringAnAttemptIsGreyAndDisabled) {
  ConnectLan(5);
  AddLan(6, "Late");
  int row = logic.FindRowById("10.0.0.6");
  EXPECT_FALSE(logic.Row(row).enabled);
  EXPECT_EQ(BUTTON_GREY, logic.Row(row).colour);
}

// ---- Ageing ----

TEST_F(MainLogicTest, SilentProjectorIsRemovedOnTheEleventhTick) {
  AddLan(5, "Lab");
  // Ticks 1 to 10 take the TTL from 9 down to 0. The row stays for all of them and leaves only on
  // the eleventh.
  for (int tick = 1; tick <= 10; ++tick) {
    logic.OnTimer(TIMER_DEVICE_TTL);
    ASSERT_EQ(1, logic.RowCount()) << "tick " << tick;
    EXPECT_EQ(std::to_string(10 - tick), logic.Row(0).cells[COL_TTL]);
  }
  logic.OnTimer(TIMER_DEVICE_TTL);
  EXPECT_EQ(0, logic.RowCount());
  EXPECT_EQ(1, host.shrinks);
  EXPECT_NE(std::string::npos, LogText().find("Remove Lab from device list, status: 0"));
  // The searching view comes back only on the list-view timer, not on the removal itself.
  logic.OnTimer(TIMER_LIST_VIEW);
  EXPECT_TRUE(host.visible[IDC_SEARCHING_GIF]);
  EXPECT_FALSE(host.visible[IDC_DEVICE_LIST]);
}

// When row 0 is removed, row 1 moves into its index. It must still be aged in the same tick;
// otherwise it would stay one tick longer than A.
TEST_F(MainLogicTest, RowThatMovesUpIsAgedInTheSameTick) {
  AddLan(5, "A");
  AddLan(6, "B");
  for (int tick = 0; tick < 10; ++tick) logic.OnTimer(TIMER_DEVICE_TTL);
  logic.OnTimer(TIMER_DEVICE_TTL);
  EXPECT_EQ(0, logic.RowCount()) << "both silent rows leave on the same tick";
}

TEST_F(MainLogicTest, ConnectedLanRowNeverAgesOut) {
  ConnectLan(5);
  for (int tick = 0; tick < 11; ++tick) logic.OnTimer(TIMER_DEVICE_TTL);
  ASSERT_EQ(1, logic.RowCount());
  // The connected row's TTL is reset to 10 on every tick instead of counting down.
  EXPECT_EQ("10", logic.Row(0).cells[COL_TTL]);
  EXPECT_NE(std::string::npos, LogText().find("Reset device TTL, name :Lab"));
}

TEST_F(MainLogicTest, HotspotRowsDoNotAge) {
  HotspotInfo h = Hotspot("PivraAP-1", 1);
  host.scan[MacOf(h)] = h;
  logic.Start();
  for (int tick = 0; tick < 15; ++tick) logic.OnTimer(TIMER_DEVICE_TTL);
  ASSERT_EQ(1, logic.RowCount());
  // The TTL cell of a hotspot row counts down to "0", but the row is kept.
  EXPECT_EQ("0", logic.Row(0).cells[COL_TTL]);
}

// ---- Rescans and interface removal ----

TEST_F(MainLogicTest, RescanKeepsKnownAddsNewAndGrows) {
  HotspotInfo a = Hotspot("PivraAP-A", 1), b = Hotspot("PivraAP-B", 2);
  host.scan[MacOf(a)] = a;
  logic.Start();
  AddLan(5, "L1");
  AddLan(6, "L2");
  ASSERT_EQ(3, logic.RowCount());
  // The same BSSID, rescanned with new flags, must update the known row in place rather than add a
  // second one.
  a.flags = 1;
  host.scan[MacOf(a)] = a;
  host.scan[MacOf(b)] = b;
  logic.OnWifiScanComplete();
  ASSERT_EQ(4, logic.RowCount());
  // The fourth row is the only one that needs growing. B is appended after the LAN rows with a
  // fresh TTL of 10.
  EXPECT_EQ(std::vector<int>{1}, host.grows);
  EXPECT_EQ(1u, logic.m_deviceById[MacOf(a)].hotspot.flags);
  EXPECT_EQ(MacOf(b), logic.Row(3).cells[COL_ID]);
  EXPECT_EQ("10", logic.Row(3).cells[COL_TTL]);
  EXPECT_EQ(1u, logic.m_deviceById.count(MacOf(b)));
}

TEST_F(MainLogicTest, RescanWithoutTheConnectedHotspotClosesItsSession) {
  HotspotInfo a = Hotspot("PivraAP-A", 1, 1), b = Hotspot("PivraAP-B", 2);
  host.scan[MacOf(a)] = a;
  host.scan[MacOf(b)] = b;
  logic.Start();
  // With flags 1 there is no join; the session is created on the projector's reply at
  // 192.168.43.1.
  logic.OnListButton(0);  // Windows already on A: waits for the reply
  logic.OnDiscoveryReply(Address(192, 168, 43, 1), Reply("P", 1024, 768));
  ASSERT_NE(nullptr, logic.m_session);
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  host.scan.erase(MacOf(a));
  logic.OnWifiScanComplete();
  ASSERT_EQ(1u, host.closes.size());
  // Losing the hotspot closes with bye (no_bye 0) and removes its row without a box.
  EXPECT_EQ(0, host.closes[0].no_bye);
  EXPECT_EQ(nullptr, logic.m_session);
  ASSERT_EQ(1, logic.RowCount());
  EXPECT_EQ(MacOf(b), logic.Row(0).cells[COL_ID]);
  EXPECT_EQ(1, host.shrinks);
  ExpectAllIdle();
  EXPECT_TRUE(logic.m_currentId.empty());
  EXPECT_EQ(0u, host.timers.count(TIMER_CONNECT_TIMEOUT));
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(MainLogicTest, InterfaceRemovalKeepsOnlyLanRows) {
  HotspotInfo a = Hotspot("PivraAP-A", 1), b = Hotspot("PivraAP-B", 2);
  host.scan[MacOf(a)] = a;
  host.scan[MacOf(b)] = b;
  logic.Start();
  AddLan(5, "Lab");
  logic.OnWifiInterfaceRemoval();
  ASSERT_EQ(1, logic.RowCount());
  EXPECT_EQ("10.0.0.5", logic.Row(0).cells[COL_ID]);
  // One shrink per removed hotspot row. The LAN row stays.
  EXPECT_EQ(2, host.shrinks);
  EXPECT_TRUE(logic.m_deviceById.empty());
}

// ---- The connect flow ----

TEST_F(MainLogicTest, ConnectOnLanRowUsesTheStoredSizeOrTheDefault) {
  AddLan(5, "Lab", 1600, 900);
  AddLan(6, "Other");
  logic.m_replyByIp.erase("10.0.0.6");
  logic.OnListButton(0);
  ASSERT_EQ(1u, host.creates.size());
  EXPECT_EQ("10.0.0.5", host.creates[0].ip);
  EXPECT_EQ(1600, host.creates[0].width);
  EXPECT_EQ(900, host.creates[0].height);
  // A serial of 0 marks "no session"; the time-out test expects m_sessionSerial back at 0.
  EXPECT_NE(0u, host.creates[0].serial);
  EXPECT_FALSE(host.visible[IDC_STATUS_PICTURE]);
  EXPECT_TRUE(host.visible[IDC_CONNECTING_GIF]);
  EXPECT_EQ("1", logic.Row(0).cells[COL_CONNECTED]);
  EXPECT_EQ(IDS_CANCEL, logic.Row(0).caption);
  EXPECT_TRUE(logic.Row(0).enabled);
  EXPECT_FALSE(logic.Row(1).enabled);
  EXPECT_EQ(BUTTON_GREY, logic.Row(1).colour);
  EXPECT_EQ(1u, host.timers.count(TIMER_CONNECT_TIMEOUT));
  // The connect attempt is bounded by a 60-second timer.
  EXPECT_EQ(60000, host.timer_periods[TIMER_CONNECT_TIMEOUT]);
  EXPECT_EQ(1, logic.m_connecting);
  EXPECT_EQ(0, logic.m_waitHotspotReply);
  EXPECT_EQ("10.0.0.5", logic.m_currentId);

  logic.OnListButton(0);  // Cancel
  // Cancel then a disconnect event carrying the old serial; the next press must still create a
  // session with a new serial.
  Event(LQC_MSG_EVENT_DISPLAY_DISCONNECTED, host.creates[0].serial);

  logic.OnListButton(1);
  ASSERT_EQ(2u, host.creates.size());
  EXPECT_EQ(1280, host.creates[1].width);
  EXPECT_EQ(800, host.creates[1].height);
  EXPECT_NE(host.creates[0].serial, host.creates[1].serial);
}

TEST_F(MainLogicTest, CancelClosesWithByeAndShowsNoBox) {
  ConnectLan(5);
  AddLan(6, "Other");
  logic.OnListButton(0);
  ASSERT_EQ(1u, host.closes.size());
  EXPECT_EQ(0, host.closes[0].no_bye);
  EXPECT_EQ(nullptr, logic.m_session);
  ExpectAllIdle();
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_EQ(0u, host.timers.count(TIMER_CONNECT_TIMEOUT));
  EXPECT_EQ(1, logic.m_idle);
  EXPECT_EQ(0, logic.m_connecting);
  EXPECT_TRUE(logic.m_currentId.empty());
  EXPECT_EQ(1, host.dhcp);
}

TEST_F(MainLogicTest, HotspotJoinWithTheDefaultKeyAndOneBoxPerAttempt) {
  HotspotInfo a = Hotspot("PivraAP-A", 1);
  host.scan[MacOf(a)] = a;
  logic.Start();
  AddLan(5, "Lab");
  logic.OnListButton(0);
  // A hotspot join resets DHCP, sets the static address and joins with the default key. No session
  // is created until the projector replies.
  EXPECT_EQ(1, host.dhcp);
  EXPECT_EQ(1, host.static_ip);
  ASSERT_EQ(1u, host.joins.size());
  EXPECT_EQ("PivraAP-A", host.joins[0].ssid);
  EXPECT_EQ("53197426", host.joins[0].key);
  EXPECT_TRUE(host.creates.empty());
  EXPECT_EQ(1u, host.timers.count(TIMER_CONNECT_TIMEOUT));

  // Windows joined another network.
  logic.OnWifiConnectComplete();
  ASSERT_EQ(1u, host.boxes.size());
  EXPECT_EQ("Connect to assigned hotspot failed", host.boxes[0].first);
  EXPECT_EQ(IDS_ERROR, host.boxes[0].second);
  EXPECT_EQ("0", logic.Row(0).cells[COL_CONNECTED]);
  EXPECT_EQ(IDS_CONNECT, logic.Row(0).caption);
  EXPECT_EQ(0u, host.timers.count(TIMER_CONNECT_TIMEOUT));
  EXPECT_EQ(0, logic.m_connecting);
  // The attempt is over: every row, the LAN row the press greyed included,
  // can be chosen again.
  ExpectAllIdle();
  // The attempt is over, so a second completion shows nothing more.
  logic.OnWifiConnectComplete();
  EXPECT_EQ(1u, host.boxes.size());
  EXPECT_EQ(std::string::npos, LogText().find("53197426")) << "the passphrase is never logged";

  // Row 1 is the LAN row, because the hotspot row was listed at Start before AddLan.
  logic.OnListButton(1);
  ASSERT_EQ(1u, host.creates.size());
  EXPECT_EQ("10.0.0.5", host.creates[0].ip);
}

TEST_F(MainLogicTest, HotspotKeyComesFromTheSetting) {
  HotspotInfo a = Hotspot("PivraAP-A", 1);
  host.scan[MacOf(a)] = a;
  host.setting = "longer passphrase 123";
  logic.Start();
  logic.OnListButton(0);
  ASSERT_EQ(1u, host.joins.size());
  EXPECT_EQ("longer passphrase 123", host.joins[0].key);
  EXPECT_EQ(std::string::npos, LogText().find("passphrase 123"));
}

TEST_F(MainLogicTest, HotspotWindowsIsOnStartsWithTheProjectorsReply) {
  HotspotInfo a = Hotspot("PivraAP-A", 1, 1);
  host.scan[MacOf(a)] = a;
  logic.Start();
  logic.OnListButton(0);
  EXPECT_TRUE(host.joins.empty());
  EXPECT_EQ(0, host.static_ip);
  // m_hotspotJoined marks a joined hotspot that is waiting for the projector's reply.
  EXPECT_EQ(1, logic.m_hotspotJoined);
  logic.OnDiscoveryReply(Address(192, 168, 43, 1), Reply("P", 1024, 768));
  ASSERT_EQ(1u, host.creates.size());
  EXPECT_EQ("192.168.43.1", host.creates[0].ip);
  EXPECT_EQ(1024, host.creates[0].width);
  EXPECT_EQ(768, host.creates[0].height);
  EXPECT_EQ(1, logic.RowCount());
  // The reply consumes the wait, which is why a second reply creates nothing.
  EXPECT_EQ(0, logic.m_hotspotJoined);
  EXPECT_EQ(0, logic.m_waitHotspotReply);
  logic.OnDiscoveryReply(Address(192, 168, 43, 1), Reply("P", 1024, 768));
  EXPECT_EQ(1u, host.creates.size()) << "a second reply creates nothing";
}

TEST_F(MainLogicTest, HotspotReplyWithoutAJoinedAttemptCreatesNothing) {
  logic.OnDiscoveryReply(Address(192, 168, 43, 1), Reply("P"));
  EXPECT_TRUE(host.creates.empty());
}

// Windows completes Wi-Fi connections of its own (a laptop joining its usual
// network, roaming): no hotspot was asked for, so none failed.
TEST_F(MainLogicTest, ConnectCompleteDuringALanAttemptShowsNoHotspotBoxAndChangesNoRow) {
  ConnectLan(5);
  logic.OnWifiConnectComplete();
  logic.OnWifiConnectComplete();
  // Without a hotspot attempt, completions of Windows' own connections show no box and leave the
  // LAN attempt running.
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_EQ("1", logic.Row(0).cells[COL_CONNECTED]);
  EXPECT_EQ(IDS_CANCEL, logic.Row(0).caption);
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  EXPECT_EQ(IDS_DISCONNECT, logic.Row(0).caption);
}

TEST_F(MainLogicTest, ConnectCompleteAfterAFailedLanCreateShowsNoSecondBox) {
  AddLan(6, "Other");
  host.create_fails = true;
  // The failure event arrives from inside the create, before it returns null.
  host.on_create = [this](uint32_t serial) { Event(LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED, serial); };
  logic.OnListButton(0);
  logic.OnWifiConnectComplete();
  ASSERT_EQ(1u, host.boxes.size());
  // Only the create-failed box is shown; the later completion adds none.
  EXPECT_EQ("Initialize projection failed", host.boxes[0].first);
}

TEST_F(MainLogicTest, TimeoutResetsClosesTheHeldSessionBeforeItsBox) {
  ConnectLan(5);
  AddLan(6, "Other");
  void* first = logic.m_session;
  host.calls.clear();
  logic.OnTimer(TIMER_CONNECT_TIMEOUT);
  ASSERT_EQ(1u, host.boxes.size());
  EXPECT_EQ("Network connection timeout, please try again", host.boxes[0].first);
  ExpectAllIdle();
  EXPECT_EQ(0u, host.timers.count(TIMER_CONNECT_TIMEOUT));
  // The user is told it failed: the session cannot connect while the box is
  // open, nor after.
  EXPECT_EQ((std::vector<std::string>{"close", "box Network connection timeout, please try again"}),
            host.calls);
  ASSERT_EQ(1u, host.closes.size());
  EXPECT_EQ(first, host.closes[0].session);
  EXPECT_EQ(0, host.closes[0].no_bye);
  EXPECT_EQ(nullptr, logic.m_session);
  EXPECT_EQ(0u, logic.m_sessionSerial);

  logic.OnListButton(1);
  // No second close, because the time-out already released the held session.
  EXPECT_EQ(1u, host.closes.size());
  ASSERT_EQ(2u, host.creates.size());
  EXPECT_EQ("10.0.0.6", host.creates[1].ip);
  // Events of the first session are stale now.
  int dhcp = host.dhcp;
  // An event with the first session's serial is stale: no DHCP reset, no box, and the new
  // attempt's row stays connecting.
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT, host.creates[0].serial);
  EXPECT_EQ(dhcp, host.dhcp);
  EXPECT_EQ(1u, host.boxes.size());
  EXPECT_EQ("1", logic.Row(1).cells[COL_CONNECTED]);
}

TEST_F(MainLogicTest, NullCreateWithoutEventResetsAndShowsBox116) {
  AddLan(5, "Lab");
  AddLan(6, "Other");
  // A null create without any event must end the attempt on its own with "Connection failed".
  host.create_fails = true;
  logic.OnListButton(0);
  ASSERT_EQ(1u, host.boxes.size());
  EXPECT_EQ("Connection failed", host.boxes[0].first);
  ExpectAllIdle();
  EXPECT_TRUE(host.visible[IDC_STATUS_PICTURE]);
  EXPECT_FALSE(host.visible[IDC_CONNECTING_GIF]);
  EXPECT_EQ(0u, host.timers.count(TIMER_CONNECT_TIMEOUT));
  EXPECT_EQ(0, logic.m_connecting);
  EXPECT_TRUE(logic.m_currentId.empty());
  EXPECT_EQ(0u, logic.m_sessionSerial);
}

TEST_F(MainLogicTest, FailureEventSentDuringCreateIsHandledBeforeItReturns) {
  AddLan(5, "Lab");
  host.create_fails = true;
  host.on_create = [this](uint32_t serial) {
    EXPECT_TRUE(Event(LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED, serial));
    ExpectAllIdle();
  };
  logic.OnListButton(0);
  ASSERT_EQ(1u, host.boxes.size()) << "box 117 only, no second box";
  EXPECT_EQ("Initialize projection failed", host.boxes[0].first);
  std::string log = LogText();
  // The event's log line comes before the "created" line, so it was handled while the create was
  // still running.
  EXPECT_LT(log.find("WindowProc Receive Message: LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED"),
            log.find("Display client created on ip: 10.0.0.5, width: 1920, height: 1080"));
}

// ---- Session events ----

struct FailureCase {
  unsigned message;
  const char* text;  // null: no box
  int caption;
  // -1: the session is left open; 0: closed with bye; 1: closed without bye.
  int close;  // -1 none, 0 with bye, 1 without
  bool kills_timer;
  bool clears_id;
  bool hides_latency;
};

TEST_F(MainLogicTest, EveryFailureEventResetsClosesAndShowsItsBox) {
  const FailureCase cases[] = {
      {LQC_MSG_EVENT_DISPLAY_CONNECTFAILED, "Connection failed", IDS_ERROR, -1, true, false, false},
      {LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT, "Connection timeout", IDS_ERROR, 0, true, true, false},
      {LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED, "Initialize projection failed", IDS_ERROR, -1, true, false,
       false},
      {LQC_MSG_EVENT_DISPLAY_ENCODERERROR, "Initialize codec failed", IDS_ERROR, -1, true, false, false},
      {LQC_MSG_EVENT_DISPLAY_CAPSTARTFAILED, "Initialize projection failed", IDS_ERROR, -1, true, false,
       false},
      {LQC_MSG_EVENT_DISPLAY_INPUTBUFERROR, "Allocate memory failed", IDS_ERROR, -1, true, false, false},
      {LQC_MSG_EVENT_DISPLAY_OUTPUTBUFERROR, "Allocate memory failed", IDS_ERROR, -1, true, false, false},
      {LQC_MSG_EVENT_DISPLAY_CONNECTREPLYERR, "Error message, connection is off", IDS_ERROR, 0, true, true,
       false},
      {LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED, "Remote connection is grabbed", IDS_PROMPT, 1, true, true,
       true},
      {LQC_MSG_EVENT_DISPLAY_MAGIC_ERR, "Invalid magic", IDS_PROMPT, 0, true, true, false},
      {LQC_MSG_EVENT_DISPLAY_RECONNECT_END, nullptr, 0, 1, true, true, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.message);
    // A fresh host and logic for each case, so boxes, closes and the DHCP count start empty.
    ScriptedHost h;
    MainWindowLogic l(&h);
    l.OnDiscoveryReply(Address(10, 0, 0, 5), Reply("Lab"));
    l.OnDiscoveryReply(Address(10, 0, 0, 6), Reply("Other"));
    l.OnListButton(0);
    l.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_CONNECTED, 0, l.m_sessionSerial);
    ASSERT_NE(nullptr, l.m_session);
    // The CONNECTED event already killed the timeout, so it is put back by hand; each ending event
    // must remove it again whatever set it.
    h.timers.insert(TIMER_CONNECT_TIMEOUT);  // every end kills it, whatever set it
    int dhcp = h.dhcp;
    EXPECT_TRUE(l.OnSessionEvent(c.message, 0, l.m_sessionSerial));

    if (c.text) {
      ASSERT_EQ(1u, h.boxes.size());
      EXPECT_EQ(c.text, h.boxes[0].first);
      EXPECT_EQ(c.caption, h.boxes[0].second);
    } else {
      EXPECT_TRUE(h.boxes.empty());
    }
    if (c.close >= 0) {
      ASSERT_EQ(1u, h.closes.size());
      EXPECT_EQ(c.close, h.closes[0].no_bye);
      EXPECT_EQ(nullptr, l.m_session);
      // Whatever ended a kept-awake session, the PC may sleep again.
      EXPECT_EQ(EXECUTION_CONTINUOUS, h.execution_state);
      EXPECT_TRUE(h.saver_active);
    } else {
      EXPECT_TRUE(h.closes.empty());
      EXPECT_NE(nullptr, l.m_session);
    }
    EXPECT_EQ(c.kills_timer, h.timers.count(TIMER_CONNECT_TIMEOUT) == 0);
    EXPECT_EQ(c.clears_id, l.m_currentId.empty());
    // A closed session's latency is not shown.
    EXPECT_EQ(!c.hides_latency && c.close < 0, h.visible[IDC_LATENCY]);
    // Every case resets DHCP exactly once.
    EXPECT_EQ(dhcp + 1, h.dhcp);
    EXPECT_EQ(0, l.m_connecting);
    EXPECT_FALSE(h.visible[IDC_CONNECTING_GIF]);
    EXPECT_EQ(IDB_STATUS_IDLE, h.status_bitmap);
    for (int i = 0; i < l.RowCount(); ++i) {
      EXPECT_TRUE(l.Row(i).enabled);
      EXPECT_EQ(BUTTON_BLUE, l.Row(i).colour);
    }
    EXPECT_EQ("0", l.Row(0).cells[COL_CONNECTED]);
  }
}

TEST_F(MainLogicTest, ConnectedMarksTheRowKeepsAwakeAndGoesToTheTray) {
  ConnectLan(5);
  AddLan(6, "Other");
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  EXPECT_EQ("1", logic.Row(0).cells[COL_CONNECTED]);
  EXPECT_EQ(IDS_DISCONNECT, logic.Row(0).caption);
  EXPECT_EQ(BUTTON_GREEN, logic.Row(0).colour);
  EXPECT_FALSE(logic.Row(1).enabled);
  EXPECT_EQ(IDB_STATUS_CONNECTED, host.status_bitmap);
  EXPECT_TRUE(host.visible[IDC_LATENCY]);
  // Going to the tray happens once, on CONNECTED.
  EXPECT_EQ(1, host.tray_adds);
  EXPECT_EQ(EXECUTION_KEEP_AWAKE, host.execution_state);
  EXPECT_FALSE(host.saver_active);
  EXPECT_EQ(0u, host.timers.count(TIMER_CONNECT_TIMEOUT));
  EXPECT_EQ(1, logic.m_idle);
}

// The session's connect that was already posted when the time-out closed it
// belongs to a closed session: no mirroring, no tray, no keep-awake.
TEST_F(MainLogicTest, ConnectedAfterTheTimeoutChangesNothing) {
  ConnectLan(5);
  uint32_t serial = logic.m_sessionSerial;
  logic.OnTimer(TIMER_CONNECT_TIMEOUT);
  // This CONNECTED event carries the serial of the session the time-out closed, so it must change
  // nothing.
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED, serial);
  EXPECT_EQ("0", logic.Row(0).cells[COL_CONNECTED]);
  EXPECT_EQ(IDS_CONNECT, logic.Row(0).caption);
  EXPECT_EQ(IDB_STATUS_IDLE, host.status_bitmap);
  EXPECT_FALSE(host.visible[IDC_LATENCY]);
  EXPECT_EQ(0, host.tray_adds);
  EXPECT_EQ(0u, host.execution_state) << "KeepAwake never ran";
  EXPECT_TRUE(host.live.empty()) << "the session was closed";
}

TEST_F(MainLogicTest, DisconnectedWhileConnectedResetsClosesWithByeAndAllowsSleep) {
  ConnectLan(5);
  AddLan(6, "Other");
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  Event(LQC_MSG_EVENT_DISPLAY_DISCONNECTED);
  ExpectAllIdle();
  EXPECT_FALSE(host.visible[IDC_LATENCY]);
  ASSERT_EQ(1u, host.closes.size());
  EXPECT_EQ(0, host.closes[0].no_bye);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_EQ(EXECUTION_CONTINUOUS, host.execution_state);
  EXPECT_TRUE(host.saver_active);
  // A second one belongs to a session that is gone.
  int dhcp = host.dhcp;
  Event(LQC_MSG_EVENT_DISPLAY_DISCONNECTED, host.creates[0].serial);
  EXPECT_EQ(dhcp, host.dhcp);
}

TEST_F(MainLogicTest, VersionErrorJoinsItsTextInBothLanguages) {
  const std::string version = ClientVersionText();
  // The client version text is 15 characters long and starts with "2.2.1.g".
  EXPECT_EQ(15u, version.size());
  EXPECT_EQ(0u, version.find("2.2.1.g"));
  for (bool chinese : {false, true}) {
    host.chinese = chinese;
    host.boxes.clear();
    ConnectLan(5);
    // The version error shows one box that joins the two texts around the version, while the
    // session stays open.
    Event(LQC_MSG_EVENT_DISPLAY_VERSION_ERR);
    ASSERT_EQ(1u, host.boxes.size());
    std::string expected = chinese ? "客戶端版本(" + version + ")和投影仪版本不一致，可能会影响正常使用。"
                                   : "The client version" + version +
                                         "Orvicast version doesn\xE2\x80\x99t match the projector version. "
                                         "You may not be able to use it";
    EXPECT_EQ(expected, host.boxes[0].first);
    EXPECT_EQ(IDS_PROMPT, host.boxes[0].second);
    EXPECT_NE(nullptr, logic.m_session) << "the session goes on";
    // This press cancels the attempt before the next round, which starts with ConnectLan again.
    logic.OnListButton(0);  // cancel for the next round
  }
}

// A projector that repeats its version reply: the box's nested loop
// dispatches every report that comes while it is open. One box at a time;
// the session goes on, and a later report (once the box is closed) may
// show it again.
TEST_F(MainLogicTest, VersionReportsWhileItsBoxIsOpenShowNoFurtherBox) {
  ConnectLan(5);
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  int nested = 0;
  host.on_box = [&] {
    // 300 repeated reports, all handled while the first box is open, must show no further box.
    for (int i = 0; i < 300; ++i, ++nested) Event(LQC_MSG_EVENT_DISPLAY_VERSION_ERR);
  };
  Event(LQC_MSG_EVENT_DISPLAY_VERSION_ERR);
  EXPECT_EQ(300, nested);
  EXPECT_EQ(1u, host.boxes.size());
  EXPECT_NE(nullptr, logic.m_session) << "the session goes on";
  EXPECT_TRUE(host.closes.empty());
  Event(LQC_MSG_EVENT_DISPLAY_VERSION_ERR);
  EXPECT_EQ(2u, host.boxes.size()) << "the box closed: the next report shows it again";
  // Other boxes are not held back by it.
  host.on_box = [&] { Event(LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED); };
  Event(LQC_MSG_EVENT_DISPLAY_VERSION_ERR);
  ASSERT_EQ(4u, host.boxes.size());
  EXPECT_EQ(ScriptedHost::English(IDS_CONNECTION_GRABBED), host.boxes[3].first);
}

TEST_F(MainLogicTest, NetworkStatusFeedsTheLatencyLabel) {
  ConnectLan(5);
  EXPECT_TRUE(logic.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 1, 300));
  // 300 ms is shown white and 301 ms red; the helper test shows the same limit.
  EXPECT_EQ("Network latency: 300 ms", host.latency_text);
  EXPECT_EQ(LATENCY_WHITE, host.latency_colour);
  host.chinese = true;
  logic.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 1, 301);
  EXPECT_EQ("网络延迟： 301 ms", host.latency_text);
  EXPECT_EQ(LATENCY_RED, host.latency_colour);
}

TEST_F(MainLogicTest, UnhandledIdsGoToTheDefaultHandling) {
  // Ids the logic does not handle return false, so the window passes them to its default handling.
  for (unsigned message : {0x518u, 0x519u, 0x51Au, 0x529u, 0x52Au, 0x52Cu, 0x400u}) {
    EXPECT_FALSE(logic.OnSessionEvent(message, 0, 0)) << std::hex << message;
  }
}

// ---- Screen lock ----

TEST_F(MainLogicTest, LockOfOurSessionClosesForLockAndRestoresAfterTheBox) {
  ConnectLan(5);
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  host.calls.clear();
  logic.OnSessionChange(WTS_REASON_SESSION_LOCK, 1);
  // The saver and sleep are restored before the lock close, and the resolution is restored only
  // after the box.
  std::vector<std::string> expected = {"saver on", "sleep allowed", "close for lock",
                                       "box Connection was disconnected for screen lock",
                                       "restore 1920x1080"};
  EXPECT_EQ(expected, host.calls);
  EXPECT_EQ(nullptr, logic.m_session);
  ExpectAllIdle();
  EXPECT_EQ(IDS_PROMPT, host.boxes[0].second);
}

TEST_F(MainLogicTest, SessionChangeCasesThatDoNotEndTheSession) {
  ConnectLan(5);
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  // Only a lock of our own session id (1) ends the session; another user's lock or an unlock
  // (reason 8) do not.
  logic.OnSessionChange(WTS_REASON_SESSION_LOCK, 2);  // another user's session
  logic.OnSessionChange(8, 1);                        // unlock
  EXPECT_NE(nullptr, logic.m_session);
  EXPECT_EQ("1", logic.Row(0).cells[COL_CONNECTED]);
  EXPECT_TRUE(host.closes.empty());
}

TEST_F(MainLogicTest, LockWithoutSessionResetsRowsWithoutBox) {
  ConnectLan(5);
  logic.OnTimer(TIMER_CONNECT_TIMEOUT);
  logic.OnListButton(0);  // closes the held session first, then a new one
  logic.OnListButton(0);  // cancel
  host.boxes.clear();
  // A console disconnect with no session open resets the rows silently.
  logic.OnSessionChange(WTS_REASON_CONSOLE_DISCONNECT, 1);
  EXPECT_TRUE(host.boxes.empty());
  ExpectAllIdle();
}

// ---- The mends around session identity and closing ----

TEST_F(MainLogicTest, EventOfAClosedSessionChangesNothing) {
  ConnectLan(5);
  uint32_t old = logic.m_sessionSerial;
  logic.OnListButton(0);  // cancel
  ConnectLan(5);          // new session on the same row
  ASSERT_NE(old, logic.m_sessionSerial);
  int dhcp = host.dhcp;
  for (unsigned message : {LQC_MSG_EVENT_DISPLAY_CONNECTED, LQC_MSG_EVENT_DISPLAY_DISCONNECTED,
                           LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED, LQC_MSG_EVENT_DISPLAY_VERSION_ERR}) {
    EXPECT_TRUE(Event(message, old));
  }
  // A serial of 0 is also treated as not this session.
  EXPECT_TRUE(Event(LQC_MSG_EVENT_DISPLAY_CONNECTED, 0));
  EXPECT_EQ(dhcp, host.dhcp);
  EXPECT_TRUE(host.boxes.empty());
  // The only close is the cancel's. The new session is untouched, its row still shows Cancel, and
  // nothing went to the tray.
  EXPECT_EQ(1u, host.closes.size());
  EXPECT_EQ(IDS_CANCEL, logic.Row(0).caption);
  EXPECT_EQ(0, host.tray_adds);
}

TEST_F(MainLogicTest, NestedHandlerDuringCloseCannotCloseTwice) {
  HotspotInfo a = Hotspot("PivraAP-A", 1, 1);
  host.scan[MacOf(a)] = a;
  logic.Start();
  logic.OnListButton(0);
  logic.OnDiscoveryReply(Address(192, 168, 43, 1), Reply("P"));
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  // The close answers sent messages: while the rescan that lost the
  // connected hotspot closes its session, the interface goes away and
  // another rescan runs, both finding the row still connected.
  host.on_close = [this] {
    logic.OnWifiInterfaceRemoval();
    logic.OnWifiScanComplete();
  };
  host.scan.clear();
  logic.OnWifiScanComplete();
  EXPECT_EQ(1u, host.closes.size());
  EXPECT_EQ(0, logic.RowCount());
  EXPECT_EQ(nullptr, logic.m_session);
}

TEST_F(MainLogicTest, AllowSleepFollowsEveryEndOfAKeptAwakeSession) {
  struct End {
    const char* name;
    std::function<void(MainLogicTest*)> run;
  };
  const End ends[] = {
      {"disconnect press", [](MainLogicTest* t) { t->logic.OnListButton(0); }},
      {"takeover", [](MainLogicTest* t) { t->Event(LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED); }},
      {"reconnect end", [](MainLogicTest* t) { t->Event(LQC_MSG_EVENT_DISPLAY_RECONNECT_END); }},
      {"disconnected", [](MainLogicTest* t) { t->Event(LQC_MSG_EVENT_DISPLAY_DISCONNECTED); }},
      {"lock", [](MainLogicTest* t) { t->logic.OnSessionChange(WTS_REASON_SESSION_LOCK, 1); }},
  };
  // Each way of ending is tried with the saver active and inactive. The saver must come back
  // exactly as KeepAwake found it.
  for (bool saver_was_active : {true, false}) {
    for (const End& end : ends) {
      SCOPED_TRACE(std::string(end.name) + (saver_was_active ? ", saver active" : ", saver inactive"));
      host.saver_active = saver_was_active;
      // Reset between rounds, so the check after CONNECTED proves that this round set keep-awake.
      host.execution_state = 0;
      ConnectLan(5);
      Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
      ASSERT_EQ(EXECUTION_KEEP_AWAKE, host.execution_state);
      EXPECT_FALSE(host.saver_active);
      end.run(this);
      EXPECT_EQ(nullptr, logic.m_session);
      EXPECT_EQ(EXECUTION_CONTINUOUS, host.execution_state);
      EXPECT_EQ(saver_was_active, host.saver_active) << "the setting KeepAwake found comes back";
      EXPECT_FALSE(logic.m_keptAwake);
      host.boxes.clear();
    }
  }
  // The window's end, after which the logic takes nothing more.
  for (bool saver_was_active : {true, false}) {
    SCOPED_TRACE(saver_was_active ? "shutdown, saver active" : "shutdown, saver inactive");
    ScriptedHost h;
    MainWindowLogic l(&h);
    h.saver_active = saver_was_active;
    l.OnDiscoveryReply(Address(10, 0, 0, 5), Reply("Lab"));
    l.OnListButton(0);
    l.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_CONNECTED, 0, l.m_sessionSerial);
    ASSERT_EQ(EXECUTION_KEEP_AWAKE, h.execution_state);
    l.Shutdown();
    EXPECT_EQ(nullptr, l.m_session);
    EXPECT_EQ(EXECUTION_CONTINUOUS, h.execution_state);
    EXPECT_EQ(saver_was_active, h.saver_active);
    EXPECT_FALSE(l.m_keptAwake);
  }
}

TEST_F(MainLogicTest, NoScreenSaverOnlyTheExecutionStateChanges) {
  host.saver_set = false;
  host.saver_active = true;
  ConnectLan(5);
  host.calls.clear();
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  logic.OnListButton(0);
  // With no saver set, only the execution state changes: no "saver on" or "saver off" entries.
  EXPECT_EQ((std::vector<std::string>{"awake", "sleep allowed", "close"}), host.calls);
}

TEST_F(MainLogicTest, ExpiredAttemptEndsOnlyOnce) {
  // The time-out's box runs a nested loop in which the session's own
  // time-out event arrives.
  ConnectLan(5);
  uint32_t serial = logic.m_sessionSerial;
  // The session's own time-out event arrives inside the time-out's box. Since the session is
  // already closed, it must add no box and no close.
  host.on_box = [this, serial] { Event(LQC_MSG_EVENT_DISPLAY_CONNECTIMEOUT, serial); };
  logic.OnTimer(TIMER_CONNECT_TIMEOUT);
  EXPECT_EQ(1u, host.boxes.size()) << "the time-out closed the session before its box";
  EXPECT_EQ(1u, host.closes.size());
  ExpectAllIdle();
}

// ---- Every end of an attempt, the latency label, the shut-down ----

// An attempt that a session event ends leaves no time-out behind: box 123
// would come long after the window went idle.
TEST_F(MainLogicTest, EveryEndOfAnAttemptKillsItsTimeout) {
  struct End {
    const char* name;
    std::function<void(MainLogicTest*)> run;
  };
  const End ends[] = {
      {"reply error", [](MainLogicTest* t) { t->Event(LQC_MSG_EVENT_DISPLAY_CONNECTREPLYERR); }},
      {"takeover", [](MainLogicTest* t) { t->Event(LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED); }},
      {"magic", [](MainLogicTest* t) { t->Event(LQC_MSG_EVENT_DISPLAY_MAGIC_ERR); }},
      {"reconnect end", [](MainLogicTest* t) { t->Event(LQC_MSG_EVENT_DISPLAY_RECONNECT_END); }},
      {"disconnected", [](MainLogicTest* t) { t->Event(LQC_MSG_EVENT_DISPLAY_DISCONNECTED); }},
      {"lock", [](MainLogicTest* t) { t->logic.OnSessionChange(WTS_REASON_SESSION_LOCK, 1); }},
      {"console disconnect",
       [](MainLogicTest* t) { t->logic.OnSessionChange(WTS_REASON_CONSOLE_DISCONNECT, 1); }},
  };
  // Each ending event runs on a fresh ConnectLan in the same fixture. The timer set by the press
  // must be gone afterwards.
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    ConnectLan(5);
    ASSERT_EQ(1u, host.timers.count(TIMER_CONNECT_TIMEOUT));
    end.run(this);
    ExpectAllIdle();
    EXPECT_EQ(0u, host.timers.count(TIMER_CONNECT_TIMEOUT));
    EXPECT_EQ(nullptr, logic.m_session);
    host.boxes.clear();
  }
}

// The join check's box is about a hotspot join, and only while one is under
// way: not after a LAN create failed and its row aged out, nor after a
// hotspot attempt that another end closed.
TEST_F(MainLogicTest, JoinBoxOnlyDuringAHotspotAttempt) {
  HotspotInfo a = Hotspot("PivraAP-A", 1);
  host.scan[MacOf(a)] = a;
  logic.Start();
  AddLan(6, "Other");
  host.create_fails = true;
  host.on_create = [this](uint32_t serial) { Event(LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED, serial); };
  // The LAN row is pressed by its id, since the hotspot row was listed first.
  logic.OnListButton(logic.FindRowById("10.0.0.6"));
  ASSERT_EQ(1u, host.boxes.size());
  // Eleven ticks age out the failed LAN row. The completion that follows must find no hotspot
  // attempt behind it.
  for (int tick = 0; tick < 11; ++tick) logic.OnTimer(TIMER_DEVICE_TTL);
  ASSERT_EQ(-1, logic.FindRowById("10.0.0.6"));
  logic.OnWifiConnectComplete();
  EXPECT_EQ(1u, host.boxes.size()) << "no hotspot was tried";
  ExpectAllIdle();

  // A hotspot attempt cancelled before Windows reports its connection.
  logic.OnListButton(0);
  // m_hotspotAttempt marks a hotspot join under way; the press that follows cancels it.
  ASSERT_EQ(1, logic.m_hotspotAttempt);
  logic.OnListButton(0);
  logic.OnWifiConnectComplete();
  EXPECT_EQ(1u, host.boxes.size());

  // A hotspot attempt that Windows answers with another network.
  logic.OnListButton(0);
  logic.OnWifiConnectComplete();
  ASSERT_EQ(2u, host.boxes.size());
  EXPECT_EQ("Connect to assigned hotspot failed", host.boxes[1].first);
  // The box ends the attempt and clears the flag.
  EXPECT_EQ(0, logic.m_hotspotAttempt);
}

// The probe's reports carry no serial; one that arrives while its session
// closes (the close answers sent messages) must not bring the old latency
// back, and every close takes the label away, whatever ended the session.
TEST_F(MainLogicTest, LatencyLabelBelongsToTheRunningSessionOnly) {
  struct End {
    const char* name;
    std::function<void(MainWindowLogic&, ScriptedHost&)> run;
  };
  const End ends[] = {
      {"disconnect press", [](MainWindowLogic& l, ScriptedHost&) { l.OnListButton(0); }},
      {"rescan without the hotspot",
       [](MainWindowLogic& l, ScriptedHost& h) {
         h.scan.clear();
         l.OnWifiScanComplete();
       }},
      {"interface removal", [](MainWindowLogic& l, ScriptedHost&) { l.OnWifiInterfaceRemoval(); }},
      {"join check on another network",
       [](MainWindowLogic& l, ScriptedHost& h) {
         // Clearing the flags makes the completion report another network, which ends the joined
         // hotspot's session.
         for (auto& entry : h.scan) entry.second.flags = 0;
         l.OnWifiConnectComplete();
       }},
      {"reply error",
       [](MainWindowLogic& l, ScriptedHost&) {
         l.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_CONNECTREPLYERR, 0, l.m_sessionSerial);
       }},
      {"connect time-out", [](MainWindowLogic& l, ScriptedHost&) { l.OnTimer(TIMER_CONNECT_TIMEOUT); }},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    ScriptedHost h;
    MainWindowLogic l(&h);
    HotspotInfo a = Hotspot("PivraAP-A", 1, 1);
    h.scan[MacOf(a)] = a;
    l.Start();
    l.OnListButton(0);
    l.OnDiscoveryReply(Address(192, 168, 43, 1), Reply("P"));
    ASSERT_NE(nullptr, l.m_session);
    // The time-out ends an attempt that has not connected yet.
    if (std::string(end.name) != "connect time-out") {
      l.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_CONNECTED, 0, l.m_sessionSerial);
      ASSERT_TRUE(h.visible[IDC_LATENCY]);
    }
    l.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 1, 40);
    ASSERT_EQ("Network latency: 40 ms", h.latency_text);
    // A report with no serial, delivered while the close is running, must not bring the label
    // back.
    h.on_close = [&l] { l.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 1, 41); };
    end.run(l, h);
    ASSERT_EQ(1u, h.closes.size());
    EXPECT_FALSE(h.visible[IDC_LATENCY]);
    EXPECT_EQ("", h.latency_text);
    // A congestion report after the close must leave the label empty.
    l.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS, 2, 0);
    EXPECT_EQ("", h.latency_text) << "no session, no latency";
  }
}

// The window's end stops discovery and the broadcaster with joins that
// answer sent messages: a hotspot reply handled there must not start a
// session, nor may anything open a box.
TEST_F(MainLogicTest, NothingStartsOrAsksOnceShutdownBegins) {
  HotspotInfo a = Hotspot("PivraAP-A", 1, 1);
  host.scan[MacOf(a)] = a;
  logic.Start();
  AddLan(5, "Lab");
  logic.OnListButton(0);
  ASSERT_EQ(1, logic.m_hotspotJoined);
  logic.Shutdown();
  // Each call after Shutdown tries to start a session or open a box. None of them may do either.
  logic.OnDiscoveryReply(Address(192, 168, 43, 1), Reply("P"));
  logic.OnTimer(TIMER_CONNECT_TIMEOUT);
  for (auto& entry : host.scan) entry.second.flags = 0;
  logic.OnWifiConnectComplete();
  logic.OnListButton(1);
  logic.OnFluentMode();
  EXPECT_TRUE(logic.OnSessionEvent(LQC_MSG_EVENT_DISPLAY_CONNECTFAILED, 0, 0));
  EXPECT_TRUE(host.creates.empty());
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_TRUE(host.live.empty());
}

// A key that cannot be a WPA2 key would make Windows refuse the profile
// without a word: the error names the setting, never the value, and the
// join goes on with the default key.
TEST_F(MainLogicTest, HotspotKeySettingThatCannotBeAWpaKey) {
  // 64 characters, all hexadecimal: 32 zeros, 16 'a' and 16 'F'.
  const std::string hex64 = std::string(32, '0') + std::string(16, 'a') + std::string(16, 'F');
  struct Case {
    std::string setting;
    bool used;
  };
  // Accepted: 8 to 63 characters, or 64 hexadecimal ones. Rejected: 7 characters, 64 that are not
  // all hexadecimal, 65, and 200.
  const Case cases[] = {
      {"short12", false},
      {"eight888", true},
      {std::string(63, 'k'), true},
      {hex64, true},
      {std::string(63, 'k') + "g", false},  // 64 characters, not all hexadecimal
      {std::string(65, 'a'), false},
      {std::string(200, 'b'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.size());
    ScriptedHost h;
    MainWindowLogic l(&h);
    HotspotInfo a = Hotspot("PivraAP-A", 1);
    h.scan[MacOf(a)] = a;
    h.setting = c.setting;
    // Each case starts a new log, so the search for the rejection message and for the value sees
    // only this case.
    LogReset(LogLock());
    l.Start();
    l.OnListButton(0);
    ASSERT_EQ(1u, h.joins.size());
    EXPECT_EQ(c.used ? c.setting : std::string("53197426"), h.joins[0].key);
    std::string log = LogText();
    EXPECT_EQ(!c.used, log.find("HOTSPOT_KEY is no WPA2 key") != std::string::npos);
    // Neither the rejected nor the accepted value may appear anywhere in the log.
    EXPECT_EQ(std::string::npos, log.find(c.setting));
  }
}

// ---- Display modes ----

TEST_F(MainLogicTest, ModeCommandsAndTheCheckMarkFollowTheSession) {
  EXPECT_EQ(ID_TRAY_NORMAL, logic.CheckedModeItem());
  // With no session open, choosing fluent mode only shows the prompt and the check mark stays on
  // normal.
  logic.OnFluentMode();
  ASSERT_EQ(1u, host.boxes.size());
  EXPECT_EQ("Please switch the display mode after synchronization", host.boxes[0].first);
  EXPECT_EQ(IDS_PROMPT, host.boxes[0].second);
  EXPECT_EQ(ID_TRAY_NORMAL, logic.CheckedModeItem());

  ConnectLan(5);
  Event(LQC_MSG_EVENT_DISPLAY_CONNECTED);
  logic.OnFluentMode();
  EXPECT_EQ(ID_TRAY_FLUENT, logic.CheckedModeItem());
  ASSERT_EQ(1u, host.modes.size());
  EXPECT_EQ(DISPLAY_MODE_FLUENT, host.modes[0].second);
  logic.OnNormalMode();
  EXPECT_EQ(DISPLAY_MODE_NORMAL, host.modes[1].second);
  logic.OnFluentMode();
  Event(LQC_MSG_EVENT_DISPLAY_DISCONNECTED);
  // The disconnect resets the mode, so the check mark goes back to normal for the next session.
  EXPECT_EQ(ID_TRAY_NORMAL, logic.CheckedModeItem()) << "the next session starts in normal mode";
}

// ---- Portable helpers ----

TEST(MainLogicHelpers, NetworkStatusTextAndColour) {
  struct Case {
    uintptr_t wparam;
    intptr_t lparam;
    const char* text;
    uint32_t colour;
  } cases[] = {
      {1, 300, "Network latency: 300 ms", LATENCY_WHITE},
      {1, 301, "Network latency: 301 ms", LATENCY_RED},
      {1, -5, "Network latency: -5 ms", LATENCY_WHITE},
      {1, 0, "Network latency: 0 ms", LATENCY_WHITE},
      {2, 0, "Network congestion", LATENCY_RED},
      {0, 10, "", LATENCY_BLACK},
      {3, 10, "", LATENCY_BLACK},
  };
  for (const Case& c : cases) {
    std::string text;
    uint32_t colour = 1;
    NetworkStatusText(c.wparam, c.lparam, "Network latency: %d ms", "Network congestion", &text, &colour);
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.colour, colour);
  }
  std::string text;
  uint32_t colour;
  // Only %d is replaced; %s and %n are left as literal text.
  NetworkStatusText(1, 5, "%s %n %d", "", &text, &colour);
  EXPECT_EQ("%s %n 5", text) << "only %d is replaced";
}

TEST(MainLogicHelpers, RowsThatFitTheMaximumHeight) {
  // The limits fit 51-pixel rows: 306 / 51 = 6, so 6 of 7 rows fit. A height already at the
  // maximum, or only 6 pixels below it, fits none, and 0 rows asked gives 0.
  const int start = 430, max = start + 306;
  EXPECT_EQ(6, RowsThatFit(start, 7, max));
  EXPECT_EQ(0, RowsThatFit(start + 306, 1, max));
  EXPECT_EQ(1, RowsThatFit(start, 1, max));
  EXPECT_EQ(0, RowsThatFit(start + 300, 1, max));
  EXPECT_EQ(0, RowsThatFit(start, 0, max));
}

}  // namespace
