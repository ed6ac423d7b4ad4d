# The sample game's whole-program tests run copies of both programs on the
# data the build wrote beside them (tools/sample-game).
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} sample_game renderer_csa game_sse2 game_x87)
endforeach()
