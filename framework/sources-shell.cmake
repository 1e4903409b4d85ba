# The single-document layer, command routing, recent files, the classic
# menu look and the status bar.
target_sources(plivet_framework PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commandids.h
  ${CMAKE_CURRENT_LIST_DIR}/commandrouter.h
  ${CMAKE_CURRENT_LIST_DIR}/commandrouter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classicmenustyle.h
  ${CMAKE_CURRENT_LIST_DIR}/classicmenustyle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classicstatusbar.h
  ${CMAKE_CURRENT_LIST_DIR}/classicstatusbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platformdialogs.h
  ${CMAKE_CURRENT_LIST_DIR}/platformdialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recentfilelist.h
  ${CMAKE_CURRENT_LIST_DIR}/recentfilelist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/singledoctemplate.h
  ${CMAKE_CURRENT_LIST_DIR}/singledoctemplate.cpp)
