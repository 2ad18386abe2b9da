# PelmoraTest.app: the same program with the end-to-end tests' remote control compiled in
# (app/TestHook.cpp). It shares the real bundle's resources; only tests and benchmarks start it.
set(PLM_TEST_BUNDLE_DIR ${CMAKE_BINARY_DIR}/PelmoraTest.app)
set(PLM_TEST_MACOS_DIR ${PLM_TEST_BUNDLE_DIR}/Contents/MacOS)
set(PLM_TEST_APP_EXE ${PLM_TEST_MACOS_DIR}/pelmora)
file(MAKE_DIRECTORY ${PLM_TEST_MACOS_DIR})
file(CREATE_LINK ${PLM_RESOURCES_DIR} ${PLM_TEST_BUNDLE_DIR}/Contents/Resources SYMBOLIC)
file(CREATE_LINK ${PLM_BUNDLE_DIR}/Contents/Info.plist ${PLM_TEST_BUNDLE_DIR}/Contents/Info.plist SYMBOLIC)
file(CREATE_LINK ${PLM_MACOS_DIR}/${PLM_WEBVIEW_SONAME} ${PLM_TEST_MACOS_DIR}/${PLM_WEBVIEW_SONAME} SYMBOLIC)

add_executable(pelmora_testhook app/main.cpp app/TestHook.cpp)
plm_link_system(pelmora_testhook linux)
set_target_properties(pelmora_testhook PROPERTIES
  OUTPUT_NAME pelmora
  RUNTIME_OUTPUT_DIRECTORY ${PLM_TEST_MACOS_DIR}
  BUILD_RPATH "$ORIGIN")
add_dependencies(pelmora_testhook bundle_resources)
