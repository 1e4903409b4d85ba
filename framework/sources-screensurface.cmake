# The screen surface: the raster a render pass draws on and the conversions
# that turn rasters and pixel buffers into images for painting.
target_sources(plivet_framework PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/screensurface.h
  ${CMAKE_CURRENT_LIST_DIR}/screensurface.cpp)
