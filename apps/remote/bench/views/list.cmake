# The list's frames with 10,000 saved machines, painted with the real Qt painter.
if(TARGET vorn_ui_qt AND TARGET remote_app)
  remote_bench(remote_list_view_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/list_bench.cpp
    LIBS remote_app vorn_ui_qt)
endif()
