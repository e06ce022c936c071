# The connection list, the connection form, the overlay and the text inputs, painted into a
# recording scene and driven through their keys, clicks and accessibility actions.
remote_test(remote_views_list_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/view_fixture.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/list_view_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/form_view_test.cpp
  LIBS remote_app)
