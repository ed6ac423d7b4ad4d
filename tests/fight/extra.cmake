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
