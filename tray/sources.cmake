set(KESTRELON_TRAY_MAIN tray/main.cpp)
