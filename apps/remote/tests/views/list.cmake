# The connection list, the connection form, the overlay and the text inputs, painted into a
# recording scene and driven through their keys, clicks and accessibility actions.
remote_test(remote_views_list_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/view_fixture.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/list_view_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/form_view_test.cpp
  LIBS remote_app)

# The list, form and dialogs as pictures: the built program's preview states, and states without
# a preview rendered by the same window code in the test.
if(TARGET vorn_ui_qt AND NOT REMOTE_FUZZ)
  pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
  remote_test(remote_views_list_screenshot_tests LABEL ui TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/list_screenshot_test.cpp
    LIBS remote_app vorn_ui_qt PkgConfig::PNG)
  target_compile_definitions(remote_views_list_screenshot_tests PRIVATE
    REMOTE_BINARY="$<TARGET_FILE:remote>")
  add_dependencies(remote_views_list_screenshot_tests remote)
endif()

# The list and form read and driven from outside over AT-SPI (skipped without D-Bus, Xvfb or
# pyatspi).
if(TARGET vorn_ui_qt AND NOT REMOTE_FUZZ)
  add_test(NAME remote_views_list_atspi
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/list_atspi.sh $<TARGET_FILE:remote>)
  set_tests_properties(remote_views_list_atspi PROPERTIES LABELS ui TIMEOUT 180
    SKIP_RETURN_CODE 77)
endif()

# A first session with real keys and clicks under Xvfb (xdotool), read back over AT-SPI, across a
# restart on the same data directory (skipped without xdotool, D-Bus, Xvfb or pyatspi).
if(TARGET vorn_ui_qt AND NOT REMOTE_FUZZ)
  add_test(NAME remote_views_list_journey
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/list_journey.sh $<TARGET_FILE:remote>)
  set_tests_properties(remote_views_list_journey PROPERTIES LABELS ui TIMEOUT 300
    SKIP_RETURN_CODE 77)
endif()
