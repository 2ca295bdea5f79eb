list(APPEND KESTRELON_PORTABLE_SOURCES
  core/text_util.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  core/host_table.cpp
  core/seams.cpp
  core/settings.cpp)
list(APPEND KESTRELON_PORTABLE_SOURCES
  core/templates.cpp)
list(APPEND KESTRELON_WIN_SOURCES
  core/templates_clock.cpp)
