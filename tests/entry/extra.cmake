# The GUI program that the entry-point tests start: the real WinMain with a
# test AppMain in place of the game's.
add_executable(entry_probe WIN32 ${QV_TEST_DIR}/programs/entry_probe.cpp)
target_link_options(entry_probe PRIVATE -Wl,-u,WinMain)
qv_link_subsystems(entry_probe sse2 base graphics3d image)
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} entry_probe)
endforeach()
