// Resource ids of both programs, grouped by kind. The numbers are part of
// the programs' interface (menu commands, dialog and string ids) and never
// change. Plain defines: the .rc files and portable code include this too.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// ---- Dialogs (IDD_) --------------------------------------------------------
#define IDD_MAIN_SETTINGS 101
#define IDD_MAIL_SETTINGS 102
#define IDD_MESSAGE_SETTINGS 104
// The webhook body's editor, opened from the main dialog.
#define IDD_WEBHOOK_BODY 110

// ---- Icons (IDI_), tray edition ----------------------------------------------
#define IDI_APP 103   // 32 x 32: window class icon and small icon
#define IDI_TRAY 104  // 16 x 16: the notification-area icon
// The notification-area icon for each state of the watch, 16 to 32 pixels.
#define IDI_TRAY_UP 106
#define IDI_TRAY_SILENT 107
#define IDI_TRAY_IDLE 108
#define IDI_TRAY_FAULT 109

// ---- Menus and menu commands (IDM_), tray edition --------------------------
#define IDM_TRAY_MENU 105
#define IDM_EXIT 40001
#define IDM_SETTINGS 40002
#define IDM_START 40005
#define IDM_STOP 40006

// ---- Controls (IDC_) of the tray window -------------------------------------
// A hidden static child that holds the icon's tooltip, its user data the
// look (0 up, 1 silent, 2 not watching, 3 cannot probe): another program
// (a test, an accessibility tool) reads the state there, since the shell's
// own tooltip cannot be read back.
#define IDC_TRAY_STATE 1900

// ---- Controls (IDC_) of the main settings dialog 101 -------------------------
#define IDC_MAIN_INTERVAL 1001
#define IDC_MAIN_HOSTS 1002
#define IDC_MAIN_TIMEOUT 1003
#define IDC_MAIN_RETRY 1004
#define IDC_MAIN_LOG_FILE 1005
#define IDC_MAIN_EXEC_FILE 1006
#define IDC_MAIN_START_HOUR 1010
#define IDC_MAIN_END_HOUR 1011
#define IDC_MAIN_START_MINUTE 1012
#define IDC_MAIN_END_MINUTE 1013
#define IDC_MAIN_THUMB_HOUR 1014
#define IDC_MAIN_THUMB_MINUTE 1015
#define IDC_MAIN_MAIL_SETUP 1101
#define IDC_MAIN_LOG_BROWSE 1102
#define IDC_MAIN_MESSAGE_SETUP 1103
#define IDC_MAIN_EXEC_BROWSE 1104
#define IDC_MAIN_SEND_MAIL 1201
#define IDC_MAIN_MSG_BOX 1202
#define IDC_MAIN_MSG_SRV 1203
#define IDC_MAIN_LOG 1204
#define IDC_MAIN_INTERVAL_SPIN 1301
#define IDC_MAIN_TIMEOUT_SPIN 1302
#define IDC_MAIN_RETRY_SPIN 1303
#define IDC_MAIN_HOUR_LABEL_0 1500  // the labels "0" to "24" are 1500, 1502, ... 1512
#define IDC_MAIN_HOUR_LABEL_4 1502
#define IDC_MAIN_HOUR_LABEL_8 1504
#define IDC_MAIN_HOUR_LABEL_12 1506
#define IDC_MAIN_HOUR_LABEL_16 1508
#define IDC_MAIN_HOUR_LABEL_20 1510
#define IDC_MAIN_HOUR_LABEL_24 1512
#define IDC_MAIN_SLIDER 2001
#define IDC_MAIN_ALL_TIMES 2006
#define IDC_MAIN_FORBIDDEN_TIMES 2007
#define IDC_MAIN_CHECK_TIMES 2008
#define IDC_MAIN_ERR_MSG 2009
#define IDC_MAIN_ERR_LOG 2010
#define IDC_MAIN_EXEC 2012
// The webhook group: its switch, the URL, the body's editor and the test.
#define IDC_MAIN_WEBHOOK 1205
#define IDC_MAIN_WEBHOOK_URL 1016
#define IDC_MAIN_WEBHOOK_BODY 1105
#define IDC_MAIN_WEBHOOK_TEST 1106

// ---- Controls (IDC_) of the mail settings dialog 102 -------------------------
#define IDC_MAIL_SMTP_SERVER 1001
#define IDC_MAIL_SMTP_PORT 1002
#define IDC_MAIL_USER 1003
#define IDC_MAIL_PASSWORD 1004
#define IDC_MAIL_POP_SERVER 1005
#define IDC_MAIL_POP_PORT 1006
#define IDC_MAIL_TO1 1051
#define IDC_MAIL_TITLE 1052
#define IDC_MAIL_BODY 1053
#define IDC_MAIL_FROM 1054
#define IDC_MAIL_TO2 1055
#define IDC_MAIL_TO3 1057
#define IDC_MAIL_TEST_SEND 1101
#define IDC_MAIL_SMTP_PORT_SPIN 1301
#define IDC_MAIL_POP_PORT_SPIN 1302
#define IDC_MAIL_TYPE 2000
#define IDC_MAIL_SYS_ERR_MAIL 2010
#define IDC_MAIL_START_MAIL 2011
#define IDC_MAIL_TIME_MAIL 2013
#define IDC_MAIL_SMTP_USER 1007
#define IDC_MAIL_SMTP_PASSWORD 1008
#define IDC_MAIL_SMTP_SECURITY 2002
#define IDC_MAIL_POP_SECURITY 2003
#define IDC_MAIL_SMTP_AUTH 2014
#define IDC_MAIL_RECOVER 2015
#define IDC_MAIL_RECOVER_TITLE 1058
#define IDC_MAIL_RECOVER_BODY 1059

// ---- Controls (IDC_) of the message settings dialog 104 ----------------------
#define IDC_MSG_HOST 1001
#define IDC_MSG_BODY 1002

// ---- Controls (IDC_) of the webhook body's editor 110 -----------------------
#define IDC_HOOK_BODY 1001

// ---- Strings (IDS_): tooltip texts -----------------------------------------
#define IDS_TIP_SMTP_SERVER 1001
#define IDS_TIP_SMTP_PORT 1002
#define IDS_TIP_MAIL_USER 1003
#define IDS_TIP_MAIL_PASSWORD 1004
#define IDS_TIP_POP_SERVER 1005
#define IDS_TIP_POP_PORT 1006
#define IDS_TIP_MAIL_TO1 1051
#define IDS_TIP_MAIL_TITLE 1052
#define IDS_TIP_MAIL_BODY 1053
#define IDS_TIP_MAIL_FROM 1054
#define IDS_TIP_MAIL_TO2 1055
#define IDS_TIP_MAIL_TO3 1057
#define IDS_TIP_TEST_SEND 1101
#define IDS_TIP_INTERVAL 1102
#define IDS_TIP_HOSTS 1103
#define IDS_TIP_TIMEOUT 1104
#define IDS_TIP_RETRY 1105
#define IDS_TIP_SEND_MAIL 1201
#define IDS_TIP_MSG_BOX 1202
#define IDS_TIP_MSG_SRV 1203
#define IDS_TIP_LOG 1204
#define IDS_TIP_WEBHOOK 1205
#define IDS_TIP_WEBHOOK_URL 1206
#define IDS_TIP_WEBHOOK_BODY 1207
#define IDS_TIP_WEBHOOK_TEST 1208
#define IDS_TIP_MAIL_TYPE 2000
#define IDS_TIP_SMTP_USER 1007
#define IDS_TIP_SMTP_PASSWORD 1008
#define IDS_TIP_SMTP_SECURITY 2002
#define IDS_TIP_POP_SECURITY 2003
#define IDS_TIP_SMTP_AUTH 2014
#define IDS_TIP_RECOVER 2015
#define IDS_TIP_RECOVER_TITLE 1058
#define IDS_TIP_RECOVER_BODY 1059
#define IDS_TIP_SYS_ERR_MAIL 2010  // service only
#define IDS_TIP_START_MAIL 2011    // service only
