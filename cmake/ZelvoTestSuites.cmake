# Read by CTest, once for each test program (zelvo_test_suites writes the
# file that sets the variables below and includes this one). It lists the
# program's tests when the program (or this file) is newer than the last
# list, and adds one CTest test per suite, which runs the suite's tests in
# one process: a test program's start and the leak check at its exit cost
# a quarter of a second under the checkers, more than most tests take.
#
#   zelvo_name     the program's target name
#   zelvo_program  the program
#   zelvo_dir      the folder the tests run in
#   zelvo_list     the file this writes the suites' tests to
#   zelvo_timeout  the bound of one test, in seconds
#
# A suite's bound is the sum of its tests' bounds, at most
# ZELVO_SUITE_TIMEOUT_CAP seconds (and never below one test's bound); it
# is also the suite's cost, so that a first run with no times measured
# starts the suites of the slow programs (the window roads) first. A
# program that cannot list its tests gives one failing test that runs the
# listing again, so the failure and its output show in the run.

set(ZELVO_SUITE_TIMEOUT_CAP 1200)

if(NOT EXISTS "${zelvo_program}")
    add_test("${zelvo_name}_NOT_BUILT" "${zelvo_name}_NOT_BUILT")
    return()
endif()

if(NOT EXISTS "${zelvo_list}" OR "${zelvo_program}" IS_NEWER_THAN "${zelvo_list}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${zelvo_list}")
    execute_process(COMMAND "${zelvo_program}" --gtest_list_tests
        WORKING_DIRECTORY "${zelvo_dir}"
        TIMEOUT 60
        OUTPUT_VARIABLE listing
        ERROR_VARIABLE listing_errors
        RESULT_VARIABLE listing_result)
    if(NOT listing_result EQUAL 0)
        file(REMOVE "${zelvo_list}")
        add_test("${zelvo_name}_CANNOT_LIST" "${zelvo_program}" --gtest_list_tests)
        set_tests_properties("${zelvo_name}_CANNOT_LIST" PROPERTIES
            WORKING_DIRECTORY "${zelvo_dir}" TIMEOUT 60 FAIL_REGULAR_EXPRESSION ".")
        return()
    endif()

    # A suite's line is its name and a dot (a typed or parameterised suite's
    # may go on with a comment); each of its tests follows, indented. Names
    # are identifiers and slashes: anything that would split the list is
    # in a comment and goes. CTest reads every program's file in one scope,
    # and two programs may have suites of one name: the counts are the
    # program's own.
    string(REGEX REPLACE "[;\\[\\]\\\\]" "_" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suites "")
    set(suite "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
            set(suite "${CMAKE_MATCH_1}")
            if(suite MATCHES "^DISABLED_")
                set(suite "")
            elseif(NOT DEFINED count_${zelvo_name}_${suite})
                list(APPEND suites "${suite}")
                set(count_${zelvo_name}_${suite} 0)
            endif()
        elseif(suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( .*)?$")
            if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
                math(EXPR count_${zelvo_name}_${suite} "${count_${zelvo_name}_${suite}} + 1")
            endif()
        elseif(NOT line MATCHES "^  ")
            set(suite "")
        endif()
    endforeach()

    set(script "# Written by ZelvoTestSuites.cmake from the program's list of tests.\n")
    foreach(suite IN LISTS suites)
        set(count ${count_${zelvo_name}_${suite}})
        if(count EQUAL 0)
            continue()
        endif()
        math(EXPR bound "${zelvo_timeout} * ${count}")
        if(bound GREATER ZELVO_SUITE_TIMEOUT_CAP)
            set(bound ${ZELVO_SUITE_TIMEOUT_CAP})
        endif()
        if(bound LESS zelvo_timeout)
            set(bound ${zelvo_timeout})
        endif()
        string(APPEND script
            "add_test([==[${suite}]==] [==[${zelvo_program}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${suite}]==] PROPERTIES\n"
            "    WORKING_DIRECTORY [==[${zelvo_dir}]==] TIMEOUT ${bound} COST ${bound})\n")
    endforeach()
    file(WRITE "${zelvo_list}" "${script}")
endif()

include("${zelvo_list}")
