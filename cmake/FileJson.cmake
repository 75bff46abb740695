# fj_library(name SOURCES ... DEPS ...): a static library of one folder.
function(fj_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# fj_test(name SOURCES ... DEPS ...): a GoogleTest executable registered with ctest.
function(fj_test name)
  if(NOT FILE_JSON_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# embed_file(target symbol path): a library exposing the bytes of `path` as
#   extern "C" const char symbol[]; extern "C" const char symbol_end[];
# The file is assembled in (.incbin), so large files cost no compile time.
function(embed_file target symbol path)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${target}.S)
  file(WRITE ${asm}.in
    "  .section .rodata\n"
    "  .global ${symbol}\n"
    "  .global ${symbol}_end\n"
    "  .balign 16\n"
    "${symbol}:\n"
    "  .incbin \"${path}\"\n"
    "${symbol}_end:\n"
    "  .byte 0\n"
    "  .section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${path})
  add_library(${target} STATIC ${asm})
endfunction()
