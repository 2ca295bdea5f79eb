# Resources: dialog templates and tooltip texts of both programs (each .rc
# file chooses its variant by KESTRELON_TRAY), and the tray edition's icons
# and menu.
set(KESTRELON_RC_SOURCES
  resources/main_dialog.rc
  resources/mail_dialog.rc
  resources/message_dialog.rc
  resources/tooltips.rc
  resources/manifest.rc)
set(KESTRELON_TRAY_RC_SOURCES
  resources/tray.rc)
# windres reports no header dependencies to the build, so they are listed.
set(KESTRELON_RC_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/resource.h
  ${CMAKE_CURRENT_LIST_DIR}/kestrelon.ico
  ${CMAKE_CURRENT_LIST_DIR}/kestrelon_tray.ico
  ${CMAKE_CURRENT_LIST_DIR}/tray_up.ico
  ${CMAKE_CURRENT_LIST_DIR}/tray_silent.ico
  ${CMAKE_CURRENT_LIST_DIR}/tray_idle.ico
  ${CMAKE_CURRENT_LIST_DIR}/tray_fault.ico
  ${CMAKE_CURRENT_LIST_DIR}/kestrelon.manifest)
# The message table of the Application event log texts (service only),
# compiled by windmc into a resource script and its binary table.
set(KESTRELON_SERVICE_MC_SOURCE ${CMAKE_CURRENT_LIST_DIR}/messages.mc)
