# Test programs, fuzz targets and benchmarks.

include(GoogleTest)

if(WIN32)
    set(INSTALL_GTEST OFF)
    add_subdirectory(/usr/src/googletest googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(target gtest gtest_main gmock gmock_main)
        target_compile_options(${target} PRIVATE -w)
    endforeach()
    # A 32-bit program is slow to start under emulation, so all tests share one.
    add_executable(quorlet_tests)
    target_link_libraries(quorlet_tests PRIVATE GTest::gmock_main)
    add_test(NAME windows COMMAND quorlet_tests --gtest_brief=1)
    set_tests_properties(windows PROPERTIES TIMEOUT 3600)
else()
    find_package(GTest REQUIRED)
    find_package(benchmark REQUIRED)
endif()

# quorlet_add_tests(NAME [LINUX_ONLY] SOURCES ... [LINUX_SOURCES ...] [USES ...])
#
# Makes the target NAME_tests: a program on Linux, a part of quorlet_tests on Windows. A suite whose
# name contains "Threads" also runs under ThreadSanitizer.
function(quorlet_add_tests name)
    cmake_parse_arguments(PARSE_ARGV 1 tests "LINUX_ONLY" "" "SOURCES;LINUX_SOURCES;USES")
    set(target ${name}_tests)
    if(NOT WIN32)
        add_executable(${target} ${tests_SOURCES} ${tests_LINUX_SOURCES})
        target_link_libraries(${target} PRIVATE GTest::gmock_main)
        gtest_discover_tests(${target} TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
            NO_PRETTY_VALUES PROPERTIES TIMEOUT 600)
    elseif(tests_LINUX_ONLY)
        return()
    else()
        add_library(${target} OBJECT ${tests_SOURCES})
        target_link_libraries(quorlet_tests PRIVATE ${target})
    endif()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PUBLIC ${tests_USES} PRIVATE GTest::gmock)
endfunction()

# quorlet_add_fuzzer(NAME [USES ...])
#
# Makes NAME_fuzzer from NAME_fuzzer.cpp, and a test that replays corpus/NAME through it. Only the
# fuzz preset links libFuzzer; elsewhere the program just runs the files that it is given.
function(quorlet_add_fuzzer name)
    cmake_parse_arguments(PARSE_ARGV 1 fuzzer "" "" "USES")
    set(target ${name}_fuzzer)
    add_executable(${target} ${target}.cpp)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${fuzzer_USES} quorlet_fuzz_driver)
    add_test(NAME fuzz.${name} COMMAND ${target} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
endfunction()

# quorlet_add_benchmark(NAME [SOURCES ...] [USES ...])
#
# Makes NAME_bench from NAME_bench.cpp, which has its own main().
function(quorlet_add_benchmark name)
    cmake_parse_arguments(PARSE_ARGV 1 bench "" "" "SOURCES;USES")
    set(target ${name}_bench)
    add_executable(${target} ${target}.cpp ${bench_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${bench_USES} benchmark::benchmark)
endfunction()

# quorlet_add_interop_test(NAME [TOKEN option...] COMMAND program [argument...])
#
# Adds the test interop.NAME, which runs a script of the current folder or a target under the real
# pcscd. TOKEN takes the options of scripts/with-token. Neither the daemon nor the outside tools can
# load code built with a sanitizer, so such builds leave these tests out.
function(quorlet_add_interop_test name)
    cmake_parse_arguments(PARSE_ARGV 1 interop "" "" "TOKEN;COMMAND")
    if(WIN32 OR QUORLET_SANITIZERS)
        return()
    endif()
    list(POP_FRONT interop_COMMAND program)
    if(TARGET ${program})
        set(program $<TARGET_FILE:${program}>)
    elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${program})
        set(program ${CMAKE_CURRENT_SOURCE_DIR}/${program})
    endif()
    add_test(NAME interop.${name}
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-token --strict ${interop_TOKEN} ${program} ${interop_COMMAND})
    set_tests_properties(interop.${name} PROPERTIES ENVIRONMENT QUORLET_BUILD_DIR=${PROJECT_BINARY_DIR} TIMEOUT 600)
endfunction()
