list(APPEND KESTRELON_PORTABLE_SOURCES
  notify/text_util.cpp
  notify/log_line.cpp
  notify/iso2022jp.cpp
  notify/mail_dialogue.cpp
  notify/mail_message.cpp
  notify/mail_auth.cpp
  notify/webhook_body.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  notify/event_log.cpp
  notify/mail_client.cpp
  notify/messenger.cpp
  notify/name_lookup.cpp
  notify/tls_channel.cpp
  notify/webhook_client.cpp
  notify/windows_event_log.cpp)
