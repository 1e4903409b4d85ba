# Dialog data exchange and validation.
target_sources(plivet_framework PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dataexchange.h
  ${CMAKE_CURRENT_LIST_DIR}/dataexchange.cpp)
