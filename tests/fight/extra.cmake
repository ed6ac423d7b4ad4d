# One side of a two-machine game (programs/NetPeer.cpp): the connection tests
# start two of them, or one against a fake peer. It and the test programs
# carry the game's dialogs, which the connection set-up shows while it waits.
add_executable(net_peer ${QV_TEST_DIR}/programs/NetPeer.cpp ${CMAKE_SOURCE_DIR}/resources/game.rc)
add_dependencies(net_peer game_icon)
qv_link_subsystems(net_peer sse2 fight app platform graphics3d)
target_link_libraries(net_peer PRIVATE ${QV_WIN32_DIRECT_LIBS})
foreach(target ${QV_TEST_TARGETS})
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/resources/game.rc)
  add_dependencies(${target} net_peer game_icon)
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
