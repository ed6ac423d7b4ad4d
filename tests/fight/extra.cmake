# The test programs carry the game's dialogs, which the connection set-up
# shows while it waits.
foreach(target ${QV_TEST_TARGETS})
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/resources/game.rc)
  add_dependencies(${target} game_icon)
endforeach()

# Object files of the stage and fighter tests, written by tools/make-vqo from
# the descriptions in objects/ (the newest version), and the renderer's
# shader archive that their renderer is built from.
file(GLOB fight_vqo_descriptions CONFIGURE_DEPENDS ${QV_TEST_DIR}/objects/*.json)
set(fight_vqo_outputs "")
foreach(description ${fight_vqo_descriptions})
  get_filename_component(stem ${description} NAME_WE)
  set(out ${QV_FIXTURE_DIR}/objects/${stem}.vqo)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_FIXTURE_DIR}/objects
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-vqo ${description} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-vqo ${description} ${QV_TEST_DIR}/extra.cmake
    VERBATIM)
  list(APPEND fight_vqo_outputs ${out})
endforeach()
add_custom_target(fixtures_fight_vqo DEPENDS ${fight_vqo_outputs})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_fight_vqo renderer_csa)
endforeach()

# Models of the fight tests: object files written by tools/make-vqo and an
# effect data file by tools/make-effect, from the descriptions in models/.
set(fight_model_outputs "")
foreach(stem fighter)
  set(out ${QV_FIXTURE_DIR}/${stem}.vqo)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_FIXTURE_DIR}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-vqo --version 13 ${QV_TEST_DIR}/models/${stem}.json ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-vqo ${QV_TEST_DIR}/models/${stem}.json ${QV_TEST_DIR}/extra.cmake
    VERBATIM)
  list(APPEND fight_model_outputs ${out})
endforeach()
set(effdata_out ${QV_FIXTURE_DIR}/effdata.dat)
add_custom_command(OUTPUT ${effdata_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_FIXTURE_DIR}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-effect ${QV_TEST_DIR}/models/effdata.json ${effdata_out}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-effect ${QV_TEST_DIR}/models/effdata.json ${QV_TEST_DIR}/extra.cmake
  VERBATIM)
list(APPEND fight_model_outputs ${effdata_out})
add_custom_target(fixtures_fight_models DEPENDS ${fight_model_outputs})
# The engine and model tests build their renderer from the build's shader
# archive (bin/sys/renderer.csa, beside the test programs).
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_fight_models renderer_csa)
endforeach()

# The complete game of a headless two-player fight (game/ holds its scripts
# as sources): tools/make-fight-game writes the models, the effect data, the
# sound-effect groups, the "ver" file and the compiled scripts into
# fixtures/fight/game, listing them in files.txt.
file(GLOB_RECURSE fight_game_sources CONFIGURE_DEPENDS ${QV_TEST_DIR}/game/*.nut)
set(fight_game_list ${QV_FIXTURE_DIR}/game/files.txt)
add_custom_command(OUTPUT ${fight_game_list}
  COMMAND ${CMAKE_COMMAND} -E env NUTC=$<TARGET_FILE:nutc>
          python3 ${CMAKE_SOURCE_DIR}/tools/make-fight-game ${QV_TEST_DIR}/game ${QV_FIXTURE_DIR}/game
  DEPENDS nutc ${CMAKE_SOURCE_DIR}/tools/make-fight-game ${CMAKE_SOURCE_DIR}/tools/make-vqo
          ${CMAKE_SOURCE_DIR}/tools/make-effect ${CMAKE_SOURCE_DIR}/tools/compile-nut ${fight_game_sources}
          ${QV_TEST_DIR}/extra.cmake
  VERBATIM)
add_custom_target(fixtures_fight_game DEPENDS ${fight_game_list})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_fight_game)
endforeach()

# Speed of the fight's frame in both float builds (programs/FightBench.cpp
# over the fixture game): run by `make bench-fight`, not part of the tests.
foreach(fp sse2 x87)
  if(fp STREQUAL "sse2")
    set(bench bench_fight)
  else()
    set(bench bench_fight_x87)
  endif()
  add_executable(${bench} ${QV_TEST_DIR}/programs/FightBench.cpp ${QV_TEST_DIR}/FightGame.cpp
                 ${QV_TEST_DIR}/SystemFixture.cpp)
  target_link_libraries(${bench} PRIVATE tests_support_${fp})
  qv_link_subsystems(${bench} ${fp} fight app platform graphics3d)
  target_link_libraries(${bench} PRIVATE dep_squirrel_${fp} dep_gtest dep_gtest_main ${QV_WIN32_DIRECT_LIBS})
  target_compile_definitions(${bench} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(${bench} fixtures_fight_game renderer_csa)
endforeach()
