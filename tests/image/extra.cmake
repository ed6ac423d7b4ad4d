# Stand-in Susie plug-ins built from one source, in the fixture folder: a
# well-behaved one (it accepts only its own "QVSP" files) and broken variants.
# The start-up test copies the good one beside itself while it runs.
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
  add_library(${target} SHARED ${QV_TEST_DIR}/programs/SusieProbe.cpp)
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
