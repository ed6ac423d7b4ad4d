# --- object files ---------------------------------------------------------------
# Object files written by tools/make-vqo from the descriptions in objects/:
# every description at every version 0 to 13, each with the list of its
# fields' offsets (<name>_v<N>.fields) for the damage tests.
file(GLOB vqo_descriptions CONFIGURE_DEPENDS ${QV_TEST_DIR}/objects/*.json)
set(vqo_outputs "")
foreach(description ${vqo_descriptions})
  get_filename_component(stem ${description} NAME_WE)
  foreach(version RANGE 0 13)
    set(out ${QV_FIXTURE_DIR}/${stem}_v${version}.vqo)
    set(fields ${QV_FIXTURE_DIR}/${stem}_v${version}.fields)
    add_custom_command(OUTPUT ${out} ${fields}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_FIXTURE_DIR}
      COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-vqo --version ${version} --fields ${fields}
              ${description} ${out}
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-vqo ${description} ${QV_TEST_DIR}/extra.cmake
      VERBATIM)
    list(APPEND vqo_outputs ${out} ${fields})
  endforeach()
endforeach()
add_custom_target(fixtures_graphics3d_vqo DEPENDS ${vqo_outputs})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_graphics3d_vqo)
endforeach()
# --- end of object files --------------------------------------------------------
