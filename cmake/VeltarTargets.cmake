# One library per source folder: the folder's *.cpp files are taken as they are,
# so adding a component never means editing a CMakeLists.txt. A folder without
# sources yet still gives a target, so later subsystems can already name it.
function(veltar_library name dir)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  foreach(x ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources "${dir}/${x}")
  endforeach()
  if(sources)
    if(ARG_SHARED)
      add_library(${name} SHARED ${sources})
    else()
      add_library(${name} STATIC ${sources})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/veltar/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/veltar/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One test program per test folder; each test case is its own CTest entry so
# that `ctest -j` spreads them over every core.
function(veltar_test_folder name dir)
  # LOCK: a CTest resource lock that every test of the folder holds (tests
  # that bind a fixed port, e.g. "veltar_discovery_port").
  # SERIAL: each test runs with nothing beside it (dialogs driven by timed
  # scripts that a fully loaded machine can outrun).
  cmake_parse_arguments(ARG "SERIAL" "LOCK" "DEPS;ENV" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} veltar_testsupport GTest::gtest_main GTest::gmock)
  # CTest of this CMake version splits a list-valued ENVIRONMENT property on
  # its way through test discovery, so a test folder gets at most one
  # variable here; the temporary folder is compiled into the test support.
  list(LENGTH ARG_ENV env_count)
  if(env_count GREATER 1)
    message(FATAL_ERROR "veltar_test_folder: one ENV variable at most")
  endif()
  if(ARG_ENV)
    set(props TIMEOUT 120 ENVIRONMENT "${ARG_ENV}")
  else()
    set(props TIMEOUT 120)
  endif()
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
