# The reporter, the worker's report side, module discovery and the plug-in module.
target_sources(hxwwan_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hxwwan_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hxwwan_reporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin_bundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_discovery.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/plugin_bundle.cpp TARGET_DIRECTORY hxwwan_core
  PROPERTIES COMPILE_DEFINITIONS
  "HXWWAN_BUILD_PLUGIN_DIR=\"${HXWWAN_PLUGIN_DIR}\";HXWWAN_INSTALL_PLUGIN_DIR=\"${HXWWAN_INSTALL_PLUGIN_DIR}\"")

# hxwwan.bundle/hxwwan.so: the whole worker inside, only the C entry points and the
# exported functions visible.
add_library(hxwwan_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin_entry.cpp)
target_link_libraries(hxwwan_plugin PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,hxwwan_core>")
target_link_options(hxwwan_plugin PRIVATE
  "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/plugin_exports.map" "LINKER:--no-undefined")
set_target_properties(hxwwan_plugin PROPERTIES
  OUTPUT_NAME hxwwan PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${HXWWAN_PLUGIN_DIR}/hxwwan.bundle
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/plugin_exports.map)
add_dependencies(hxwwan_plugin hxwwan_resources)
install(TARGETS hxwwan_plugin LIBRARY DESTINATION ${HXWWAN_INSTALL_PLUGIN_DIR}/hxwwan.bundle COMPONENT hxinfo)
