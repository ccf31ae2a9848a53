# Project-wide build settings and the helpers every library's CMakeLists.txt uses.

option(ZV_BUILD_TESTS "Build the test executables" ON)
option(ZV_BUILD_BENCHMARKS "Build the benchmarks under bench/" ON)
set(ZV_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
set(ZV_GPU_BACKEND "host" CACHE STRING "Back-end of the GPU layer")

find_program(ZV_CCACHE ccache)
if(ZV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZV_CCACHE})
endif()

# Every library, program and test binary lands in one folder, next to each other.
set(ZV_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ZV_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${ZV_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# Tests run here, so that files a test leaves in its working folder stay out of bin/.
set(ZV_TEST_RUN_DIR ${CMAKE_BINARY_DIR}/testrun)
file(MAKE_DIRECTORY ${ZV_TEST_RUN_DIR})
set(CMAKE_BUILD_RPATH "\$ORIGIN")
set(CMAKE_INSTALL_RPATH "\$ORIGIN")

# The default build keeps line tables and function names (backtraces, profiles and sanitizer
# reports name file and line) but not the full debug information: that took a quarter of every
# compilation and four times the objects' size, which a fresh machine's build waits for and the
# compiler cache has to hold. Flags chosen by hand are left alone: a Debug build, or these flags
# set with -g, give a debugger everything.
foreach(lang C CXX)
  if(CMAKE_${lang}_FLAGS_RELWITHDEBINFO STREQUAL "-O2 -g -DNDEBUG")
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG"
        CACHE STRING "Flags used by the compiler during RelWithDebInfo builds." FORCE)
  endif()
endforeach()

add_compile_options(-Wall -Wextra)
# The sanitizer builds also check the standard library's preconditions (bounds of operator[],
# front() of an empty container...). The plain build is the one whose warnings are errors: the
# sanitizers' instrumentation brings warnings of its own that say nothing about our code.
if(ZV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
elseif(ZV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=thread)
elseif(ZV_SANITIZE STREQUAL "")
  add_compile_options(-Werror)
else()
  message(FATAL_ERROR "ZV_SANITIZE must be empty, 'address' or 'thread'")
endif()

# libgomp is not instrumented: ThreadSanitizer cannot see its barriers and reports every
# parallel loop as a race. Under TSan OpenMP loops run on the calling thread.
if(ZV_SANITIZE STREQUAL "thread")
  set(ZV_OPENMP_SERIAL ON)
else()
  set(ZV_OPENMP_SERIAL OFF)
endif()

# The one suppression list of ThreadSanitizer, handed to every test process through its
# environment (and to scripts/test through <build>/tsan-options.txt). Qt, GLib, xcb and the other
# libraries from the distribution are not built for the detector: their own accesses are unseen,
# and the allocations and copies they make through the detector's interceptors are left out too
# (they synchronise under locks inside those libraries; their reports would all lie there). The
# tests' child processes are forks of multi-threaded programs that start threads of their own.
# The detector's shadow of a program's memory is several times the program's own: past 2.5 GB
# of resident memory it starts over with a fresh shadow, so that the emulated instrument's
# acquisitions (1.5 GB in a plain build) run side by side instead of filling the machine.
set(ZV_TSAN_OPTIONS
    "suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan-suppressions.txt:ignore_noninstrumented_modules=1:die_after_fork=0:memory_limit_mb=2500")
# (One entry only: gtest_discover_tests loses escaped list separators; zv_add_tests sets the
# tests' ENVIRONMENT list by a script of its own.)
# The end-to-end tests (labels ending in "e2e") run the emulated instrument, full calibrations and
# reconstructions on many threads each: CTest counts each as this many of its -j slots, so that a
# few of them run at once beside the quick tests instead of all of them together.
set(ZV_E2E_PROCESSORS 2 CACHE STRING "CTest slots counted for each end-to-end test")
set(ZV_TEST_PROPERTIES "")
# Under a sanitizer every program runs several times slower: the limits set on whole runs (CTest's
# per test, the whole-program runs', a Python test's fresh interpreter) are this many times longer,
# and <build>/test-time-scale.txt tells scripts/test.
if(ZV_SANITIZE STREQUAL "address")
  set(ZV_TEST_TIME_SCALE 3)
elseif(ZV_SANITIZE STREQUAL "thread")
  set(ZV_TEST_TIME_SCALE 6)
else()
  set(ZV_TEST_TIME_SCALE 1)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/test-time-scale.txt "${ZV_TEST_TIME_SCALE}\n")
if(ZV_SANITIZE STREQUAL "thread")
  set(ZV_TEST_PROPERTIES ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=set:${ZV_TSAN_OPTIONS}")
  file(WRITE ${CMAKE_BINARY_DIR}/tsan-options.txt "${ZV_TSAN_OPTIONS}\n")
endif()
# zv_keep_libraries_loaded(<target> [INTERFACE])
# In the AddressSanitizer build the executable (with INTERFACE: every executable that links the
# library target) unloads no library, so that the leak check at exit can name every frame (see
# KeepLibrariesLoaded.cpp). Nothing in the other builds.
function(zv_keep_libraries_loaded target)
  if(NOT ZV_SANITIZE STREQUAL "address")
    return()
  endif()
  set(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KeepLibrariesLoaded.cpp)
  if(ARGV1 STREQUAL "INTERFACE")
    target_sources(${target} INTERFACE "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${source}>")
  else()
    target_sources(${target} PRIVATE ${source})
  endif()
endfunction()

# The leak suppressions of the AddressSanitizer build, handed over the same way (lsan-options.txt).
set(ZV_LSAN_OPTIONS "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-suppressions.txt")
if(ZV_SANITIZE STREQUAL "address")
  set(ZV_TEST_PROPERTIES ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:${ZV_LSAN_OPTIONS}")
  file(WRITE ${CMAKE_BINARY_DIR}/lsan-options.txt "${ZV_LSAN_OPTIONS}\n")
endif()

# libFuzzer harnesses under fuzz/ (clang only): every library is built with the fuzzer's coverage
# instrumentation; scripts/fuzz configures such a build in its own folder, with ZV_SANITIZE=address.
option(ZV_FUZZ "Build the libFuzzer harnesses under fuzz/ (clang)" OFF)
if(ZV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZV_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The one Python of the project: Debian's, which has NumPy. The Python modules are built with
# pybind11 on it; a Python without NumPy or without its headers fails the configure.
set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter" FORCE)
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module NumPy)
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 2.10 CONFIG REQUIRED)

find_package(Qt6 REQUIRED COMPONENTS Core)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem)
if(ZV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# AUTOMOC is switched on per target, only where a source uses Qt's meta-object system.
set(CMAKE_AUTOMOC OFF)

# zv_use_openmp(<target> [PUBLIC|PRIVATE|INTERFACE])
# Parallel loops of the target run with OpenMP. Under ThreadSanitizer they run on the calling
# thread, still vectorised, and ZV_OPENMP_SERIAL=1 tells the code (and ZV_OPENMP_SERIAL the
# build files) so.
function(zv_use_openmp target)
  set(scope PRIVATE)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  if(ZV_OPENMP_SERIAL)
    target_compile_options(${target} ${scope} -fopenmp-simd)
    target_compile_definitions(${target} ${scope} ZV_OPENMP_SERIAL=1)
  else()
    find_package(OpenMP REQUIRED COMPONENTS CXX)
    target_link_libraries(${target} ${scope} OpenMP::OpenMP_CXX)
  endif()
endfunction()

# Switches AUTOMOC on for target when one of files declares a meta-object (Q_OBJECT and kin).
function(zv_automoc_if_needed target)
  foreach(file IN LISTS ARGN)
    if(file MATCHES "\\.(h|cpp)$")
      file(STRINGS ${file} found REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(found)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# zv_add_library(<name> [INTERFACE] [LINKS <targets>...] [PRIVATE_LINKS <targets>...])
# Declares the shared library of the current folder: sources under src/ (recursive),
# public headers under include/ (included as <name/Header.h>), private ones beside the sources.
function(zv_add_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "LINKS;PRIVATE_LINKS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  zv_automoc_if_needed(${name} ${sources})
endfunction()

# zv_add_testing(<library> [LINKS <targets>...])
# The library's test support: fakes and contract suites under testing/ (headers in
# testing/include/<library>/testing/, sources in testing/src/), as the static library
# <library>_testing. Its own tests link it, and so may the tests of the libraries above it.
function(zv_add_testing lib)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/testing/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/testing/include/*.h)
  add_library(${lib}_testing STATIC ${sources})
  target_include_directories(${lib}_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
  target_link_libraries(${lib}_testing PUBLIC ${lib} testsupport GTest::gtest ${ARG_LINKS})
  set_target_properties(${lib}_testing PROPERTIES ZV_TEST_OF ${lib})
  zv_automoc_if_needed(${lib}_testing ${sources})
endfunction()

# zv_mark_test_only(<target> <library>)
# A helper target of the library's tests (a test program, a probe library): the layering check
# treats it as one of those tests.
function(zv_mark_test_only target lib)
  set_target_properties(${target} PROPERTIES ZV_TEST_OF ${lib})
endfunction()

# zv_add_tests(<library> [NAME <exe>] [SOURCES <files>...] [LINKS <targets>...] [PLAIN_MAIN|OWN_MAIN|GUI_MAIN]
#              [LABELS <labels>...] [TSAN_EXTRA <options>])
# One GoogleTest executable for the library's tests/ folder, each test registered with CTest
# and labelled by library, and by LABELS beside it (a topic of a split program, a slow kind such as
# acquisition-e2e), so that -L <library> still selects every program of the library. The default main creates a Qt core application, initialises the
# logger and isolates user settings and standard folders; PLAIN_MAIN takes GoogleTest's own main, OWN_MAIN leaves main to the tests.
# GUI_MAIN is the default main with a QApplication on the X display (scripts/test starts Xvfb when
# DISPLAY is unset), and links the display tests' support (testsupport_gui: the screenshot check).
# TSAN_EXTRA adds ThreadSanitizer options for this program alone (CTest and the whole-program runs).
# PROCESSORS counts each of its tests as that many CTest slots (a label ending in "e2e" counts
# ZV_E2E_PROCESSORS unless given).
function(zv_add_tests lib)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "PLAIN_MAIN;OWN_MAIN;GUI_MAIN" "NAME;TSAN_EXTRA;PROCESSORS" "SOURCES;LINKS;LABELS" ${ARGN})
  if(NOT ARG_PROCESSORS AND ARG_LABELS MATCHES "e2e(;|$)")
    set(ARG_PROCESSORS ${ZV_E2E_PROCESSORS})
  endif()
  set(exe ${lib}_tests)
  if(ARG_NAME)
    set(exe ${ARG_NAME})
  endif()
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
  endif()
  add_executable(${exe} ${sources})
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${exe} PRIVATE ${lib} testsupport GTest::gtest GTest::gmock ${ARG_LINKS})
  if(TARGET ${lib}_testing)
    target_link_libraries(${exe} PRIVATE ${lib}_testing)
  endif()
  set_target_properties(${exe} PROPERTIES ZV_TEST_OF ${lib})
  # test-programs.txt: labels (space-separated), program, ThreadSanitizer extras.
  list(JOIN ARG_LABELS " " extra_labels)
  set(extra_labels_sep "")
  if(ARG_LABELS)
    set(extra_labels_sep " ")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZV_TEST_EXECUTABLES
    "${lib}${extra_labels_sep}${extra_labels}|$<TARGET_FILE:${exe}>|${ARG_TSAN_EXTRA}")
  set(properties ${ZV_TEST_PROPERTIES})
  if(ZV_SANITIZE STREQUAL "thread" AND ARG_TSAN_EXTRA)
    set(properties ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=set:${ZV_TSAN_OPTIONS}:${ARG_TSAN_EXTRA}")
  endif()
  zv_automoc_if_needed(${exe} ${sources})
  if(ARG_PLAIN_MAIN)
    target_link_libraries(${exe} PRIVATE GTest::gtest_main)
  elseif(ARG_GUI_MAIN)
    target_link_libraries(${exe} PRIVATE testsupport_gui_main)
  elseif(NOT ARG_OWN_MAIN)
    target_link_libraries(${exe} PRIVATE testsupport_main)
  endif()
  gtest_discover_tests(${exe}
    WORKING_DIRECTORY ${ZV_TEST_RUN_DIR}
    PROPERTIES LABELS ${lib} ${properties}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60)
  # A list value does not survive gtest_discover_tests' properties (its elements become property
  # names and values of their own, and the properties after it are lost): the environment, the
  # extra labels and the slots are set by a script CTest includes after the discovered tests
  # (whose names it keeps in <exe>_TESTS).
  set(extra_properties " ENVIRONMENT \"ZV_TEST_BINARY=${exe};ZV_CAMERA_NETWORK_DISCOVERY=0\"")
  if(ARG_LABELS)
    string(APPEND extra_properties " LABELS \"${lib};${ARG_LABELS}\"")
  endif()
  if(ARG_PROCESSORS)
    string(APPEND extra_properties " PROCESSORS ${ARG_PROCESSORS}")
  endif()
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
  file(WRITE ${labels_script}
    "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES${extra_properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

# zv_copy_files(<target> <folder> <files>... [PROGRAMS])
# A target that copies the files into the folder, each only when it is missing or older than its
# source (a target whose commands copy on every build made every no-op build copy them again).
# PROGRAMS: the copies are executable.
function(zv_copy_files target folder)
  cmake_parse_arguments(ARG "PROGRAMS" "" "" ${ARGN})
  set(copies "")
  foreach(file IN LISTS ARG_UNPARSED_ARGUMENTS)
    get_filename_component(name ${file} NAME)
    set(copy ${folder}/${name})
    set(mode "")
    if(ARG_PROGRAMS)
      set(mode COMMAND chmod 755 ${copy})
    endif()
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
      ${mode}
      DEPENDS ${file}
      VERBATIM)
    list(APPEND copies ${copy})
  endforeach()
  add_custom_target(${target} DEPENDS ${copies} SOURCES ${ARG_UNPARSED_ARGUMENTS})
endfunction()

# zv_add_benchmark(<name> SOURCES <files>... LINKS <targets>...)
# A Google Benchmark program under bench/; built with the project, never run by the tests.
function(zv_add_benchmark name)
  if(NOT ZV_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES ZV_BENCHMARK ON)
endfunction()

# The environment of every Python test, under CTest and in the whole-folder runs of scripts/test
# (which reads it from <build>/python-env.txt, one assignment a line): build/bin alone on the
# module path, no byte code written beside the sources, and in the sanitizer builds the
# sanitizer's runtime preloaded into the uninstrumented interpreter (which leaks by design) and
# the sanitizer's name in ZV_TEST_SANITIZER.
set(ZV_PYTHON_TEST_ENV "PYTHONPATH=${ZV_BIN_DIR}" "PYTHONDONTWRITEBYTECODE=1"
    "ZV_TEST_TIME_SCALE=${ZV_TEST_TIME_SCALE}")
if(ZV_SANITIZE STREQUAL "address" OR ZV_SANITIZE STREQUAL "thread")
  if(ZV_SANITIZE STREQUAL "address")
    set(runtime libasan.so)
  else()
    set(runtime libtsan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The C++ runtime right after it: the interpreter does not load it itself, and the sanitizer
  # finds the functions it wraps (exception throwing among them) only in what is loaded at start.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
    OUTPUT_VARIABLE cxx_runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND ZV_PYTHON_TEST_ENV "LD_PRELOAD=${runtime_path} ${cxx_runtime_path}")
  # Which sanitizer, for the tests a sanitizer's build cannot hold (zv_pytest.sanitizer).
  list(APPEND ZV_PYTHON_TEST_ENV "ZV_TEST_SANITIZER=${ZV_SANITIZE}")
  if(ZV_SANITIZE STREQUAL "address")
    list(APPEND ZV_PYTHON_TEST_ENV "ASAN_OPTIONS=detect_leaks=0")
  else()
    list(APPEND ZV_PYTHON_TEST_ENV "TSAN_OPTIONS=${ZV_TSAN_OPTIONS}")
  endif()
endif()
list(JOIN ZV_PYTHON_TEST_ENV "\n" python_env_text)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/python-env.txt CONTENT "${python_env_text}\n" @ONLY)

# zv_add_python_module(<Name> [LINKS <targets>...])
# The Python extension module <Name> of the current folder, from the sources under src/: the file
# build/bin/<Name>.so (RPATH $ORIGIN), built with pybind11 on the project's Python, with hidden
# symbols and PyInit_<Name> as its only export. The shared module support (pymodule) is linked.
# Every module is listed in build/python-modules.txt, which the module tests import one by one.
function(zv_add_python_module name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
  add_library(${name} MODULE ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE pymodule pybind11::module ${ARG_LINKS})
  # Hidden visibility alone would still export the inline members of exported third-party classes.
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  file(CONFIGURE OUTPUT ${exports} CONTENT "{\n  global: PyInit_${name};\n  local: *;\n};\n" @ONLY)
  target_link_options(${name} PRIVATE "LINKER:--version-script=${exports}")
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON LINK_DEPENDS ${exports})
  zv_automoc_if_needed(${name} ${sources})
  set_property(GLOBAL APPEND PROPERTY ZV_PYTHON_MODULES ${name})
endfunction()

# zv_add_python_tests(<Name> [E2E <files>...])
# One CTest test <Name>.<file stem> per tests/test_*.py of the current folder, labelled <Name>:
# "python3 -m pytest -q -p no:cacheprovider -p zv_pytest <file>" in build/testrun, with the
# environment above (the plugin zv_pytest isolates the user folders). The files named after E2E
# (names inside tests/) are labelled acquisition-e2e instead, so that -L <Name> stays quick. A
# file that collects no test fails (pytest's exit code 5).
# The folder is also listed in build/python-tests.txt for the whole-folder runs of scripts/test:
# "<label>|<name>|<tests folder>|<files>" (no files: the whole folder), one row for the quick
# files and one per end-to-end file.
function(zv_add_python_tests name)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "E2E" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  file(GLOB files CONFIGURE_DEPENDS ${folder}/test_*.py)
  if(NOT files)
    message(FATAL_ERROR "zv_add_python_tests(${name}): ${folder} holds no test_*.py")
  endif()
  set(quick "")
  set(slow "")
  foreach(file IN LISTS files)
    get_filename_component(stem ${file} NAME_WE)
    get_filename_component(file_name ${file} NAME)
    set(label ${name})
    if(file_name IN_LIST ARG_E2E)
      set(label acquisition-e2e)
      list(APPEND slow ${file_name})
    else()
      list(APPEND quick ${file_name})
    endif()
    add_test(NAME ${name}.${stem}
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider -p zv_pytest ${file}
      WORKING_DIRECTORY ${ZV_TEST_RUN_DIR})
    set_tests_properties(${name}.${stem} PROPERTIES LABELS ${label} ENVIRONMENT "${ZV_PYTHON_TEST_ENV}")
    if(label STREQUAL "acquisition-e2e")
      set_tests_properties(${name}.${stem} PROPERTIES PROCESSORS ${ZV_E2E_PROCESSORS})
    endif()
  endforeach()
  foreach(file_name IN LISTS ARG_E2E)
    if(NOT file_name IN_LIST slow)
      message(FATAL_ERROR "zv_add_python_tests(${name}): E2E names ${file_name}, which is not in ${folder}")
    endif()
  endforeach()
  if(slow)
    list(JOIN quick " " quick_text)
    set_property(GLOBAL APPEND PROPERTY ZV_PYTHON_TEST_FOLDERS "${name}|${name}|${folder}|${quick_text}")
    # Each end-to-end file is a whole run of its own: together they outgrow a program's budget.
    foreach(file_name IN LISTS slow)
      get_filename_component(stem ${file_name} NAME_WE)
      set_property(GLOBAL APPEND PROPERTY ZV_PYTHON_TEST_FOLDERS "acquisition-e2e|${name}-e2e-${stem}|${folder}|${file_name}")
    endforeach()
  else()
    set_property(GLOBAL APPEND PROPERTY ZV_PYTHON_TEST_FOLDERS "${name}|${name}|${folder}|")
  endif()
endfunction()
