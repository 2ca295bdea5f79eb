list(APPEND KESTRELON_PORTABLE_SOURCES
  notify/log_line.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  notify/event_log.cpp
  notify/service_mail.cpp)
