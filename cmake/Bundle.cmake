# Info.plist and the page resources of Pelmora.app.
configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.plist.in ${PLM_BUNDLE_DIR}/Contents/Info.plist @ONLY)

file(GLOB_RECURSE PLM_PAGE_FILES CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/ui/* ${CMAKE_SOURCE_DIR}/mac-ui/* ${CMAKE_SOURCE_DIR}/vendor/* ${CMAKE_SOURCE_DIR}/fonts/*)
set(PLM_PAGE_OUTPUTS "")
foreach(rel IN LISTS PLM_PAGE_FILES)
  add_custom_command(OUTPUT ${PLM_RESOURCES_DIR}/${rel}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/${rel} ${PLM_RESOURCES_DIR}/${rel}
    DEPENDS ${CMAKE_SOURCE_DIR}/${rel})
  list(APPEND PLM_PAGE_OUTPUTS ${PLM_RESOURCES_DIR}/${rel})
endforeach()
# The sortable-list script comes from npm.
set(PLM_SORTABLE ${CMAKE_SOURCE_DIR}/node_modules/sortablejs/Sortable.min.js)
add_custom_command(OUTPUT ${PLM_RESOURCES_DIR}/vendor/Sortable.min.js
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PLM_SORTABLE} ${PLM_RESOURCES_DIR}/vendor/Sortable.min.js
  DEPENDS ${PLM_SORTABLE})
list(APPEND PLM_PAGE_OUTPUTS ${PLM_RESOURCES_DIR}/vendor/Sortable.min.js)
# Page loading inlines vendor scripts by their path relative to the ui folder.
add_custom_command(OUTPUT ${PLM_RESOURCES_DIR}/ui/vendor/Sortable.min.js
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PLM_SORTABLE} ${PLM_RESOURCES_DIR}/ui/vendor/Sortable.min.js
  DEPENDS ${PLM_SORTABLE})
list(APPEND PLM_PAGE_OUTPUTS ${PLM_RESOURCES_DIR}/ui/vendor/Sortable.min.js)
add_custom_target(bundle_resources ALL DEPENDS ${PLM_PAGE_OUTPUTS})
add_dependencies(pelmora bundle_resources)
