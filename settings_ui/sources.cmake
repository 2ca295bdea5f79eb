# The settings dialogs and the facilities they share.
list(APPEND KESTRELON_PORTABLE_SOURCES
  settings_ui/json_check.cpp
  settings_ui/mail_form.cpp
  settings_ui/main_form.cpp
  settings_ui/slider_scale.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  settings_ui/choosers.cpp
  settings_ui/dialog_util.cpp
  settings_ui/mail_dialog.cpp
  settings_ui/main_dialog.cpp
  settings_ui/message_dialog.cpp
  settings_ui/save_flow.cpp
  settings_ui/test_mail.cpp
  settings_ui/time_slider.cpp
  settings_ui/webhook_ui.cpp)
