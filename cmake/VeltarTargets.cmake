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
    veltar_pch(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/veltar/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# VELTAR_UNITY: the target's files compiled in batches. A file that cannot
# share a translation unit with its neighbours (a helper of the same name in
# an unnamed namespace, a macro of its own) is marked
# SKIP_UNITY_BUILD_INCLUSION beside the target and compiled alone.
function(veltar_unity target)
  if(VELTAR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELTAR_UNITY_BATCH})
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
  veltar_unity(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} veltar_testsupport GTest::gtest_main GTest::gmock)
  veltar_pch(${name} TEST)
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
  # The whole-program runner (scripts/run_tests.py) reads the same facts from
  # the manifest veltar_test_manifest() writes.
  set_property(GLOBAL APPEND PROPERTY VELTAR_TEST_PROGRAMS
    "${name}\t$<TARGET_FILE:${name}>\t${CMAKE_CURRENT_BINARY_DIR}\t${ARG_LOCK}\t$<BOOL:${ARG_SERIAL}>\t${ARG_ENV}")
endfunction()

# tests/test_programs.tsv in the build folder: one line a test program (name,
# program, working folder, resource lock, 1 when it runs with nothing beside
# it, environment), for scripts/run_tests.py.
function(veltar_test_manifest)
  get_property(lines GLOBAL PROPERTY VELTAR_TEST_PROGRAMS)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/test_programs.tsv CONTENT "${text}\n")
endfunction()

# Precompiled headers (VELTAR_PCH): the standard library headers most files
# include, and GoogleTest for the test programs, parsed once a target instead
# of once a file. Each target compiles its own, with its own flags. Off by
# default (a compiler cache does not keep files compiled against a
# precompiled header unless told to); scripts/test.sh and scripts/run.sh turn it on.
set(VELTAR_PCH_STD <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <cwchar>
  <functional> <map> <memory> <mutex> <string> <thread> <vector>)
function(veltar_pch target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  if(NOT VELTAR_PCH)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  # Chosen in veltar_pch_qt once every target is known: the header list, and
  # whether another target's header of the same flags serves this one.
  if(ARG_TEST)
    set_target_properties(${target} PROPERTIES VELTAR_PCH_KIND TEST)
  else()
    set_target_properties(${target} PROPERTIES VELTAR_PCH_KIND STD)
  endif()
endfunction()

# Qt's headers are the largest part of what a window-layer file parses (a
# single <QComboBox> pulls in most of QtWidgets), and they are not in the
# standard set above: a target that links Qt itself precompiles the Qt headers
# its files use most. Such a header costs about as much as eight files save
# with it, so a target of fewer files keeps the standard set alone. Run once
# every target is known (the Qt libraries are linked after a target is made,
# often in another folder's file).
#
# Precompiled, Qt comes before every file's own includes, so its keyword
# macros would turn the device context's `signals` field into an access
# specifier: these targets build without Qt's keywords (Q_EMIT, not emit), in
# every build so that no file compiles in one and fails in another.
set(VELTAR_PCH_QT_MIN_FILES 9)
set(VELTAR_PCH_QT_WIDGETS <QApplication> <QComboBox> <QDir> <QFileDialog> <QImage> <QLineEdit> <QPainter>
  <QPixmap> <QPointer> <QString> <QTimer> <QWidget>)
# Targets of the same flags, libraries and header list share one precompiled
# header (REUSE_FROM): about twenty test programs of the drivers, say, compile
# the same one, and each costs seconds. The key holds everything a target's
# compile line is made of, so only identical compile lines share.
function(veltar_pch_qt)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(libs ${t} LINK_LIBRARIES)
      get_target_property(kind ${t} VELTAR_PCH_KIND)
      get_target_property(sources ${t} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.cpp$")
      list(FILTER sources EXCLUDE REGEX "/generated/")  # compiled resource tables parse no Qt
      list(LENGTH sources files)
      set(qt OFF)
      if(NOT type STREQUAL "OBJECT_LIBRARY" AND libs AND "Qt6::Widgets" IN_LIST libs AND files GREATER_EQUAL VELTAR_PCH_QT_MIN_FILES)
        set(qt ON)
        target_compile_definitions(${t} PRIVATE QT_NO_KEYWORDS)
      endif()
      if(NOT VELTAR_PCH OR NOT kind)
        continue()
      endif()
      set(headers ${VELTAR_PCH_STD})
      if(kind STREQUAL "TEST")
        list(APPEND headers <gtest/gtest.h>)
      endif()
      if(qt)
        list(APPEND headers ${VELTAR_PCH_QT_WIDGETS})
        if("Qt6::Test" IN_LIST libs)
          list(APPEND headers <QTest>)
        endif()
      endif()
      get_directory_property(dir_flags DIRECTORY ${dir} DEFINITION CMAKE_CXX_FLAGS)
      set(key "${type}|${headers}|${libs}|${dir_flags}")
      foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES INCLUDE_DIRECTORIES
                   SYSTEM_INCLUDE_DIRECTORIES POSITION_INDEPENDENT_CODE CXX_STANDARD)
        get_target_property(value ${t} ${prop})
        string(APPEND key "|${value}")
      endforeach()
      string(MD5 key "${key}")
      get_property(donor GLOBAL PROPERTY VELTAR_PCH_DONOR_${key})
      if(donor)
        target_precompile_headers(${t} REUSE_FROM ${donor})
      else()
        set_property(GLOBAL PROPERTY VELTAR_PCH_DONOR_${key} ${t})
        target_precompile_headers(${t} PRIVATE ${headers})
      endif()
    endforeach()
  endwhile()
endfunction()

# The shared-object name ("libasound.so.2") of an installed library, for the
# optional dependencies the program opens the first time it needs them
# instead of linking them: each linked library is mapped and bound at every
# start, before the first window.
function(veltar_soname library var)
  file(REAL_PATH "${library}" file)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no shared-object name in ${file}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
