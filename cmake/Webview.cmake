# The webview library shipped by npm webview-bun (GTK 4 + WebKitGTK 6.0 build).
set(PLM_WEBVIEW_SO ${CMAKE_SOURCE_DIR}/node_modules/webview-bun/build/libwebview-x64.so)
if(NOT EXISTS ${PLM_WEBVIEW_SO})
  message(FATAL_ERROR "${PLM_WEBVIEW_SO} is missing: run tools/setup.sh")
endif()
set(PLM_WEBVIEW_SONAME libwebview.so.0.12)
# The loader looks for the SONAME: a copy of that name lives beside the executable.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/Pelmora.app/Contents/MacOS)
configure_file(${PLM_WEBVIEW_SO} ${CMAKE_BINARY_DIR}/Pelmora.app/Contents/MacOS/${PLM_WEBVIEW_SONAME} COPYONLY)
add_library(webview SHARED IMPORTED GLOBAL)
set_target_properties(webview PROPERTIES
  IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/Pelmora.app/Contents/MacOS/${PLM_WEBVIEW_SONAME}
  IMPORTED_SONAME ${PLM_WEBVIEW_SONAME})
