# The README's pictures of the window, made on demand (not a test):
#   xvfb-run -a BUILD/tests/veska-screenshots docs
if(TARGET veska_gui)
    add_executable(veska-screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots.cpp)
    target_link_libraries(veska-screenshots PRIVATE veska_gui veska_core veska_testsupport Qt6::Test)
    target_compile_definitions(veska-screenshots PRIVATE VESKA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
