list(APPEND KESTRELON_PORTABLE_SOURCES
  notify/log_line.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  notify/event_log.cpp)
list(APPEND KESTRELON_PORTABLE_SOURCES
  notify/iso2022jp.cpp
  notify/mail_dialogue.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  notify/mail_client.cpp)
