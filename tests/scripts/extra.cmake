# The scripts a new user runs first, run as they run them.
add_test(NAME scripts/run_headless
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-headless.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
# A real scan of the system directories: tens of thousands of files.
set_tests_properties(scripts/run_headless PROPERTIES TIMEOUT 1800)
