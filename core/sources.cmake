list(APPEND KESTRELON_PORTABLE_SOURCES
  core/body_text.cpp
  core/check_window.cpp
  core/echo_request.cpp
  core/host_entry.cpp
  core/probe_outcome.cpp
  core/retry_schedule.cpp
  core/settings_table.cpp
  core/status.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  core/failure_notices.cpp
  core/metrics_file.cpp
  core/notice_mail.cpp
  core/monitor.cpp
  core/probe.cpp
  core/seams.cpp
  core/settings.cpp
  core/settings_save.cpp
  core/webhook_channel.cpp)
list(APPEND KESTRELON_PORTABLE_SOURCES
  core/templates.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  core/templates_clock.cpp)
