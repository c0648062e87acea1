/*
 * Implements the key dialog. Each constructor falls back to the process-wide Wi-Fi client when
 * given none, and OnInitDialog looks up the key field and sets the prompt. On OK, DoDataExchange
 * copies the field into m_key, and OnOkButton converts that copy to the system code page and hands
 * it to ConnectWithKey. It then wipes both copies, empties the field and closes. WndProc paints
 * the dialog white, lets a click anywhere drag it, and makes the prompt transparent.
 */
#include "ui/ap_password_dlg.h"

#include "res/resource.h"
#include "ui/wnd/resources.h"

CAPInputPasswordDlg::CAPInputPasswordDlg(HWND parent) : CAPInputPasswordDlg(HotspotInfo{}, nullptr, parent) {}

CAPInputPasswordDlg::CAPInputPasswordDlg(const HotspotInfo& hotspot, HWND parent)
    : CAPInputPasswordDlg(hotspot, nullptr, parent) {}

CAPInputPasswordDlg::CAPInputPasswordDlg(const HotspotInfo& hotspot, CWlanClient* wlan, HWND parent)
    : wnd::Dialog(IDD_AP_PASSWORD, parent), m_apInfo(hotspot), m_wlan(wlan ? wlan : GetWlanClient()) {}

CAPInputPasswordDlg::~CAPInputPasswordDlg() {
  WipeKey();
}

BOOL CAPInputPasswordDlg::OnInitDialog() {
  m_keyEdit = Item(IDC_AP_KEY);
  SetDlgItemTextW(hwnd(), IDC_AP_PROMPT, wnd::ResString(IDS_INPUT_PASSWORD).c_str());
  return TRUE;
}

void CAPInputPasswordDlg::DoDataExchange() {
  // The old copy is scrubbed before the buffer is reassigned; length + 1 leaves room for the
  // terminator, so a 10-character key gets 11 elements.
  WipeKey();
  const int length = GetWindowTextLengthW(m_keyEdit);
  m_key.assign(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(m_keyEdit, m_key.data(), length + 1);
}

void CAPInputPasswordDlg::OnOkButton() {
  DoDataExchange();
  // An empty field gives 0, so nothing is joined, but the dialog still closes.
  const int length = static_cast<int>(wcslen(m_key.data()));
  if (length > 0) {
    // The client takes the key in the system's code page.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, m_key.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      // The extra byte keeps the buffer terminated; the count passed on excludes it.
      std::vector<char> key(static_cast<size_t>(bytes) + 1, '\0');
      WideCharToMultiByte(CP_ACP, 0, m_key.data(), length, key.data(), bytes, nullptr, nullptr);
      m_wlan->ConnectWithKey(m_apInfo, key.data(), bytes);
      WlanWipe(key.data(), key.size());
    }
  }
  SetWindowTextW(m_keyEdit, L"");
  WipeKey();
  wnd::Dialog::OnOK();
}

void CAPInputPasswordDlg::WipeKey() {
  // WlanWipe is given the size in bytes, not characters.
  if (!m_key.empty()) WlanWipe(m_key.data(), m_key.size() * sizeof(wchar_t));
  m_key.clear();
}

LRESULT CAPInputPasswordDlg::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd(), &paint);
      RECT client;
      GetClientRect(hwnd(), &client);
      HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
      FillRect(dc, &client, white);
      DeleteObject(white);
      EndPaint(hwnd(), &paint);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // The dialog is dragged by any point of its client area.
      SendMessageW(hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, lparam);
      // SendMessageW returns only once the move ends, and the repaint then restores the white
      // background.
      InvalidateRect(hwnd(), nullptr, TRUE);
      UpdateWindow(hwnd());
      break;
    case WM_CTLCOLORSTATIC:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == IDC_AP_PROMPT) {
        // The prompt is drawn on the dialog's white.
        SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
      }
      break;
  }
  return wnd::Dialog::WndProc(msg, wparam, lparam);
}
