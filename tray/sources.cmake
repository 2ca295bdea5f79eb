list(APPEND KESTRELON_PORTABLE_SOURCES
  tray/window_math.cpp)
list(APPEND KESTRELON_TRAY_SOURCES
  tray/window_base.cpp
  tray/tray_window.cpp)
set(KESTRELON_TRAY_MAIN tray/main.cpp)
