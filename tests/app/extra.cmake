# The README's pictures of the window, made on demand (not a test):
#   xvfb-run -a BUILD/tests/veska-screenshots docs
if(TARGET veska_gui)
    add_executable(veska-screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots.cpp)
    target_link_libraries(veska-screenshots PRIVATE veska_gui veska_core veska_testsupport Qt6::Test)
    target_compile_definitions(veska-screenshots PRIVATE VESKA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# The window through the accessibility bus, as a screen reader meets it: under
# a virtual X server and a private session bus, with Debian's python3-pyatspi.
find_program(VESKA_DBUS_RUN_SESSION dbus-run-session)
find_program(VESKA_XVFB_RUN xvfb-run)
if(TARGET veska AND VESKA_DBUS_RUN_SESSION AND VESKA_XVFB_RUN AND EXISTS /usr/bin/python3)
    add_test(NAME app/a11y_tree
             COMMAND ${VESKA_DBUS_RUN_SESSION} -- ${VESKA_XVFB_RUN} -a /usr/bin/python3
                     ${CMAKE_CURRENT_LIST_DIR}/a11y_tree.py $<TARGET_FILE:veska> $<TARGET_FILE:veska-cli>)
    set_tests_properties(app/a11y_tree PROPERTIES TIMEOUT 300)
endif()
