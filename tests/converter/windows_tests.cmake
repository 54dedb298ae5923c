# Included from tests/ in the Windows build: ingrrle.exe against the Linux
# converter of the same checkout (the default preset's build, which
# scripts/test makes first): the same bytes, messages and statuses, the
# user's files kept, Windows names, Ctrl-C from a console.
set(INGRRLE_NATIVE_BUILD ${PROJECT_SOURCE_DIR}/build/default CACHE PATH
  "The native build whose converter ingrrle.exe is compared with")
# Sends Ctrl-C through a console, as a user does.
add_executable(console_interrupt ${CMAKE_CURRENT_LIST_DIR}/console_interrupt.c)
target_compile_options(console_interrupt PRIVATE -Wall -Wextra -Werror)
target_link_options(console_interrupt PRIVATE -municode ${INGRRLE_STATIC_RUNTIME})
# Reads what a program writes to a named pipe, a device as outputs go.
add_executable(pipe_reader ${CMAKE_CURRENT_LIST_DIR}/pipe_reader.c)
target_compile_options(pipe_reader PRIVATE -Wall -Wextra -Werror)
target_link_options(pipe_reader PRIVATE -municode ${INGRRLE_STATIC_RUNTIME})
add_test(NAME windows_converter
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows_tool_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:ingrrle_tool> $<TARGET_FILE:console_interrupt> ${INGRRLE_NATIVE_BUILD}
          ${INGRRLE_SAMPLES_DIR} ${CMAKE_CURRENT_BINARY_DIR}/windows_converter_work $<TARGET_FILE:pipe_reader>)
set_tests_properties(windows_converter PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${WINE_ENV}"
  SKIP_RETURN_CODE 77)

# The libraries ingrrle.exe links (scripts/windows-deps): none older than
# this machine's own packages of them, and the zip's note naming them.
add_test(NAME windows_libraries
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows_libraries_test.sh ${INGRRLE_WIN32_DEPS})
