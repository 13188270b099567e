# Build helpers shared by every folder.
#
# zelk_module(<name>
#     [INCLUDE_ROOT <dir>]      folder that #include paths start from (default: this folder)
#     [DEPS <targets...>]       libraries this one builds on (public)
#     [TEST_DEPS <targets...>]  extra libraries for the tests only
#     [WIDE]                    also build <name>_w with Lang::String as UTF-16
#     [WIDE_ONLY]               build <name> with Lang::String as UTF-16 only
#     [EXCLUDE <files...>])     files of the folder (relative paths) that belong to another target
#
# Every .cpp below the current folder, except those under tests/, belongs to the library;
# a sub-folder with a CMakeLists.txt of its own is left out (it is a target of its own).
# Every .cpp under tests/ belongs to the test program <name>_tests, run through CTest with
# the shared main and harness of testing/ (a temporary $ZELK_ROOT for each test program,
# temporary folders and roots, child roles: see testing/CMakeLists.txt).
# With WIDE, the same sources build a second time with ZELK_WIDE_STRING=1 into <name>_w
# (and <name>_w_tests), linking the _w variant of each dependency that has one. With WIDE_ONLY
# the library is built once, as <name>, in that UTF-16 form (for code only the eMMC program uses).

# zelk_test_runs_server(<test program>): the program runs the real server program and registers
# the serial-port, TCP client, phone and configuration agent libraries as the run command does
# (the helpers of server/tests/ServerProcess and configapp/tests/ServerSettings): it is built
# after them and knows their paths.
function(zelk_test_runs_server target)
  add_dependencies(${target} ZelkServer zelk_server_test_component ZelkRegComponent zelk_configagent
                   zelk_serialport zelk_tcpclient zelk_phone)
  target_compile_definitions(${target} PRIVATE
    ZELK_SERVER_PROGRAM="$<TARGET_FILE:ZelkServer>"
    ZELK_SERVER_TEST_COMPONENT="$<TARGET_FILE:zelk_server_test_component>"
    ZELK_REGCOMPONENT_PROGRAM="$<TARGET_FILE:ZelkRegComponent>"
    ZELK_CONFIGAGENT_LIBRARY="$<TARGET_FILE:zelk_configagent>"
    ZELK_SERIALPORT_LIBRARY="$<TARGET_FILE:zelk_serialport>"
    ZELK_TCPCLIENT_LIBRARY="$<TARGET_FILE:zelk_tcpclient>"
    ZELK_PHONE_LIBRARY="$<TARGET_FILE:zelk_phone>")
endfunction()

# zelk_warnings(<target>): what every C++ target of ours compiles with: -Wall -Wextra -Werror
# (and -Wthread-safety in the build that checks the lock annotations, ZELK_THREAD_SAFETY),
# and for a test program (<name>_tests) the precompiled headers below and the test programs'
# optimisation level.
function(zelk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(ZELK_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  _zelk_precompiled_headers(${target})
  _zelk_test_optimisation(${target})
  _zelk_unity(${target})
endfunction()

# The libraries, programs and test programs compile as unity builds (ZELK_UNITY, on by default):
# CMake joins up to eight of a target's sources into one, so the headers they share are parsed,
# and the templates they share instantiated, once. What one source declares at its top reaches
# the later sources of its batch, and the batches shift as files come and go, so every source
# keeps one rule (scripts/check-unity-rule.py, run by scripts/test.sh): a test source holds all
# of its code, its tests included, in one namespace named after the file and nothing else
# (`namespace LessTest_test { ... TEST(...) ... }` in LessTest.cpp, no anonymous namespace
# inside it, so GCC's -Wsubobject-linkage has nothing to report), no source has a `using
# namespace` outside its functions and classes, and no two sources of one target declare the same
# file-local name (of an anonymous namespace, or static or const at namespace scope): in one
# unity source the two would meet, as a redefinition or as one overload set where a call may bind
# to the neighbour's helper. The fuzz targets and replays stay one object per
# source. A system header's macro that would stand where the platform layer declares a name is
# undone in one place, win32/SystemMacros.h, which such a header includes first. The sources
# below keep file-local names that clash with a neighbour's, and compile alone (each with its
# reason).
option(ZELK_UNITY "Compile the libraries, programs and test programs as unity builds" ON)
set(_zelk_unity_alone
    # Each keeps a file-local name that a neighbour of its library has too, or that a neighbour
    # makes mean something else:
    # mapLock, permanent(), temporaries and wide() (mfc/Menu.cpp's maps, mfc/App.cpp's wide()).
    platform/ui/mfc/Wnd.cpp
    # wide(LPCTSTR) (mfc/App.cpp and mfc/Wnd.cpp have one each).
    platform/ui/mfc/Controls.cpp
    # bars() and ProgressState (Progress.cpp's progress bars).
    platform/ui/StatusBar.cpp
    # viewsLock and views() (FileDialogs.cpp's file dialogs).
    platform/ui/FolderBrowser.cpp
    # kindName(ModalKind), a std::string here and a std::u16string in Model.cpp.
    platform/ui/ScriptedUser.cpp
    # fail(DWORD) returning a null HMODULE (win32/Fail.h's returns FALSE).
    platform/win32/modules/Library.cpp
    # isSeparator(char16_t) (NativePath.cpp).
    platform/win32/files/PathSplit.cpp
    # table() over its own Table (GlobalInterfaceTable.cpp's table() is the GlobalTable).
    platform/com/Marshal.cpp
    # Connection::Service derives from IConnectionService of the file's anonymous namespace, which
    # GCC's -Wsubobject-linkage reports in a source joined into another.
    platform/com/rpc/Connection.cpp
    # asNative(std::u16string_view) (DesktopHelpers.cpp).
    platform/ui/wx/tests/ControlKindChecks.cpp
    # Win32::Exception, written inside System::Time, finds System::Win32 once
    # System/Win32/PathTraits.cpp has opened it before them.
    foundation/system/System/Time/DateTime.cpp foundation/system/System/Time/StopWatch.cpp
    # narrowTextBuffer and raise(uint32_t) (FlashDefine.cpp).
    server/mobileident/MobileIdContainer.cpp
    # sortAll() (ElemStoreBuildContents.cpp).
    emmcflash/model/ElemStoreImage.cpp)
list(TRANSFORM _zelk_unity_alone PREPEND ${CMAKE_SOURCE_DIR}/)
function(_zelk_unity target)
  if(NOT ZELK_UNITY OR target MATCHES "_replay$|_fuzz$")
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
    if(source IN_LIST _zelk_unity_alone)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# The test programs of the optimised build are compiled with -Og: they test the libraries and
# programs, which keep the build type's optimisation, and their own code costs about a third
# less to compile than at -O3 while the optimiser's warnings still run over it. (A sanitizer
# build compiles everything with -Og already.)
set(_zelk_test_optimisation)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT ZELK_SANITIZE AND NOT ZELK_FUZZ)
  set(_zelk_test_optimisation -Og)
endif()
function(_zelk_test_optimisation target)
  get_target_property(type ${target} TYPE)
  if(_zelk_test_optimisation AND target MATCHES "_tests$" AND type STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE ${_zelk_test_optimisation})
  endif()
endfunction()

# Precompiled headers for the test programs. Parsing the standard library and GoogleTest is most
# of what a test source costs the compiler before its own code, so GCC builds parse them once,
# in zelk_pch_tests, and every test program reuses that. CMake adds -Winvalid-pch with it: a
# precompiled header that could not be used fails the build rather than quietly costing its
# time. Test sources still include what they use.
# GCC 12 loses the system-header status of the standard library's code inside a precompiled
# header, so its warnings about inlined standard code (bounds and overlaps of the string
# class's copies, which it never reports for that code otherwise) would fail test sources that
# never reported them: those warnings are off for the test programs. The libraries and programs
# have no precompiled headers and keep every warning.
# The GCC 12 workaround of CMakeLists.txt (Gcc12StdlibWarnings.h) must be read before <string>:
# it opens the precompiled headers, and is read before every source of a target without them.
set(_zelk_pch OFF)
set(_zelk_pch_warnings -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread)
if(ZELK_PCH AND ZELK_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_zelk_pch ON)
  set(headers <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
      <filesystem> <fstream> <functional> <future> <limits> <map> <memory> <mutex> <optional> <set>
      <sstream> <stdexcept> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <vector>
      <gtest/gtest.h> <gmock/gmock.h>)
  if(ZELK_GCC12_WORKAROUND)
    list(PREPEND headers ${ZELK_GCC12_WORKAROUND})
  endif()
  add_library(zelk_pch_tests OBJECT ${CMAKE_SOURCE_DIR}/cmake/PrecompiledHeaders.cpp)
  target_link_libraries(zelk_pch_tests PRIVATE GTest::gmock)
  target_precompile_headers(zelk_pch_tests PRIVATE ${headers})
  target_compile_options(zelk_pch_tests PRIVATE ${_zelk_pch_warnings} ${_zelk_test_optimisation})
endif()

# A folder that adds definitions of its own to every source (the toolkit's, in platform/ui/wx)
# compiles differently from the precompiled header: its tests read the headers themselves.
get_directory_property(_zelk_top_definitions DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_DEFINITIONS)
function(_zelk_precompiled_headers target)
  get_target_property(type ${target} TYPE)
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  get_directory_property(definitions COMPILE_DEFINITIONS)
  if(_zelk_pch AND target MATCHES "_tests$" AND type STREQUAL "EXECUTABLE" AND NOT pic
     AND "${definitions}" STREQUAL "${_zelk_top_definitions}")
    target_precompile_headers(${target} REUSE_FROM zelk_pch_tests)
    target_compile_options(${target} PRIVATE ${_zelk_pch_warnings})
  elseif(ZELK_GCC12_WORKAROUND)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-include${ZELK_GCC12_WORKAROUND}>)
  endif()
endfunction()

function(_zelk_wide_deps out)
  set(result)
  foreach(dep ${ARGN})
    if(TARGET ${dep}_w)
      list(APPEND result ${dep}_w)
    else()
      list(APPEND result ${dep})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_zelk_one_module name wide include_root sources test_sources deps test_deps)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${deps})
    zelk_warnings(${name})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${deps})
    set(scope INTERFACE)
  endif()
  if(wide)
    target_compile_definitions(${name} ${scope} ZELK_WIDE_STRING=1)
  endif()
  if(ZELK_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${test_deps} GTest::gmock zelk_test_main)
    target_compile_definitions(${name}_tests PRIVATE ZELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    zelk_warnings(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_PREFIX "${name}." PROPERTIES TIMEOUT 300)
  endif()
endfunction()

function(zelk_module name)
  cmake_parse_arguments(M "WIDE;WIDE_ONLY" "INCLUDE_ROOT" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  if(NOT M_INCLUDE_ROOT)
    set(M_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A sub-folder with a CMakeLists.txt of its own is another target: leave its files out.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(nested_dirs)
  foreach(n ${nested})
    get_filename_component(d ${n} DIRECTORY)
    file(RELATIVE_PATH d ${CMAKE_CURRENT_SOURCE_DIR} ${d})
    list(APPEND nested_dirs ${d})
  endforeach()
  set(sources)
  set(test_sources)
  foreach(src ${all_sources})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    set(skip OFF)
    foreach(d ${nested_dirs})
      string(FIND "${rel}" "${d}/" at)
      if(at EQUAL 0)
        set(skip ON)
      endif()
    endforeach()
    if(skip OR rel IN_LIST M_EXCLUDE)
      continue()
    endif()
    if(rel MATCHES "^tests/")
      list(APPEND test_sources ${src})
    else()
      list(APPEND sources ${src})
    endif()
  endforeach()
  if(M_WIDE_ONLY)
    _zelk_wide_deps(wdeps ${M_DEPS})
    _zelk_wide_deps(wtdeps ${M_TEST_DEPS})
    _zelk_one_module(${name} ON "${M_INCLUDE_ROOT}" "${sources}" "${test_sources}" "${wdeps}" "${wtdeps}")
    return()
  endif()
  _zelk_one_module(${name} OFF "${M_INCLUDE_ROOT}" "${sources}" "${test_sources}" "${M_DEPS}" "${M_TEST_DEPS}")
  if(M_WIDE)
    _zelk_wide_deps(wdeps ${M_DEPS})
    _zelk_wide_deps(wtdeps ${M_TEST_DEPS})
    _zelk_one_module(${name}_w ON "${M_INCLUDE_ROOT}" "${sources}" "${test_sources}" "${wdeps}" "${wtdeps}")
  endif()
endfunction()

# zelk_stress_tests(<test program> <Suite.Test>...): the tests of a program that load the machine
# (hundreds of client processes, connections or server restarts) carry the CTest label "stress",
# which a quick loop may leave out (`ctest -LE stress`); scripts/test.sh and CI run them. The
# labels are set when CTest has discovered the program's tests (a file of TEST_INCLUDE_FILES after
# the discovery's own); a name that no TEST or TEST_F of the program's sources declares fails the
# configure.
function(zelk_stress_tests target)
  string(REGEX REPLACE "_tests$" "" prefix ${target})
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(code)
  foreach(whole ${ARGN})
    string(REPLACE "." ";" parts ${whole})
    list(GET parts 0 suite)
    list(GET parts 1 test)
    set(found OFF)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
      file(STRINGS ${source} declared REGEX "^TEST(_F)?\\(${suite}, ${test}\\)")
      if(declared)
        set(found ON)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "zelk_stress_tests: ${target} has no test ${whole}")
    endif()
    string(APPEND code "set_tests_properties(\"${prefix}.${whole}\" PROPERTIES LABELS stress)\n")
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_stress.cmake "${code}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_stress.cmake)
endfunction()

# In-process server libraries take the COM runtime (and the rest of the platform layer) from the
# program that loads them, so that a process has one class table, one registry connection and
# one handle table. These two helpers state both sides of that rule.
#
# zelk_use_headers(<target> <libraries...>): the include paths and definitions of the
# libraries, without linking them (for a MODULE library, whose undefined symbols the loading
# program resolves).
function(zelk_use_headers target)
  foreach(dep ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()

# zelk_component_host(<program>): a program that loads in-process server libraries. It links
# every member of the platform libraries and of the contract's remoting (not only those it
# calls itself) and exports its symbols, so that whatever a library calls of the platform, and
# the remoting of every interface a library declares, are there when it is loaded.
function(zelk_component_host target)
  set(host_libs zelk_win32 zelk_com zelk_atl zelk_rpc zelk_devices zelk_storage_remoting zelk_server_contract)
  set(whole)
  foreach(lib ${host_libs})
    list(APPEND whole $<TARGET_FILE:${lib}>)
    add_dependencies(${target} ${lib})
  endforeach()
  target_link_libraries(${target} PRIVATE "-Wl,--whole-archive" ${whole} "-Wl,--no-whole-archive"
                        ${host_libs})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON ZELK_WHOLE_LIBRARIES "${host_libs}")
endfunction()

# zelk_desktop_host(<program>): a program that loads the desktop renderer's module
# (platform/ui/wx/module, "ZelkDesktop.so") when there is a display, when the build has it
# (ZELK_GUI). As a component host does for its libraries, it links every member of the libraries
# the module takes from it (the window model and the win32 layer, those a component host links
# whole already left out) and exports its symbols; it is built after the module, and compiled
# with ZELK_GUI_BUILT=1 so that its main loads it.
function(zelk_desktop_host target)
  if(NOT TARGET zelk_desktop)
    return()
  endif()
  get_target_property(already ${target} ZELK_WHOLE_LIBRARIES)
  set(whole)
  foreach(lib zelk_ui zelk_win32)
    if(NOT lib IN_LIST already)
      list(APPEND whole $<TARGET_FILE:${lib}>)
      add_dependencies(${target} ${lib})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE "-Wl,--whole-archive" ${whole} "-Wl,--no-whole-archive" zelk_ui)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(${target} PRIVATE ZELK_GUI_BUILT=1)
  add_dependencies(${target} zelk_desktop)
endfunction()

# zelk_component_library(<target> <file name> SOURCES <files...> [TESTS_LOAD <targets...>]):
# an outside component as an in-process server library "<file name>.so" beside ZelkServer,
# taking the platform layer from the program that loads it. Its tests (tests/*.cpp, linked with
# the simulated phone) are a component host; each library they load, its own and those of
# TESTS_LOAD, is named to them as ZELK_<NAME>_LIBRARY (zelk_phone: ZELK_PHONE_LIBRARY).
function(zelk_component_library target file)
  cmake_parse_arguments(C "" "" "SOURCES;TESTS_LOAD" ${ARGN})
  add_library(${target} MODULE ${C_SOURCES})
  zelk_use_headers(${target} zelk_server_contract zelk_component_base zelk_atl zelk_rpc zelk_com zelk_devices
                   zelk_win32)
  target_link_libraries(${target} PRIVATE zelk_outside_packet)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${file}
                        LIBRARY_OUTPUT_DIRECTORY ${ZELK_BIN_DIR})
  zelk_warnings(${target})
  if(NOT ZELK_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${target}_tests ${test_sources})
  target_link_libraries(${target}_tests PRIVATE zelk_phonesim zelk_component_base GTest::gmock zelk_test_main)
  zelk_component_host(${target}_tests)
  foreach(loaded ${target} ${C_TESTS_LOAD})
    add_dependencies(${target}_tests ${loaded})
    string(REGEX REPLACE "^zelk_" "" name ${loaded})
    string(TOUPPER ${name} name)
    target_compile_definitions(${target}_tests PRIVATE ZELK_${name}_LIBRARY="$<TARGET_FILE:${loaded}>")
  endforeach()
  zelk_warnings(${target}_tests)
  gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${target}." PROPERTIES TIMEOUT 300)
endfunction()

# A windowed program's entry for the desktop's menus and docks: `cmake --install` writes
# share/applications/<program>.desktop, starting <prefix>/bin/<program>, its windows' class
# (StartupWMClass, the class the desktop renderer gives them) being the program's name, and its
# icon share/icons/hicolor/scalable/apps/<program>.svg. Both belong to the component "desktop".
function(zelk_desktop_entry program comment icon)
  install(FILES ${icon} DESTINATION share/icons/hicolor/scalable/apps RENAME ${program}.svg COMPONENT desktop)
  install(CODE "set(ZELK_ENTRY_PROGRAM \"${program}\")
set(ZELK_ENTRY_COMMENT \"${comment}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake\")" COMPONENT desktop)
endfunction()
