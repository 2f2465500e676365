# The name escaping and argument decoding of veska-cli are tested as functions
# too, so the test compiles the command line's common code itself.
target_sources(tst_clinames PRIVATE ${PROJECT_SOURCE_DIR}/src/cli/common.cpp)
