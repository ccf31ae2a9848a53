# Tests of the layering checks themselves: each configures a small project against the real
# table (or runs the include check on a fixture) and looks for the check's message.
set(ZV_LAYERING_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests)
set(ZV_LAYERING_WORK ${CMAKE_BINARY_DIR}/layering)

# CMake wraps the lines of a message: words may be parted by a space or a line end.
function(zv_message_regex out text)
  string(REGEX REPLACE "([()])" "\\\\\\1" text "${text}")
  string(REPLACE " " "[ \n]+" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(case forbidden-link allowed-links missing-folder)
  add_test(NAME layering.${case}
    COMMAND ${CMAKE_COMMAND} -S ${ZV_LAYERING_TESTS}/${case} -B ${ZV_LAYERING_WORK}/${case} -G Ninja)
endforeach()
zv_message_regex(forbidden "logging (layer 1) links framestore, which its row does not allow")
set_tests_properties(layering.forbidden-link PROPERTIES LABELS layering PASS_REGULAR_EXPRESSION "${forbidden}")
set_tests_properties(layering.allowed-links PROPERTIES LABELS layering PASS_REGULAR_EXPRESSION "layering accepted")
zv_message_regex(missing "ghost (layer 1) is marked BUILT, but its folder ghost has no CMakeLists.txt")
set_tests_properties(layering.missing-folder PROPERTIES LABELS layering PASS_REGULAR_EXPRESSION "${missing}"
  FAIL_REGULAR_EXPRESSION "planned")

add_test(NAME layering.forbidden-include
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check-layers --build ${CMAKE_BINARY_DIR}
          --only zvtools=${ZV_LAYERING_TESTS}/forbidden-include/ForbiddenInclude.cpp)
set_tests_properties(layering.forbidden-include PROPERTIES LABELS layering
  PASS_REGULAR_EXPRESSION "ForbiddenInclude.cpp:3: zvtools may not include <framestore/FrameData.h> \\(framestore\\)")

# The UI rows alone take QtWidgets and QtWebEngine: a link from another row, direct or through a
# UI row, fails the configure, and an include of their headers the include check.
add_test(NAME layering.ui-link
  COMMAND ${CMAKE_COMMAND} -S ${ZV_LAYERING_TESTS}/ui-link -B ${ZV_LAYERING_WORK}/ui-link -G Ninja)
string(CONCAT ZV_UI_LINKS
  "zvtools \\(layer 3\\) links Qt6::Widgets, which only the rows marked UI may link.*"
  "zvtools \\(layer 3\\) links singleapplication, a UI row, which only the rows marked UI may link")
set_tests_properties(layering.ui-link PROPERTIES LABELS layering PASS_REGULAR_EXPRESSION "${ZV_UI_LINKS}")
add_test(NAME layering.ui-include
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check-layers --build ${CMAKE_BINARY_DIR}
          --only zvtools=${ZV_LAYERING_TESTS}/ui-include/WidgetInclude.cpp)
string(CONCAT ZV_UI_INCLUDES
  "WidgetInclude.cpp:4: zvtools may not include <QWidget> \\(QtWidgets\\): only the rows marked UI draw windows "
  "and web views\n[^\n]*WidgetInclude.cpp:5: zvtools may not include <QtWebEngineCore/QWebEnginePage> "
  "\\(QtWebEngineCore\\)[^\n]*\ncheck-layers: 2 include")
set_tests_properties(layering.ui-include PROPERTIES LABELS layering PASS_REGULAR_EXPRESSION "${ZV_UI_INCLUDES}")

# The clang syntax pass on two sources GCC builds: it names the one clang refuses, and only it.
set(ZV_SYNTAX_WORK ${ZV_LAYERING_WORK}/clang-syntax)
set(ZV_SYNTAX_COMMANDS "")
foreach(source Refused Taken)
  string(APPEND ZV_SYNTAX_COMMANDS
    "{\"directory\": \"${ZV_SYNTAX_WORK}\", \"file\": \"${ZV_LAYERING_TESTS}/clang-syntax/${source}.cpp\", "
    "\"command\": \"c++ -std=c++20 -Werror -o ${source}.o -c ${ZV_LAYERING_TESTS}/clang-syntax/${source}.cpp\"},\n")
endforeach()
string(REGEX REPLACE ",\n$" "\n" ZV_SYNTAX_COMMANDS "${ZV_SYNTAX_COMMANDS}")
file(WRITE ${ZV_SYNTAX_WORK}/compile_commands.json "[\n${ZV_SYNTAX_COMMANDS}]\n")
add_test(NAME layering.clang-syntax
  COMMAND ${CMAKE_COMMAND} -E env ZV_CHECK_SYNTAX_CACHE=${ZV_SYNTAX_WORK}/passed.json
          /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check-syntax --build ${ZV_SYNTAX_WORK})
set_tests_properties(layering.clang-syntax PROPERTIES LABELS layering
  PASS_REGULAR_EXPRESSION "clang refuses cmake/tests/clang-syntax/Refused.cpp:.*clang 14 refuses 1 of 2 sources")

# The README's roads name files and functions that exist; on a stale map the check names each
# missing file, missing function, unreadable hop and name without its file.
add_test(NAME layering.readme-roads
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check-readme-roads --readme ${CMAKE_SOURCE_DIR}/README.md)
set_tests_properties(layering.readme-roads PROPERTIES LABELS layering PASS_REGULAR_EXPRESSION "^roads checked: "
  FAIL_REGULAR_EXPRESSION "fault")
string(CONCAT ZV_STALE_ROADS
  "storage/src/ImageDispatcher.cpp: no ImageDispatcher::vanished\n"
  "storage/src/vol_files/Gone.cpp: no such file\n"
  "storage/src/ImageDispatcher.cpp: \"it stores the frame\" is no function name[^\n]*\n"
  "\"VolArchive::putFrameData\" is named without its file\n"
  "4 fault\\(s\\) in the roads of ")
add_test(NAME layering.readme-stale-roads
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check-readme-roads
          --readme ${ZV_LAYERING_TESTS}/readme-roads/README.md --root ${CMAKE_SOURCE_DIR})
set_tests_properties(layering.readme-stale-roads PROPERTIES LABELS layering PASS_REGULAR_EXPRESSION "${ZV_STALE_ROADS}")
