// Every resource id of the program: templates, pictures, controls and the
// string table. Shared by the resource script and the code, so plain macros.
#pragma once

// Dialog templates
#define IDD_ABOUTBOX 100             // About box, both languages
#define IDD_LUMARCCLIENT_DIALOG 102  // the main window, Chinese only
#define IDD_AP_PASSWORD 155          // the Wi-Fi key dialog, Chinese only

// Icons
#define IDR_MAINFRAME 128  // the program and its window
#define IDI_TRAY 136       // the notification-area icon and the About box

// Bitmaps
#define IDB_ROW_HOTSPOT 152    // device-list row image 0, 34 x 50 on magenta
#define IDB_ROW_LAN 153        // device-list row image 1
#define IDB_STATUS_CONNECTED 165
#define IDB_STATUS_IDLE 167

// "PNG" resources: the title-bar image buttons
#define IDP_LOGO 150
#define IDP_ABOUT 175
#define IDP_CLOSE 176
#define IDP_HELP 177
#define IDP_MINIMIZE 178

// "GIF" resources: the animations
#define IDG_SEARCHING 172  // 23 frames, 100 ms each
#define IDG_CONNECTING 179  // 12 frames, 200 ms each

// Controls
#define IDC_DEVICE_LIST 1008
#define IDC_LIST_TITLE 1011
#define IDC_BTN_CLOSE 1012
#define IDC_BTN_MINIMIZE 1014
#define IDC_WINDOW_TITLE 1015
#define IDC_BTN_HELP 1016
#define IDC_BTN_LOGO 1018
#define IDC_BTN_ABOUT 1020  // the main window; the About box uses 1020 for its version label
#define IDC_ABOUT_VERSION 1020
#define IDC_AP_KEY 1021
#define IDC_AP_PROMPT 1022
#define IDC_ABOUT_EXTRA 1023
#define IDC_STATUS_PICTURE 1024
#define IDC_SEARCHING_GIF 1025
#define IDC_SEARCHING_TEXT 1026
#define IDC_CONNECTING_GIF 1027
#define IDC_LATENCY 1028

// Tray-menu commands
#define ID_TRAY_SHOW 100
#define ID_TRAY_FLUENT 101
#define ID_TRAY_NORMAL 102
#define ID_TRAY_HELP 103
#define ID_TRAY_ABOUT 104

// String table (both languages hold every one)
#define IDS_CONNECT 102
#define IDS_DISCONNECT 103
#define IDS_SHOW_MAIN_WINDOW 106
#define IDS_EXIT 107
#define IDS_DISCOVERY_FAILED 108
#define IDS_ERROR 109
#define IDS_BROADCAST_FAILED 110
#define IDS_CONNECTION_TIMEOUT 115
#define IDS_CONNECTION_FAILED 116
#define IDS_INIT_PROJECTION_FAILED 117
#define IDS_INIT_CODEC_FAILED 118
#define IDS_ALLOC_INPUT_FAILED 120
#define IDS_ALLOC_OUTPUT_FAILED 121
#define IDS_NETWORK_TIMEOUT 123
#define IDS_TITLE 124
#define IDS_HOTSPOT_FAILED 125
#define IDS_CONNECTION_GRABBED 126
#define IDS_REPLY_ERROR 127
#define IDS_PROMPT 128
#define IDS_NO_PROJECTOR 129
#define IDS_SWITCH_AFTER_SYNC 133
#define IDS_INPUT_PASSWORD 134
#define IDS_NORMAL_MODE 135
#define IDS_FLUENT_MODE 136
#define IDS_HELP 137
#define IDS_ABOUT 138
#define IDS_HELP_TEXT 139
#define IDS_CANCEL 140
#define IDS_ABOUT_BUILD 141
#define IDS_CLIENT_VERSION 142
#define IDS_INVALID_MAGIC 143
#define IDS_VERSION_MISMATCH 144
#define IDS_SEARCHING 146
#define IDS_DEVICE_LIST 147
#define IDS_TIP_HELP 148
#define IDS_TIP_ABOUT 149
#define IDS_TIP_MINIMIZE 150
#define IDS_TIP_CLOSE 151
#define IDS_SCREEN_LOCK 152
#define IDS_LATENCY 153
#define IDS_CONGESTION 154

// The version resource's numbers and texts
#define ORV_VERSION_NUMBERS 2, 2, 1, 0
#define ORV_VERSION_TEXT "2.2.1.gd7c41e09"
