# Session frames painted with the real Qt painter, and VNC update-to-frame latency.
if(TARGET vorn_ui_qt AND TARGET remote_app)
  remote_bench(remote_session_view_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_bench.cpp
      ${PROJECT_SOURCE_DIR}/apps/remote/tests/rfb/rfb_test_util.cpp
    LIBS remote_app vorn_ui_qt)
endif()
