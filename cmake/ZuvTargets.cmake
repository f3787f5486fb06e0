# Helpers that keep each layer's build description free of per-file lists:
# a new unit, test, benchmark or fuzz target is picked up by its file name.

# zuv_layer_library(<target> <dir> [EXCLUDE <file>...])
# A static library of every .cpp/.c file in <dir>.
function(zuv_layer_library target dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT sources)
    # A layer whose first unit has not landed yet still links.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${sources} "// no units yet\n")
  endif()
  add_library(${target} STATIC ${sources})
endfunction()

# Labels of a test file come from a line "// labels: unit sim" near its top
# (unit when there is none): unit, sim (needs qmxsim), e2e (runs zuv in the
# sandbox), slow.
function(zuv_test_labels file out)
  file(STRINGS ${file} lines REGEX "^// labels:" LIMIT_COUNT 1)
  if(lines)
    string(REGEX REPLACE "^// labels:[ ]*" "" labels "${lines}")
    string(REPLACE " " ";" labels "${labels}")
  else()
    set(labels unit)
  endif()
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

# Seconds each case of a test file is expected to take, for the order ctest
# starts tests in: the costliest first, so that a long test does not start last
# and make the run's tail (a build with an earlier run's timings uses those
# instead). Lines "// cost: SECONDS [REGEX]" near the top of the file set it,
# for the cases whose full name (as ctest lists it) matches REGEX or, without
# one, for every case; a later line wins. Without such a line, a case costs what
# its labels suggest: a run of zuv in the sandbox some 10 s, a simulator test 2 s.
function(zuv_test_costs file labels out)
  if("e2e" IN_LIST labels)
    set(costs "10")
  elseif("sim" IN_LIST labels OR "slow" IN_LIST labels)
    set(costs "2")
  else()
    set(costs "")
  endif()
  file(STRINGS ${file} lines REGEX "^// cost:")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^// cost:[ ]*([0-9]+(\\.[0-9]+)?)[ ]*(.*)$")
      message(FATAL_ERROR "${file}: \"${line}\" is not \"// cost: SECONDS [REGEX]\"")
    endif()
    list(APPEND costs "${CMAKE_MATCH_1} ${CMAKE_MATCH_3}")
  endforeach()
  set(${out} "${costs}" PARENT_SCOPE)
endfunction()

# Programs a test runs from the build tree rather than links: the simulator
# (sim and e2e tests, and any test naming it), the update manager's stand-in
# (tests with the fake Drav directory) and, for tests that run the sandbox,
# the agent with both and the sandbox's way into its private root. Building
# the test alone builds them too.
function(zuv_test_programs file labels out)
  file(READ ${file} text)
  set(programs "")
  if("sim" IN_LIST labels OR "e2e" IN_LIST labels OR text MATCHES "qmxsim")
    list(APPEND programs qmxsim)
  endif()
  if(text MATCHES "fakedrav\\.h|/sim/drav")
    list(APPEND programs drav)
  endif()
  if("e2e" IN_LIST labels OR text MATCHES "zuv-sandbox")
    list(APPEND programs zuv qmxsim drav privateroot)
  endif()
  set(present "")
  foreach(program IN LISTS programs)
    if(TARGET ${program})
      list(APPEND present ${program})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES present)
  set(${out} ${present} PARENT_SCOPE)
endfunction()

# zuv_add_layer_tests(<layer> <library> <main-library>)
# One executable per <layer>/tests/*_test.cpp.
function(zuv_add_layer_tests layer library mainlib)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/tests/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/tests/support/*.cpp)
  # The layer's test helpers are compiled once, not once per test executable.
  set(support "")
  if(helpers)
    set(support ${layer}_testhelpers)
    add_library(${support} STATIC ${helpers})
    target_include_directories(${support} PUBLIC ${CMAKE_SOURCE_DIR}/${layer}/tests)
    target_link_libraries(${support} PUBLIC ${library} ${mainlib} GTest::gtest GTest::gmock)
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    set(target ${layer}_${stem})
    add_executable(${target} ${test})
    # The code under test comes optimised from its libraries; a test file's
    # own code, with both sanitizers still on, compiles some three times faster
    # unoptimised, and test files are most of the build.
    target_compile_options(${target} PRIVATE -O0)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/${layer}/tests)
    target_link_libraries(${target} PRIVATE ${support} ${library} ${mainlib} GTest::gtest GTest::gmock)
    zuv_test_labels(${test} labels)
    zuv_test_programs(${test} "${labels}" programs)
    if(programs)
      add_dependencies(${target} ${programs})
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_LIST ${target}_TESTS
      PROPERTIES TIMEOUT 300)
    zuv_test_costs(${test} "${labels}" costs)
    set(costlines "")
    foreach(cost IN LISTS costs)
      string(REGEX MATCH "^([^ ]+) ?(.*)$" matched "${cost}")
      set(seconds "${CMAKE_MATCH_1}")
      set(regex "${CMAKE_MATCH_2}")
      if(regex STREQUAL "")
        set(regex ".")
      endif()
      # A case expected to take long gets a limit in proportion to its cost, so
      # that a loaded machine does not end it at the common limit; a hang
      # still ends.
      string(REGEX REPLACE "\\..*$" "" whole "${seconds}")
      math(EXPR limit "${whole} * 3")
      if(limit LESS 300)
        set(limit 300)
      endif()
      set(timeout " TIMEOUT ${limit}")
      string(APPEND costlines
        "  if(t MATCHES [==[${regex}]==])\n"
        "    set_tests_properties(\"\${t}\" PROPERTIES COST ${seconds}${timeout})\n"
        "  endif()\n")
    endforeach()
    # Discovery flattens list-valued properties, so a second label would become
    # a property name; the labels are set by a file that ctest reads after the
    # discovered tests, and so are the costs.
    set(labelfile ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${labelfile}
      "foreach(t IN LISTS ${target}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
      "${costlines}"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelfile})
  endforeach()
endfunction()
