# Project-wide compile settings and helpers for libraries and test programs.

if(ZELVO_SANITIZE)
    add_compile_options(-fsanitize=${ZELVO_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ZELVO_SANITIZE})
    if(ZELVO_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

# Clang links the address and behaviour checkers' runtime into each program
# unless told otherwise; GCC links the shared one. A program's leak check at
# exit looks up the first frame of every leak it finds, suppressed or not
# (the system libraries' caches are), and that frame is the runtime's
# malloc: in a program that holds the runtime, the symbolizer reads the
# whole program's symbols for it, up to a second of CPU for the largest,
# at the exit of every test process and of every program the window tests
# start. With the shared runtime it reads the runtime's library alone, and
# the program's next frame, in the system library, matches its suppression
# by the library's name. The programs find the runtime where the compiler
# keeps it (the libFuzzer targets hold theirs, zelvo_fuzz_target).
# ZELVO_SHARED_SANITIZER_RUNTIME=OFF links it into each program.
option(ZELVO_SHARED_SANITIZER_RUNTIME "Clang's programs link the checkers' shared runtime" ON)
if(ZELVO_SANITIZE AND NOT ZELVO_SANITIZE MATCHES "thread" AND ZELVO_SHARED_SANITIZER_RUNTIME
        AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    if(NOT ZELVO_SANITIZE MATCHES "address")
        set(runtime_name libclang_rt.ubsan_standalone-${CMAKE_SYSTEM_PROCESSOR}.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_name}
        OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${runtime}" AND EXISTS "${runtime}")
        get_filename_component(runtime_dir "${runtime}" DIRECTORY)
        add_link_options(-shared-libsan "LINKER:-rpath,${runtime_dir}")
    endif()
endif()

# The address checker looks for a use of a function's locals after it has
# returned only when ASAN_OPTIONS says detect_stack_use_after_return=1 (off
# by default, and scripts/test leaves it off), yet by default every function
# with locals is compiled with the code that would move them to a heap of
# their own then: at -O0 that is a few percent of a checked file's compile
# time and of the checked programs' run, for nothing. ZELVO_ASAN_USE_AFTER_RETURN=ON
# compiles it in, for runs that turn the check on.
option(ZELVO_ASAN_USE_AFTER_RETURN "Compile the address checker's use-after-return support in" OFF)
if(ZELVO_SANITIZE MATCHES "address" AND NOT ZELVO_ASAN_USE_AFTER_RETURN)
    foreach(lang C CXX)
        add_compile_options(
            "$<$<COMPILE_LANG_AND_ID:${lang},Clang>:-fsanitize-address-use-after-return=never>"
            "$<$<COMPILE_LANG_AND_ID:${lang},GNU>:--param=asan-use-after-return=0>")
    endforeach()
endif()

# The tests' own code: the test programs' files, their shared helpers and
# precompiled headers. In a build with the behaviour checker it is built
# with the address checker alone: what the behaviour checker looks for is
# the libraries' business, and its checks add half again to the cost of a
# test file (the assertion macros' code), and the test files are most of a
# cold build. In a debug build it is not optimised at all (-O0 in place of
# the libraries' -Og): with the address checker alone the tests' long
# functions compile faster unoptimised, while the libraries' files, with
# both checkers, compile slower so and keep -Og. A library's file that a
# test program compiles in itself keeps every checker. What this gives up:
# an inline function or template of a library that a test file also
# instantiates is linked from the test file's copy, so in the test
# programs it runs without the behaviour checks (the programs the window
# tests start are built from the libraries alone). ZELVO_TEST_UNDEFINED=ON
# builds the tests' code with every checker.
option(ZELVO_TEST_UNDEFINED "The tests' own code is built with the behaviour checker too" OFF)
function(zelvo_test_code target)
    if(ZELVO_SANITIZE MATCHES "undefined" AND NOT ZELVO_TEST_UNDEFINED)
        target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    endif()
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# The libraries' own files: the behaviour checker's checks of every pointer
# a file uses (null, alignment, the object's size, pointer arithmetic that
# wraps) are two fifths of the cost of a library's file, and most of what
# they look for the address checker finds as well (a null pointer read, an
# access past an object). They are kept where they find what the address
# checker does not: in the libraries marked BYTES (zelvo_library), which
# read outside input or compute on bytes, where a buffer read as a wider
# type is misaligned or an offset wraps. Elsewhere the behaviour checker
# keeps its other checks (arithmetic, shifts, bounds of arrays, enums and
# bools, dynamic types, unreachable code, missing returns).
# ZELVO_LIBRARY_UNDEFINED=ON checks every library with all of them.
option(ZELVO_LIBRARY_UNDEFINED "Every library is built with the behaviour checker's pointer checks" OFF)
set(ZELVO_POINTER_CHECKS null,alignment,object-size,pointer-overflow)
function(zelvo_library_checks target bytes)
    if(ZELVO_SANITIZE MATCHES "undefined" AND NOT bytes AND NOT ZELVO_LIBRARY_UNDEFINED)
        target_compile_options(${target} PRIVATE -fno-sanitize=${ZELVO_POINTER_CHECKS})
    endif()
endfunction()

# GCC collects the garbage of its heap each time the heap has grown by a
# third past 128 MB (its defaults on a machine of this size): a batch of
# files, which builds a heap of a gigabyte, spent a tenth (the libraries'
# batches) to a quarter (the test programs', whose time goes to the front
# end) of its time collecting. Collected only past 512 MB, and then each
# time the heap has grown fourfold, a batch takes a third more memory at its
# peak (1.4 GB for the largest) and none of that time. The output is the
# same.
set(ZELVO_GCC_HEAP_KB 524288 CACHE STRING "GCC's heap (kB) before it first collects its garbage")
foreach(lang C CXX)
    add_compile_options(
        "$<$<COMPILE_LANG_AND_ID:${lang},GNU>:--param=ggc-min-heapsize=${ZELVO_GCC_HEAP_KB}>"
        "$<$<COMPILE_LANG_AND_ID:${lang},GNU>:--param=ggc-min-expand=400>")
endforeach()

# Keep debug builds light: the CI machine may have two cores. GCC's -Og
# costs a fifth more than -O0 and runs the checked code faster; clang's -Og
# is its -O1, which with the checkers costs three times its -O0, and the
# suite runs as fast unoptimised (its time goes to waiting on sockets,
# child programs and windows), so clang's debug build is not optimised.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options($<IF:$<CXX_COMPILER_ID:Clang>,-O0,-Og> -g1)
elseif(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    add_compile_options(-g1)
endif()

set(ZELVO_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wno-unused-parameter -Wno-missing-field-initializers)

# Programs link with lld where it is installed (scripts/packages/base.list
# names it): it links a test program in a fraction of the default linker's
# time. ZELVO_LINKER=default keeps the default.
set(ZELVO_LINKER "lld" CACHE STRING "The linker of the programs (lld or default)")
if(ZELVO_LINKER STREQUAL "lld")
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=lld" ZELVO_HAVE_LLD)
    if(ZELVO_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# Where the bundle lives in the build tree; programs find it there unless
# a folder named "resources" stands beside them.
set(ZELVO_BUILD_RESOURCES "${CMAKE_BINARY_DIR}/resources")

# zelvo_soname(<var> <prefix>)
# The soname of the shared library that the pkg-config module found as
# <prefix> (pkg_check_modules) links, for a library the program opens at
# first use (platform/os/SharedLibrary.h) instead of linking: it then opens
# the very library whose headers it was built against.
function(zelvo_soname var prefix)
    list(GET ${prefix}_LINK_LIBRARIES 0 file)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump
        RESULT_VARIABLE failed ERROR_QUIET)
    string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
    if(failed OR NOT found)
        message(FATAL_ERROR "no soname in ${file} (${prefix})")
    endif()
    set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# zelvo_unity(<target> <batch> [<alone>...])
# Compiles the target's files in batches of <batch>, so the headers and
# templates they share are compiled once a batch; the files named in
# <alone> (their own helpers have another file's names, or a program
# compiles them in itself and must not meet them in a library's batch) are
# compiled on their own.
function(zelvo_unity target batch)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    if(ARGN)
        set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()

# zelvo_reentrant(<target> <var>)
# Sets <var> when the target compiles with _REENTRANT defined: by its own
# options or definitions (-pthread defines it), or by those a library it
# links hands on (SDL's and cairo's pkg-config flags bring it).
function(zelvo_reentrant target var)
    set(found OFF)
    set(seen)
    set(pending ${target})
    while(pending AND NOT found)
        list(POP_FRONT pending item)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(NOT TARGET ${item} OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        get_target_property(aliased ${item} ALIASED_TARGET)
        if(aliased)
            list(APPEND pending ${aliased})
            continue()
        endif()
        set(properties INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_DEFINITIONS INTERFACE_LINK_LIBRARIES)
        if(item STREQUAL target)
            list(APPEND properties COMPILE_OPTIONS COMPILE_DEFINITIONS LINK_LIBRARIES)
        endif()
        foreach(property IN LISTS properties)
            get_target_property(values ${item} ${property})
            if(NOT values)
                continue()
            endif()
            if(property MATCHES "LINK_LIBRARIES$")
                list(APPEND pending ${values})
            elseif("-pthread" IN_LIST values OR "-D_REENTRANT" IN_LIST values
                    OR "_REENTRANT" IN_LIST values)
                set(found ON)
            endif()
        endforeach()
    endwhile()
    set(${var} ${found} PARENT_SCOPE)
endfunction()

# The flags a shared precompiled header is built with: the programs' warning
# flags, and -pthread for the one named "..._reentrant". Every target that
# zelvo_reentrant finds compiles with -pthread too (zelvo_reentrant_flags):
# GCC takes a precompiled header only where the macros match (-pthread
# defines _REENTRANT), clang only where the thread model matches as well,
# so one flag on both sides serves both compilers.
function(zelvo_headers_flags name)
    # Clang writes the times of the headers into a precompiled header and
    # refuses it when they differ, as they do when the compiler cache hands
    # it to another clone.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
    if(ZELVO_WARNINGS)
        target_compile_options(${name} PRIVATE ${ZELVO_WARNING_FLAGS})
    endif()
    if(name MATCHES "_reentrant$")
        target_compile_options(${name} PRIVATE -pthread)
    endif()
endfunction()

# zelvo_reentrant_flags(<target> <var>)
# Sets <var> to the shared precompiled header's name suffix for <target>
# ("_reentrant" or ""), and has a reentrant target compile with -pthread.
function(zelvo_reentrant_flags target var)
    zelvo_reentrant(${target} reentrant)
    if(reentrant)
        target_compile_options(${target} PRIVATE -pthread)
        set(${var} "_reentrant" PARENT_SCOPE)
    else()
        set(${var} "" PARENT_SCOPE)
    endif()
endfunction()

# The standard library's most used parts, read by nearly every file of
# the libraries, compiled once for all of them: the libraries share the
# precompiled header of zelvo_library_headers, a library built with the
# same flags as they are (a library whose options or dependencies define
# _REENTRANT shares zelvo_library_headers_reentrant, as the test programs
# do). ZELVO_LIBRARY_PCH=OFF reads them from their sources in each file,
# which also shows a file that leans on them without including them.
set(ZELVO_STD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint>
    <cstdio> <cstring> <deque> <functional> <map> <memory> <mutex> <optional> <set>
    <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
option(ZELVO_LIBRARY_PCH "Libraries share one precompiled header" ON)
# zelvo_headers_library(<name> <whose>): the empty library that compiles
# the standard headers once for the files of <whose>, with the build's flags.
function(zelvo_headers_library name whose)
    set(source ${CMAKE_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT
        "// Compiles the ${whose} shared precompiled header; it defines nothing.\n")
    add_library(${name} STATIC ${source})
    zelvo_headers_flags(${name})
endfunction()

function(zelvo_library_headers name)
    if(TARGET ${name})
        return()
    endif()
    zelvo_headers_library(${name} "libraries'")
    target_precompile_headers(${name} PRIVATE ${ZELVO_STD_HEADERS})
endfunction()

# Called once the folder that made the library is read, so the options
# and dependencies added after zelvo_library count.
function(zelvo_library_share_headers name)
    zelvo_reentrant_flags(${name} suffix)
    set(headers zelvo_library_headers${suffix})
    zelvo_library_headers(${headers})
    target_precompile_headers(${name} REUSE_FROM ${headers})
endfunction()

option(ZELVO_LIBRARY_UNITY "Libraries marked UNITY compile their files in batches" ON)
set(ZELVO_LIBRARY_UNITY_BATCH 16 CACHE STRING "Files of a library compiled as one")

# zelvo_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [BYTES] [UNITY [ALONE ...]])
# One library per folder; the repository root is the include root. BYTES
# marks a library that reads outside input or computes on bytes: it keeps
# the behaviour checker's pointer checks (zelvo_library_checks). UNITY
# compiles its files in batches of ZELVO_LIBRARY_UNITY_BATCH (zelvo_unity),
# the files named after ALONE on their own. GCC takes a batch's files for
# headers of the batch's file, and would warn of each class of theirs that
# holds a type of their anonymous namespace (a pimpl's Impl most often) as
# it does of a header's (-Wsubobject-linkage).
function(zelvo_library name)
    cmake_parse_arguments(ZL "UNITY;BYTES" "" "SOURCES;DEPS;PRIVATE_DEPS;ALONE" ${ARGN})
    add_library(${name} STATIC ${ZL_SOURCES})
    zelvo_library_checks(${name} "${ZL_BYTES}")
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ZL_DEPS} PRIVATE ${ZL_PRIVATE_DEPS})
    if(ZELVO_WARNINGS)
        target_compile_options(${name} PRIVATE ${ZELVO_WARNING_FLAGS})
    endif()
    if(ZELVO_LIBRARY_PCH)
        cmake_language(EVAL CODE "cmake_language(DEFER CALL zelvo_library_share_headers [[${name}]])")
    endif()
    if(ZL_UNITY AND ZELVO_LIBRARY_UNITY)
        zelvo_unity(${name} ${ZELVO_LIBRARY_UNITY_BATCH} ${ZL_ALONE})
        target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
endfunction()

# The headers every test file reads (the test framework and the standard
# library's most used parts), compiled once for all test programs: the
# programs share the precompiled header of zelvo_test_headers, a program
# built with the same flags as they are. ZELVO_TEST_PCH=OFF reads them
# from their sources in each file.
#
# A program that compiles with _REENTRANT (SDL's compile flags bring it,
# -pthread defines it) shares a second one, zelvo_test_headers_reentrant,
# and compiles with -pthread as that one does (zelvo_reentrant_flags): the
# compiler takes a precompiled header only when the macros its headers
# test are defined as they were when it was made (the C library's
# features.h tests _REENTRANT); GCC otherwise reads the headers from their
# sources without a word, clang refuses.
option(ZELVO_TEST_PCH "Test programs share one precompiled header" ON)
function(zelvo_test_headers name)
    if(NOT ZELVO_TEST_PCH OR TARGET ${name})
        return()
    endif()
    add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/support/TestHeaders.cpp)
    target_link_libraries(${name} PRIVATE GTest::gtest)
    zelvo_headers_flags(${name})
    zelvo_test_code(${name})
    target_precompile_headers(${name} PRIVATE
        <gtest/gtest.h>
        <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
        <map> <memory> <mutex> <optional> <set> <string> <thread> <vector>)
endfunction()

# zelvo_library_files_checked(<source>...)
# The sources outside tests/ that a test program compiles in itself are
# the libraries' code: they keep the behaviour checker (zelvo_test_code).
function(zelvo_library_files_checked)
    if(NOT ZELVO_SANITIZE MATCHES "undefined" OR ZELVO_TEST_UNDEFINED)
        return()
    endif()
    set(tests_dir "${PROJECT_SOURCE_DIR}/tests")
    foreach(source IN LISTS ARGN)
        get_filename_component(path ${source} ABSOLUTE)
        cmake_path(IS_PREFIX tests_dir "${path}" NORMALIZE in_tests)
        if(NOT in_tests)
            set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=undefined)
        endif()
    endforeach()
endfunction()

# CTest runs each suite of a program in one process (zelvo_test_suites);
# ZELVO_TEST_EACH=ON runs each test in a process of its own.
option(ZELVO_TEST_EACH "CTest runs each test in a process of its own" OFF)

option(ZELVO_TEST_UNITY "Test programs marked UNITY compile their files in batches" ON)
set(ZELVO_TEST_UNITY_BATCH 12 CACHE STRING "Files of a test program compiled as one")

# zelvo_test(<name> SOURCES ... DEPS ... [TIMEOUT seconds] [UNITY [ALONE ...]])
# One GoogleTest program per library, each test registered with CTest.
# UNITY compiles the program's files in batches of ZELVO_TEST_UNITY_BATCH
# (zelvo_unity), the files named after ALONE on their own.
function(zelvo_test name)
    cmake_parse_arguments(ZT "UNITY" "TIMEOUT" "SOURCES;DEPS;ALONE" ${ARGN})
    if(NOT ZT_TIMEOUT)
        set(ZT_TIMEOUT 60)
    endif()
    # The thread checker runs the same work two to three times slower than
    # the address checker; the watchdog bounds grow with it.
    if(ZELVO_SANITIZE MATCHES "thread")
        math(EXPR ZT_TIMEOUT "${ZT_TIMEOUT} * 3")
    endif()
    # Every test program carries the sanitizer suppressions for the system
    # libraries' own caches and threads, compiled once for all of them.
    if(NOT TARGET zelvo_test_suppressions)
        add_library(zelvo_test_suppressions OBJECT
            ${PROJECT_SOURCE_DIR}/tests/support/SanitizerSuppressions.cpp)
        zelvo_test_code(zelvo_test_suppressions)
    endif()
    add_executable(${name} ${ZT_SOURCES} $<TARGET_OBJECTS:zelvo_test_suppressions>)
    zelvo_test_code(${name})
    zelvo_library_files_checked(${ZT_SOURCES})
    target_link_libraries(${name} PRIVATE ${ZT_DEPS} zelvo_test_support GTest::gmock GTest::gtest GTest::gtest_main)
    if(ZELVO_WARNINGS)
        target_compile_options(${name} PRIVATE ${ZELVO_WARNING_FLAGS})
    endif()
    if(ZELVO_TEST_PCH)
        zelvo_reentrant_flags(${name} suffix)
        set(headers zelvo_test_headers${suffix})
        zelvo_test_headers(${headers})
        target_precompile_headers(${name} REUSE_FROM ${headers})
    endif()
    if(ZT_UNITY AND ZELVO_TEST_UNITY)
        zelvo_unity(${name} ${ZELVO_TEST_UNITY_BATCH} ${ZT_ALONE})
    endif()
    if(ZELVO_TEST_EACH)
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT ${ZT_TIMEOUT}
            DISCOVERY_MODE PRE_TEST)
    else()
        zelvo_test_suites(${name} ${ZT_TIMEOUT})
    endif()
endfunction()

# zelvo_test_suites(<program> <timeout>)
# Registers one CTest test per suite of the program, found when CTest runs
# (cmake/ZelvoTestSuites.cmake): the suite's tests run in one process,
# bounded by <timeout> seconds for each of its tests.
function(zelvo_test_suites name timeout)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(zelvo_name [==[${name}]==])
set(zelvo_program [==[$<TARGET_FILE:${name}>]==])
set(zelvo_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(zelvo_list [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(zelvo_timeout ${timeout})
include([==[${PROJECT_SOURCE_DIR}/cmake/ZelvoTestSuites.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# The libFuzzer targets are built by a fuzz build (ZELVO_FUZZ, scripts/fuzz)
# and by every other build that clang compiles, but under the thread
# checker, which libFuzzer does not run with: there they link the build's
# own libraries, as they are, with libFuzzer's main, which keeps them
# building at the cost of their links alone.
set(ZELVO_FUZZ_TARGETS OFF)
if(ZELVO_FUZZ OR (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT ZELVO_SANITIZE MATCHES "thread"))
    set(ZELVO_FUZZ_TARGETS ON)
endif()
set(ZELVO_FUZZ_TEST_RUNS 100 CACHE STRING "Inputs CTest's run of a libFuzzer target tries")

# The standard library's most used parts, compiled once for the files of
# the libFuzzer targets outside a fuzz build: they are the tests' own code
# built with libFuzzer's coverage, which clang takes a precompiled header
# only with, so they share neither the libraries' header nor the test
# programs'. A file whose target's libraries bring _REENTRANT (zelvo_reentrant
# of each) shares zelvo_fuzz_headers_reentrant and compiles with -pthread,
# as the test programs do. ZELVO_TEST_PCH=OFF reads them from their sources.
function(zelvo_fuzz_headers name)
    if(TARGET ${name})
        return()
    endif()
    zelvo_headers_library(${name} "libFuzzer targets'")
    zelvo_test_code(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_precompile_headers(${name} PRIVATE ${ZELVO_STD_HEADERS})
endfunction()

# zelvo_fuzz_share_headers(<object> <library>...)
function(zelvo_fuzz_share_headers object)
    if(NOT ZELVO_TEST_PCH)
        return()
    endif()
    set(suffix "")
    foreach(library IN LISTS ARGN)
        if(TARGET ${library})
            zelvo_reentrant(${library} reentrant)
            if(reentrant)
                set(suffix "_reentrant")
            endif()
        endif()
    endforeach()
    if(suffix)
        target_compile_options(${object} PRIVATE -pthread)
    endif()
    zelvo_fuzz_headers(zelvo_fuzz_headers${suffix})
    target_precompile_headers(${object} REUSE_FROM zelvo_fuzz_headers${suffix})
endfunction()

# A libFuzzer target, built where ZELVO_FUZZ_TARGETS is on and the compiler
# is clang: in a fuzz build the library it fuzzes is built with coverage;
# the target links libFuzzer's main and, after DEPS, what the library
# leaves to the program (the media kit the SDK's functions, which its fuzz
# targets take from the tests' fake of the SDK). CORPUS names the target's
# corpus folders, beside its CMakeLists.txt: "<name less _fuzzer>_corpus"
# where that folder is there, else "corpus". Each target's program and
# corpora are listed in <build>/fuzz-targets/<name>.txt, which scripts/fuzz
# reads.
#
#   zelvo_fuzz_target(xml_document_fuzzer LIBRARY zelvo_loomkit_xml
#       SOURCES XMLFuzzer.cpp XMLFuzzTarget.cpp)
function(zelvo_fuzz_target name)
    cmake_parse_arguments(ZF "" "LIBRARY" "SOURCES;DEPS;CORPUS" ${ARGN})
    if(NOT ZF_CORPUS)
        string(REGEX REPLACE "_fuzzer$" "_corpus" ZF_CORPUS ${name})
        if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${ZF_CORPUS})
            set(ZF_CORPUS corpus)
        endif()
    endif()
    set(corpora)
    set(corpus_list)
    foreach(corpus IN LISTS ZF_CORPUS)
        get_filename_component(corpus ${corpus} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        if(NOT IS_DIRECTORY ${corpus})
            message(FATAL_ERROR "${name}: no corpus folder ${corpus}")
        endif()
        string(APPEND corpora "${corpus}\n")
        list(APPEND corpus_list ${corpus})
    endforeach()
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(WARNING "ZELVO_FUZZ needs clang; ${name} is not built")
        return()
    endif()
    if(ZELVO_FUZZ)
        # The library's files are built with coverage, which clang will not
        # mix with a precompiled header built without it.
        target_compile_options(${ZF_LIBRARY} PRIVATE -fsanitize=fuzzer-no-link)
        set_target_properties(${ZF_LIBRARY} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
        add_executable(${name} ${ZF_SOURCES})
    else()
        # Each source is compiled once for every target that names it (the
        # entry points a folder's targets share), as the tests' own code,
        # with what the first target that names it links (its definitions and
        # include folders), whatever that target links later.
        set(objects)
        foreach(source IN LISTS ZF_SOURCES)
            get_filename_component(path ${source} ABSOLUTE)
            file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
            string(MAKE_C_IDENTIFIER "zelvo_fuzz_${relative}" object)
            if(NOT TARGET ${object})
                add_library(${object} OBJECT ${path})
                target_link_libraries(${object} PRIVATE $<TARGET_PROPERTY:${name},LINK_LIBRARIES>)
                target_compile_options(${object} PRIVATE -fsanitize=fuzzer)
                zelvo_test_code(${object})
                zelvo_fuzz_share_headers(${object} ${ZF_LIBRARY} ${ZF_DEPS})
            endif()
            list(APPEND objects $<TARGET_OBJECTS:${object}>)
        endforeach()
        add_executable(${name} ${objects})
    endif()
    target_link_libraries(${name} PRIVATE ${ZF_LIBRARY} ${ZF_DEPS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    # libFuzzer's link names the C++ library before the checkers' shared
    # runtime, which must come first: the targets hold the runtime.
    target_link_options(${name} PRIVATE -fsanitize=fuzzer -static-libsan)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt
        CONTENT "$<TARGET_FILE:${name}>\n${corpora}")
    # Outside a fuzz build CTest runs the target over its corpora and inputs
    # made from them, a hundred runs in all (cmake/ZelvoFuzzRun.cmake).
    if(NOT ZELVO_FUZZ AND ZELVO_TESTS)
        string(REPLACE ";" "|" corpus_arg "${corpus_list}")
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND}
            -D program=$<TARGET_FILE:${name}>
            -D found=${CMAKE_CURRENT_BINARY_DIR}/${name}-found
            -D runs=${ZELVO_FUZZ_TEST_RUNS}
            -D "corpora=${corpus_arg}"
            -P ${PROJECT_SOURCE_DIR}/cmake/ZelvoFuzzRun.cmake)
        set_tests_properties(${name} PROPERTIES TIMEOUT 120)
    endif()
endfunction()
