# A script compiled by the compile tool at build time (tools/compile-nut runs
# nutc under Wine), which ScriptContextTest loads through the engine's loader.
set(tool_cnut ${QV_FIXTURE_DIR}/tool.cnut)
add_custom_command(OUTPUT ${tool_cnut}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_FIXTURE_DIR}
  COMMAND ${CMAKE_COMMAND} -E env NUTC=$<TARGET_FILE:nutc>
          ${CMAKE_SOURCE_DIR}/tools/compile-nut ${QV_TEST_DIR}/fixtures/tool.nut ${tool_cnut}
  DEPENDS nutc ${CMAKE_SOURCE_DIR}/tools/compile-nut ${QV_TEST_DIR}/fixtures/tool.nut ${QV_TEST_DIR}/extra.cmake
  VERBATIM)
add_custom_target(fixtures_app DEPENDS ${tool_cnut})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_app)
endforeach()

# The tool refuses a source that does not compile: it names the place, fails
# and leaves no output behind.
file(WRITE ${QV_FIXTURE_DIR}/broken.nut "x <- 1;\nfunction f( {\n")
add_test(NAME tests_app_nutc_refuses_broken_source
  COMMAND bash -c "rm -f broken.cnut; ! NUTC=\"$1\" \"$2\" broken.nut broken.cnut 2>broken.err \
                   && grep -q '^nutc: broken.nut:2:' broken.err && test ! -e broken.cnut"
          -- $<TARGET_FILE:nutc> ${CMAKE_SOURCE_DIR}/tools/compile-nut
  WORKING_DIRECTORY ${QV_FIXTURE_DIR})

# The engine and system tests build their renderer from the build's shader
# archive (bin/sys/renderer.csa, beside the test programs).
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} renderer_csa)
endforeach()

# One side of a two-machine game (programs/NetPeer.cpp): the connection tests
# start two of them, or one against a fake peer. It and the test programs
# carry the game's dialogs, which the connection set-up shows while it waits.
add_executable(net_peer ${QV_TEST_DIR}/programs/NetPeer.cpp ${CMAKE_SOURCE_DIR}/resources/game.rc)
add_dependencies(net_peer game_icon)
qv_link_subsystems(net_peer sse2 app)
target_link_libraries(net_peer PRIVATE ${QV_WIN32_DIRECT_LIBS})
foreach(target ${QV_TEST_TARGETS})
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/resources/game.rc)
  add_dependencies(${target} net_peer game_icon)
endforeach()

# The GUI program that the entry-point tests start: the real entry point
# (appEntry) with a test main in place of the game's.
add_executable(entry_probe WIN32 ${QV_TEST_DIR}/programs/EntryProbe.cpp)
qv_link_subsystems(entry_probe sse2 app)
# A copy of it runs from a folder with the stand-in Susie plug-in of the
# image tests beside it.
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} entry_probe susie_good)
endforeach()

# The whole-program tests run copies of both game programs.
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} game_sse2 game_x87)
endforeach()

# Start-up benchmark (programs/StartupBench.cpp against programs/PresentOnce.cpp),
# run by hand or by `make bench-startup`; not part of the tests.
add_executable(present_once WIN32 ${QV_TEST_DIR}/programs/PresentOnce.cpp)
target_link_libraries(present_once PRIVATE d3d9)
target_link_options(present_once PRIVATE -static -static-libgcc)
add_executable(bench_startup ${QV_TEST_DIR}/programs/StartupBench.cpp)
target_link_libraries(bench_startup PRIVATE tests_support_sse2)
qv_link_subsystems(bench_startup sse2 app platform base graphics3d fight)
target_link_libraries(bench_startup PRIVATE dep_squirrel_sse2 ${QV_WIN32_DIRECT_LIBS})
target_compile_definitions(bench_startup PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_startup present_once game_sse2 game_x87 renderer_csa)

# --- sprite drawing benchmark (programs/SpriteBench.cpp) -------------------------
# Run by `make bench-sprites`; not part of the tests.
add_executable(bench_sprites ${QV_TEST_DIR}/programs/SpriteBench.cpp)
qv_link_subsystems(bench_sprites sse2 app fight platform graphics3d image base sound)
target_link_libraries(bench_sprites PRIVATE dep_squirrel_sse2 ${QV_WIN32_DIRECT_LIBS})
add_dependencies(bench_sprites renderer_csa)
# --- end of sprite drawing benchmark ----------------------------------------------
