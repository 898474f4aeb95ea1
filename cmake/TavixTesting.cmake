# How the tests are registered: every test gets the sanitizer options of the build in its
# ENVIRONMENT, so that a bare `ctest` in a sanitized build checks what scripts/test checks.
# The servers and clients that a test starts inherit them.

set(_tavix_supp ${PROJECT_SOURCE_DIR}/tests/sanitizers)
set(TAVIX_TEST_ENVIRONMENT "")
if(TAVIX_SANITIZE MATCHES "address")
    list(APPEND TAVIX_TEST_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:strict_init_order=1"
        "LSAN_OPTIONS=suppressions=${_tavix_supp}/lsan.supp:print_suppressions=0")
endif()
if(TAVIX_SANITIZE MATCHES "undefined")
    list(APPEND TAVIX_TEST_ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:suppressions=${_tavix_supp}/ubsan.supp")
endif()
if(TAVIX_SANITIZE MATCHES "thread")
    # libIce is not instrumented: the frees and mutex teardowns it makes when its reference
    # counts (atomics TSan does not see) reach zero would otherwise all read as races.
    list(APPEND TAVIX_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${_tavix_supp}/tsan.supp:halt_on_error=1:\
second_deadlock_stack=1:history_size=4:ignore_noninstrumented_modules=1:print_suppressions=0")
endif()

# tavix_test_environment(<test>...): for tests registered with add_test.
function(tavix_test_environment)
    if(TAVIX_TEST_ENVIRONMENT)
        set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${TAVIX_TEST_ENVIRONMENT}")
    endif()
endfunction()

# tavix_discover_tests(<gtest executable> [gtest_discover_tests options...])
# gtest_discover_tests flattens a list given in PROPERTIES, so the environment is set by a
# file that ctest reads after the discovered tests' own.
function(tavix_discover_tests target)
    include(GoogleTest)
    gtest_discover_tests(${target} TEST_LIST ${target}_TESTS ${ARGN})
    if(TAVIX_TEST_ENVIRONMENT)
        set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
        file(WRITE ${_file} "if(${target}_TESTS)\n"
            "    set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${TAVIX_TEST_ENVIRONMENT}]==])\n"
            "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
    endif()
endfunction()

# tavix_add_command_test(<name> <timeout in s> COMMAND <command> [args...]): add_test with
# the build's environment. PARSE_ARGV keeps the semicolons inside an argument (sh -c "a; b").
function(tavix_add_command_test name timeout)
    cmake_parse_arguments(PARSE_ARGV 2 _test "" "" "COMMAND")
    add_test(NAME ${name} COMMAND ${_test_COMMAND})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
    tavix_test_environment(${name})
endfunction()

# tavix_driver_cases(<var> <driver> <args>...): the names of a Python driver's cases (checks.cases'
# --list), listed at configure time, for one test each; the driver is in the current source dir.
function(tavix_driver_cases var driver)
    execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${driver} ${ARGN} --list
        OUTPUT_VARIABLE _out RESULT_VARIABLE _status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _status EQUAL 0 OR _out STREQUAL "")
        message(FATAL_ERROR "${driver} --list failed (${_status}): ${_out}")
    endif()
    string(REPLACE "\n" ";" _out "${_out}")
    set(${var} ${_out} PARENT_SCOPE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${driver})
endfunction()

# tavix_find_python([REQUIRED]): Python3_EXECUTABLE, the interpreter of the Python drivers and of
# the scripts the tests run, which import Ice. Debian's Ice for Python (python3-zeroc-ice) is the
# system interpreter's module, while a version manager's python3 may come first on the PATH: the
# first python3 that can import Ice is taken, unless Python3_EXECUTABLE is given.
function(_tavix_python_imports_ice result candidate)
    execute_process(COMMAND "${candidate}" -c "import Ice" RESULT_VARIABLE _status OUTPUT_QUIET ERROR_QUIET
        TIMEOUT 60)
    if(NOT _status EQUAL 0)
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

macro(tavix_find_python)
    if(NOT Python3_EXECUTABLE)
        find_program(TAVIX_PYTHON_WITH_ICE NAMES python3 VALIDATOR _tavix_python_imports_ice
            DOC "The first python3 that imports Ice")
        if(TAVIX_PYTHON_WITH_ICE)
            set(Python3_EXECUTABLE ${TAVIX_PYTHON_WITH_ICE} CACHE FILEPATH "The Python 3 interpreter")
        endif()
    endif()
    find_package(Python3 ${ARGN} COMPONENTS Interpreter)
    if(Python3_Interpreter_FOUND AND NOT Python3_EXECUTABLE STREQUAL TAVIX_PYTHON_WITH_ICE)
        set(_tavix_python_ice TRUE)
        _tavix_python_imports_ice(_tavix_python_ice ${Python3_EXECUTABLE})
        if(NOT _tavix_python_ice)
            message(WARNING "Tavix: ${Python3_EXECUTABLE} cannot import Ice (Debian: python3-zeroc-ice, the "
                "system interpreter's module): the tests that use Ice for Python will fail")
        endif()
    endif()
endmacro()
