# The sample game's whole-program tests run copies of both programs on the
# data the build wrote beside them (tools/sample-game).
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} sample_game sample_check make_ogg nutc lounge renderer_csa game_sse2 game_x87)
endforeach()

# The generator refuses a sample that the engine's readers refuse: it fails,
# names the member and writes nothing into its output folder. Each case is a
# small game tree with one bad member.
set(broken_cases
  "group:start/seList.prp:@se0 name=missing"
  "image:start/back.png:not a picture"
  "sound:start/music.ogg:not a sound")
foreach(case ${broken_cases})
  string(REPLACE ":" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 member)
  list(GET parts 2 text)
  set(tree ${QV_FIXTURE_DIR}/broken-${name})
  file(WRITE ${tree}/res/${member} "${text}\n")
  file(WRITE ${tree}/ver "1\n")
  file(MAKE_DIRECTORY ${tree}/system)
  add_test(NAME tests_game_generator_refuses_broken_${name}
    COMMAND bash -c "rm -rf out work; ! python3 \"$1\" --source \"$2\" --out out --work work --nutc \"$3\" \
                     --ogg \"$4\" --check \"$5\" 2>err && grep -q 'sample_check: res.dat: ${member}' err \
                     && test ! -e out/res.dat"
            -- ${CMAKE_SOURCE_DIR}/tools/make-sample-game ${tree} $<TARGET_FILE:nutc> $<TARGET_FILE:make_ogg>
               $<TARGET_FILE:sample_check>
    WORKING_DIRECTORY ${tree})
endforeach()
