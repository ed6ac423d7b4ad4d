# Stand-in Susie plug-ins built from one source: the well-behaved one also
# lands beside the test programs as "qvprobe.spi" (the start-up search looks
# there); it accepts only its own "QVSP" files, so other programs that find it
# are not affected. The broken variants stay in the fixture folder.
set(susie_dir ${QV_FIXTURE_DIR}/susie)
file(MAKE_DIRECTORY ${susie_dir}/folder.spi)
file(WRITE ${susie_dir}/text.spi "not a library")
set(variants
  "good|"
  "upper|PROBE_VERSION=\"00IN\""
  "wrong_version|PROBE_VERSION=\"00AM\""
  "zero_result|PROBE_INFO_RESULT=0"
  "no_plugin_info|PROBE_NO_PLUGIN_INFO"
  "no_picture_info|PROBE_NO_PICTURE_INFO")
foreach(variant ${variants})
  string(REPLACE "|" ";" parts "${variant}")
  list(GET parts 0 name)
  list(LENGTH parts count)
  set(target susie_${name})
  add_library(${target} SHARED ${QV_TEST_DIR}/programs/susie_probe.cpp)
  if(count GREATER 1)
    list(GET parts 1 define)
    if(define)
      target_compile_definitions(${target} PRIVATE ${define})
    endif()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ".spi"
    RUNTIME_OUTPUT_DIRECTORY ${susie_dir} LIBRARY_OUTPUT_DIRECTORY ${susie_dir})
  foreach(test ${QV_TEST_TARGETS})
    add_dependencies(${test} ${target})
  endforeach()
endforeach()

list(GET QV_TEST_TARGETS 0 first_test)
add_custom_target(susie_beside_tests
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:susie_good> $<TARGET_FILE_DIR:${first_test}>/qvprobe.spi
  DEPENDS susie_good VERBATIM)
foreach(test ${QV_TEST_TARGETS})
  add_dependencies(${test} susie_beside_tests)
endforeach()
