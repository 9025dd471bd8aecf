include(GoogleTest)
find_package(GTest REQUIRED)

# A main() for suites that need a QApplication (widgets, dialogs, charts); it runs offscreen.
add_library(morva_qt_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/qt_test_main.cpp)
target_link_libraries(morva_qt_test_main PUBLIC Qt6::Widgets GTest::gtest)

# What every test runs with: headless, and any sanitizer report ends it with a failure. Tests
# added with add_test take the list as it is; the discovered GoogleTest cases split it, so they
# take the sanitizers' options from the defaults built into them (morva_sanitizer_options).
set(MORVA_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

add_library(morva_sanitizer_options OBJECT ${PROJECT_SOURCE_DIR}/tests/support/SanitizerOptions.cpp)
target_compile_definitions(morva_sanitizer_options PRIVATE
  MORVA_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/lsan.supp")
add_library(morva_sanitizer_options_without_leak_check OBJECT ${PROJECT_SOURCE_DIR}/tests/support/SanitizerOptions.cpp)
target_compile_definitions(morva_sanitizer_options_without_leak_check PRIVATE
  MORVA_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/lsan.supp" MORVA_LEAK_CHECK=0)

# The heap count of the scaling checks (scaling::HeapUseOf), for the suites that link it in: it
# hooks into the allocator of the whole program, so only those that count have it.
add_library(morva_heap_use OBJECT ${PROJECT_SOURCE_DIR}/tests/support/HeapUse.cpp)
target_link_libraries(morva_heap_use PUBLIC GTest::gtest)

# The environment the discovered cases of every suite run in. One variable: the discovered cases
# split a list into separate properties.
set(MORVA_SUITE_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# morva_test_program(<name> [WITHOUT_LEAK_CHECK] <sources...>)
# A program built as every suite is built: with the sanitizers' defaults (without the leak check at
# the end for WITHOUT_LEAK_CHECK, see morva_add_test), the tests' data and their helpers. Every
# suite, the programs its tests start, and the leak canary below are made by it, so that a change
# of the defaults the suites take reaches the canary too.
function(morva_test_program name)
  cmake_parse_arguments(ARG "WITHOUT_LEAK_CHECK" "" "" ${ARGN})
  if(ARG_WITHOUT_LEAK_CHECK)
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:morva_sanitizer_options_without_leak_check>)
  else()
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:morva_sanitizer_options>)
  endif()
  target_compile_definitions(${name} PRIVATE MORVA_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endfunction()

# morva_add_test(<name> [QT | OWN_MAIN] [WITHOUT_LEAK_CHECK] SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable whose cases CTest discovers when it runs them. QT gives it a
# QApplication; OWN_MAIN leaves main() to the suite's sources. Every test runs headless, and any
# sanitizer report ends it with a failure. WITHOUT_LEAK_CHECK leaves out the leak check at the end
# alone, for a suite whose windows run on a real X server: Qt's own threads there (the X event
# reader, the desktop bus connection) may still be ending as the process ends, and the check,
# which cannot follow their stacks into Qt, then takes what they hold for a leak by chance of
# timing. Every window such a suite opens must be opened, shown and closed by a suite with the
# check too, on the offscreen platform, so that no leak of the program's own is missed.
function(morva_add_test name)
  cmake_parse_arguments(ARG "QT;OWN_MAIN;WITHOUT_LEAK_CHECK" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_WITHOUT_LEAK_CHECK)
    morva_test_program(${name} WITHOUT_LEAK_CHECK ${ARG_SOURCES})
  else()
    morva_test_program(${name} ${ARG_SOURCES})
  endif()
  if(ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  elseif(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} morva_qt_test_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  # The time-outs end only a program that hangs: listing the cases starts the program under the
  # sanitizers, which a loaded machine may make slow, and no sound test comes near either bound.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 600
    PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "${MORVA_SUITE_TEST_ENVIRONMENT}")
endfunction()

# The leak check at the end runs in every suite built with the sanitizers' defaults: a program
# built the same way (morva_test_program) that leaves a block unfreed on purpose must be reported,
# run as the suites' cases run, or the check has been turned off where it should run (its exit
# status alone would not tell a report from a crash, nor from a program that never ran).
if(MORVA_SANITIZE)
  morva_test_program(leak_on_purpose ${PROJECT_SOURCE_DIR}/tests/support/LeakOnPurpose.cpp)
  target_link_libraries(leak_on_purpose PRIVATE Threads::Threads)
  # Through a shell: the check ends the program with an abort (abort_on_error), which CTest counts
  # as a failure whatever the program said; the report is what is judged.
  add_test(NAME LeakCheck.ABlockLeftOnPurposeIsReported
    COMMAND sh -c "\"$0\"; echo \"ended with status $?\"" $<TARGET_FILE:leak_on_purpose>)
  set_tests_properties(LeakCheck.ABlockLeftOnPurposeIsReported PROPERTIES
    ENVIRONMENT "${MORVA_SUITE_TEST_ENVIRONMENT}"
    PASS_REGULAR_EXPRESSION "LeakSanitizer: detected memory leaks.*Direct leak of 4242 byte")
endif()
