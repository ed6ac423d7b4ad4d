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

# --- effect files (L3DEffectManagerTest.cpp) ----------------------------------------
# Definition and data files written by tools/make-effect from the
# descriptions in effects/, each with the list of its fields' offsets.
file(GLOB effect_descriptions CONFIGURE_DEPENDS ${QV_TEST_DIR}/effects/*.json)
set(effect_outputs "")
foreach(description ${effect_descriptions})
  get_filename_component(stem ${description} NAME_WE)
  set(out ${QV_FIXTURE_DIR}/effects/${stem}.dat)
  set(fields ${QV_FIXTURE_DIR}/effects/${stem}.fields)
  add_custom_command(OUTPUT ${out} ${fields}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_FIXTURE_DIR}/effects
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-effect --fields ${fields} ${description} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-effect ${description} ${QV_TEST_DIR}/extra.cmake
    VERBATIM)
  list(APPEND effect_outputs ${out} ${fields})
endforeach()
add_custom_target(fixtures_graphics3d_effects DEPENDS ${effect_outputs})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_graphics3d_effects)
endforeach()
# --- end of effect files --------------------------------------------------------

# --- texture files (L3DTextureTest.cpp) ---------------------------------------
# Each row is name|arguments, the arguments separated by commas.
# Solid-colour DXT levels and small "raw" images, written by tools/make-vqt
# over the container writer; each damaged file differs from a good one in the
# one way its name says.
set(qv_vqt_dir ${QV_FIXTURE_DIR}/textures)
set(qv_vqt_files
  "txcc256|--magic,TXCC,--edge,256,--colour,00FF00,--raw-png,4x4:FF00FF00"
  "txca64|--magic,TXCA,--edge,64,--colour,FF0000,--alpha-nibble,15,--raw-png,8x8:300000FF"
  "nospec|--no-spec,--raw-png,4x4:FF00FF00"
  "badmagic|--magic,TXCX,--edge,64,--raw-png,4x4:FF00FF00"
  "rawonly|--magic,TXCC,--edge,64,--no-compress,--raw-png,4x4:FF00FF00"
  "shortspec|--magic,TXCC,--edge,64,--spec-bytes,6,--raw-png,4x4:FF00FF00"
  "shortlevel|--magic,TXCC,--edge,64,--short-level"
  "edge200|--magic,TXCC,--edge,200,--levels,1"
  "rawbroken|--magic,TXCA,--edge,64,--raw,${CMAKE_SOURCE_DIR}/tools/make-vqt")
set(qv_vqt_outputs "")
foreach(item ${qv_vqt_files})
  string(REPLACE "|" ";" parts "${item}")
  string(REPLACE "," ";" parts "${parts}")
  list(GET parts 0 name)
  list(REMOVE_AT parts 0)
  set(out ${qv_vqt_dir}/${name}.vqt)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qv_vqt_dir}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-vqt ${out} ${parts}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-vqt ${CMAKE_SOURCE_DIR}/tools/make-jqm ${QV_TEST_DIR}/extra.cmake
    VERBATIM)
  list(APPEND qv_vqt_outputs ${out})
endforeach()
add_custom_target(fixtures_graphics3d_textures DEPENDS ${qv_vqt_outputs})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_graphics3d_textures)
endforeach()
# --- end of texture files -----------------------------------------------------

# --- renderer shader archive (L3DRendererTest.cpp) ------------------------------
# Written by tools/csa-assemble into the game data and the fixtures.
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} renderer_csa)
endforeach()
# --- end of renderer shader archive ---------------------------------------------

# --- texture loading benchmark (programs/TextureLoadBench.cpp) ------------------
# Run by hand or by `make bench`; not part of the tests.
add_executable(bench_texture_load ${QV_TEST_DIR}/programs/TextureLoadBench.cpp)
qv_link_subsystems(bench_texture_load sse2 graphics3d image base sound)
target_link_libraries(bench_texture_load PRIVATE tests_support_sse2 dep_png ${QV_WIN32_DIRECT_LIBS})
target_compile_definitions(bench_texture_load PRIVATE QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_texture_load renderer_csa)
# --- end of texture loading benchmark -------------------------------------------

# --- model drawing benchmark (programs/ModelDrawBench.cpp) ----------------------
# Run by hand or by `make bench`; not part of the tests. Its two models, one
# skinned and one with the same mesh bound rigid, are generated here.
set(qv_bench_models "")
foreach(variant skinned rigid)
  set(json ${QV_FIXTURE_DIR}/bench_${variant}.json)
  set(out ${QV_FIXTURE_DIR}/bench_${variant}.vqo)
  set(flag "")
  if(variant STREQUAL "rigid")
    set(flag "--rigid")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_FIXTURE_DIR}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-bench-model ${flag} ${json}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-vqo --version 13 ${json} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-bench-model ${CMAKE_SOURCE_DIR}/tools/make-vqo ${QV_TEST_DIR}/extra.cmake
    VERBATIM)
  list(APPEND qv_bench_models ${out})
endforeach()
add_custom_target(fixtures_graphics3d_bench_models DEPENDS ${qv_bench_models})
add_executable(bench_models ${QV_TEST_DIR}/programs/ModelDrawBench.cpp)
qv_link_subsystems(bench_models sse2 graphics3d image base sound)
target_link_libraries(bench_models PRIVATE tests_support_sse2 ${QV_WIN32_DIRECT_LIBS})
target_compile_definitions(bench_models PRIVATE QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_models renderer_csa fixtures_graphics3d_bench_models)
# --- end of model drawing benchmark ---------------------------------------------
