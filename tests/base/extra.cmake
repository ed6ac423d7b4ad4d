# A pack container written by the fixture generator with the pack layer's
# per-position scrambling. The entry text is longer than 256 bytes so that
# its keys wrap; lfmTest.cpp builds the same text.
string(REPEAT "0123456789" 30 long_text)
set(packed ${QV_FIXTURE_DIR}/packed.jqm)
add_custom_command(OUTPUT ${packed}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_FIXTURE_DIR}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-jqm ${packed} --pack
          "first.bin=abc" "Model/Floor.txt=${long_text}"
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-jqm ${QV_TEST_DIR}/extra.cmake
  VERBATIM)
add_custom_target(fixtures_base DEPENDS ${packed})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_base)
endforeach()
