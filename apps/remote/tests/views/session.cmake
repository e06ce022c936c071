# The session screen and the frame's routing, driven through the window's own hooks.
remote_test(remote_views_session_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_view_test.cpp
          ${PROJECT_SOURCE_DIR}/apps/remote/tests/rfb/rfb_test_util.cpp
  LIBS remote_app)

# The session preview states of the built program, rendered offscreen.
if(TARGET vorn_ui_qt AND NOT REMOTE_FUZZ)
  pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
  remote_test(remote_views_session_screenshot_tests LABEL ui TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_screenshot_test.cpp
    LIBS vorn_ui PkgConfig::PNG)
  target_compile_definitions(remote_views_session_screenshot_tests PRIVATE
    REMOTE_BINARY="$<TARGET_FILE:remote>")
  add_dependencies(remote_views_session_screenshot_tests remote)

  # Journeys through the real window under Xvfb with xdotool, against sshd, Xvnc and the
  # simulated device.
  remote_test(remote_views_session_journey_tests LABEL peer TIMEOUT 900
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_journey_test.cpp
            ${PROJECT_SOURCE_DIR}/apps/remote/tests/ssh/sshd_fixture.cpp
            ${PROJECT_SOURCE_DIR}/apps/remote/tests/rfb/xvnc_fixture.cpp
            ${PROJECT_SOURCE_DIR}/apps/remote/tests/rfb/rfb_test_util.cpp
    LIBS remote_rfb vorn_ui)
  target_compile_definitions(remote_views_session_journey_tests PRIVATE
    REMOTE_BINARY="$<TARGET_FILE:remote>"
    JOURNEY_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/journeys/session_journey.py")
  add_dependencies(remote_views_session_journey_tests remote)

  # Pictures on high-density screens, painted by the Qt painter offscreen.
  remote_test(remote_views_session_dpr_tests LABEL ui
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_dpr_test.cpp
    LIBS remote_app vorn_ui_qt)
endif()

# The session screen in a real SSH session (sshd on loopback; needs root).
remote_test(remote_views_session_peer_tests LABEL peer TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_peer_test.cpp
          ${PROJECT_SOURCE_DIR}/apps/remote/tests/ssh/sshd_fixture.cpp
  LIBS remote_app)
