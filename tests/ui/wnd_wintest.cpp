// The window layer under Wine: resource lookup by explicit language with the
// Chinese fall-back, modal dialogs with their own loop and pre-translate hook,
// control binding and the reflection of notifications to the control that
// caused them.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/wnd/dialog.h"
#include "ui/wnd/resources.h"
#include "ui/wnd/window.h"

namespace {

const UINT WM_TEST_END = WM_APP + 1;
const UINT WM_TEST_PAINT = WM_APP + 2;  // shows and paints the dialog and its controls now

class TestDialog : public wnd::Dialog {
 public:
  explicit TestDialog(UINT id) : wnd::Dialog(id, nullptr) {}
  std::function<void(TestDialog*)> on_init;
  std::function<bool(MSG*)> pre_translate;
  std::vector<UINT> commands_seen;  // WM_COMMAND ids that reached the dialog
  std::vector<UINT> ctlcolor_seen;  // WM_CTLCOLOR* that reached the dialog
  std::wstring caption;

 protected:
  BOOL OnInitDialog() override {
    wchar_t text[64] = {};
    GetWindowTextW(hwnd(), text, 64);
    caption = text;
    if (on_init) on_init(this);
    return TRUE;
  }
  bool PreTranslateMessage(MSG* msg) override {
    if (pre_translate && pre_translate(msg)) return true;
    return wnd::Dialog::PreTranslateMessage(msg);
  }
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_COMMAND) commands_seen.push_back(LOWORD(wparam));
    if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) ctlcolor_seen.push_back(msg);
    if (msg == WM_TEST_PAINT) {
      ShowWindow(hwnd(), SW_SHOW);
      RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      return 0;
    }
    if (msg == WM_TEST_END) {
      EndDialog(static_cast<INT_PTR>(wparam));
      return 0;
    }
    return wnd::Dialog::WndProc(msg, wparam, lparam);
  }
};

// A control that takes its own clicks and colours.
class OwnButton : public wnd::Window {
 public:
  int clicks = 0;
  int colours = 0;
  bool presubclassed = false;

 protected:
  void PreSubclass() override { presubclassed = true; }
  bool OnReflect(UINT msg, WPARAM wparam, LPARAM, LRESULT* result) override {
    if (msg == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
      ++clicks;
      *result = 0;
      return true;
    }
    if (msg == WM_CTLCOLORBTN || msg == WM_CTLCOLORSTATIC) {
      ++colours;
      *result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
      return true;
    }
    return false;
  }
};

// A control that looks at what it caused but leaves it to the parent.
class PassingLabel : public wnd::Window {
 public:
  int seen = 0;

 protected:
  bool OnReflect(UINT, WPARAM, LPARAM, LRESULT*) override {
    ++seen;
    return false;
  }
};

TEST(WndResources, StringsByExplicitLanguage) {
  struct Case {
    LANGID language;
    UINT id;
    const wchar_t* text;  // null: no such string
  } cases[] = {
      {wnd::kLangChinese, 1, L"甲"},
      {wnd::kLangChinese, 15, L"十五"},
      {wnd::kLangChinese, 16, L"十六"},
      {wnd::kLangEnglishUk, 1, L"one"},
      {wnd::kLangEnglishUk, 15, L"fifteen"},
      {wnd::kLangEnglishUk, 16, L"sixteen"},
      {wnd::kLangEnglishUk, 2, nullptr},
      {wnd::kLangChinese, 17, nullptr},
      {0x0409, 1, nullptr},  // US English is not among the program's tables
  };
  for (const Case& c : cases) {
    std::wstring text;
    bool found = wnd::ResStringIn(c.id, c.language, &text);
    EXPECT_EQ(found, c.text != nullptr) << c.language << " " << c.id;
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.language << " " << c.id;
    }
  }
  wnd::ResSetLanguage(wnd::kLangEnglishUk);
  EXPECT_EQ(wnd::ResString(16), L"sixteen");
  EXPECT_EQ(wnd::ResString(3), L"");
  wnd::ResSetLanguage(wnd::kLangChinese);
  EXPECT_EQ(wnd::ResString(16), L"十六");
}

TEST(WndResources, TemplatesFallBackToChinese) {
  wnd::ResSetLanguage(wnd::kLangEnglishUk);
  EXPECT_EQ(wnd::ResFindExact(RT_DIALOG, MAKEINTRESOURCEW(201), wnd::kLangEnglishUk), nullptr);
  EXPECT_NE(wnd::ResDialog(201), nullptr);
  EXPECT_EQ(wnd::ResDialog(299), nullptr);

  for (LANGID language : {wnd::kLangEnglishUk, wnd::kLangChinese}) {
    wnd::ResSetLanguage(language);
    for (UINT id : {200u, 201u}) {
      TestDialog dialog(id);
      dialog.on_init = [](TestDialog* d) { PostMessageW(d->hwnd(), WM_CLOSE, 0, 0); };
      EXPECT_EQ(dialog.DoModal(), IDCANCEL);  // the dialog manager makes IDCANCEL of WM_CLOSE
      const wchar_t* expected = id == 201                       ? L"只有中文"
                                : language == wnd::kLangChinese ? L"对话框"
                                                                : L"Dialog";
      EXPECT_EQ(dialog.caption, expected) << language << " " << id;
      EXPECT_EQ(dialog.hwnd(), nullptr);
    }
  }
  TestDialog missing(299);
  EXPECT_EQ(missing.DoModal(), -1);
}

TEST(WndDialog, ReflectionReachesTheControlThatCausedIt) {
  wnd::ResSetLanguage(wnd::kLangEnglishUk);
  TestDialog dialog(200);
  OwnButton button;
  PassingLabel label;
  dialog.on_init = [&](TestDialog* d) {
    ASSERT_TRUE(d->BindControl(1001, &button));
    ASSERT_TRUE(d->BindControl(1002, &label));
    EXPECT_FALSE(d->BindControl(1001, &label));  // one object a window
    EXPECT_FALSE(d->BindControl(1099, &label));  // no such control
    PostMessageW(d->hwnd(), WM_TEST_PAINT, 0, 0);
    PostMessageW(d->Item(1001), BM_CLICK, 0, 0);
    PostMessageW(d->Item(IDOK), BM_CLICK, 0, 0);
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(button.presubclassed);
  EXPECT_EQ(button.clicks, 1);
  EXPECT_GE(button.colours, 1);  // its WM_CTLCOLORBTN came to it
  EXPECT_GE(label.seen, 1);      // the label's colour request passed it ...
  // ... and then reached the dialog, which never saw the button's click.
  EXPECT_NE(std::find(dialog.ctlcolor_seen.begin(), dialog.ctlcolor_seen.end(), UINT(WM_CTLCOLORSTATIC)),
            dialog.ctlcolor_seen.end());
  EXPECT_EQ(std::find(dialog.commands_seen.begin(), dialog.commands_seen.end(), 1001u),
            dialog.commands_seen.end());
  EXPECT_NE(std::find(dialog.commands_seen.begin(), dialog.commands_seen.end(), UINT(IDOK)),
            dialog.commands_seen.end());
  // Bound controls are let go with their windows.
  EXPECT_EQ(button.hwnd(), nullptr);
  EXPECT_EQ(label.hwnd(), nullptr);
}

TEST(WndDialog, PreTranslateRunsBeforeTheDialogManager) {
  wnd::ResSetLanguage(wnd::kLangEnglishUk);
  struct Case {
    bool swallow_escape;
    INT_PTR result;
  } cases[] = {{false, IDCANCEL}, {true, 42}};
  for (const Case& c : cases) {
    TestDialog dialog(200);
    int escapes = 0;
    dialog.pre_translate = [&](MSG* msg) {
      if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
        ++escapes;
        return c.swallow_escape;
      }
      return false;
    };
    dialog.on_init = [](TestDialog* d) {
      HWND edit = d->Item(1003);
      PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
      PostMessageW(d->hwnd(), WM_TEST_END, 42, 0);
    };
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(escapes, 1);
  }
}

TEST(WndWindow, CreatedWindowIsLetGoWhenDestroyed) {
  struct Probe : wnd::Window {
    int finals = 0;
    void OnFinalDestroy() override { ++finals; }
  } probe;
  ASSERT_TRUE(probe.Create(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
  HWND hwnd = probe.hwnd();
  EXPECT_EQ(wnd::Window::FromHandle(hwnd), &probe);
  EXPECT_FALSE(probe.Attach(hwnd));
  DestroyWindow(hwnd);
  EXPECT_EQ(probe.hwnd(), nullptr);
  EXPECT_EQ(probe.finals, 1);
  EXPECT_EQ(wnd::Window::FromHandle(hwnd), nullptr);
}

}  // namespace
