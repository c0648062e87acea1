// The Wi-Fi key dialog, CAPInputPasswordDlg (template 155): asks for the
// security key of one projector hotspot and joins it with that key through
// the Wi-Fi client (CWlanClient::ConnectWithKey, net/wlan.h), which writes
// the hotspot's profile with the key and connects. Nothing in the program
// opens it: the connect flow joins hotspots with their stored default key.
//
// The key is never logged; the dialog's copies of it are wiped once the
// join has been asked for, and the field is emptied.
//
// Windows only; user-interface thread.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "net/wlan.h"
#include "ui/wnd/dialog.h"

class CAPInputPasswordDlg : public wnd::Dialog {
 public:
  explicit CAPInputPasswordDlg(HWND parent);
  CAPInputPasswordDlg(const HotspotInfo& hotspot, HWND parent);
  // The same over a Wi-Fi client of the caller's (the process-wide one otherwise).
  CAPInputPasswordDlg(const HotspotInfo& hotspot, CWlanClient* wlan, HWND parent);
  ~CAPInputPasswordDlg() override;

  void SetApInfo(const HotspotInfo& hotspot) { m_apInfo = hotspot; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override { OnOkButton(); }
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
  // Reads the key field into m_key.
  void DoDataExchange();
  void OnOkButton();

 private:
  void WipeKey();

  HotspotInfo m_apInfo = {};
  CWlanClient* m_wlan;
  HWND m_keyEdit = nullptr;
  std::vector<wchar_t> m_key;  // the field's text, terminated; wiped after use
};
#endif
