# The session screen and the frame's routing, driven through the window's own hooks.
remote_test(remote_views_session_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_view_test.cpp
          ${PROJECT_SOURCE_DIR}/apps/remote/tests/rfb/rfb_test_util.cpp
  LIBS remote_app)
