list(APPEND KESTRELON_PORTABLE_SOURCES
  service/box_route.cpp
  service/switches.cpp)
list(APPEND KESTRELON_SERVICE_SOURCES
  service/command_line.cpp
  service/service_runtime.cpp
  service/session_box.cpp
  service/status_query.cpp)
set(KESTRELON_SERVICE_MAIN service/main.cpp)
