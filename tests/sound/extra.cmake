# --- MPEG audio fixtures (DgameMp3Test.cpp) -----------------------------------
# Encoded files and their references, made on the build machine by
# tools/make-mpeg-fixtures (lame, twolame, tools/make-mpeg, mpg123): the
# programs and test programs link no MPEG decoder of their own.
set(qv_mpeg_cases ${QV_FIXTURE_DIR}/mpeg/mpeg-cases.txt)
add_custom_command(OUTPUT ${qv_mpeg_cases}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-mpeg-fixtures ${QV_FIXTURE_DIR}/mpeg
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-mpeg-fixtures ${CMAKE_SOURCE_DIR}/tools/make-mpeg
          ${CMAKE_SOURCE_DIR}/tools/make-test-signal ${QV_TEST_DIR}/extra.cmake
  VERBATIM)
add_custom_target(fixtures_sound_mpeg DEPENDS ${qv_mpeg_cases})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_sound_mpeg)
endforeach()

# The decoder core built by the host compiler with the address and undefined
# behaviour sanitizers: it decodes every fixture and a fixed-seed, bounded
# run of damaged copies, and must finish without a report.
set(qv_dmp3_sources Dmp3Frame.cpp Dmp3Synth.cpp Dmp3Layer3.cpp Dmp3Layer12.cpp Dmp3Huffman.cpp)
list(TRANSFORM qv_dmp3_sources PREPEND ${CMAKE_SOURCE_DIR}/sound/)
set(qv_dmp3_host ${CMAKE_BINARY_DIR}/host/dmp3_host_check)
add_custom_command(OUTPUT ${qv_dmp3_host}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND g++ -std=c++17 -O1 -g -Wall -Wextra -fno-omit-frame-pointer -fsanitize=address,undefined
          -fno-sanitize-recover=all -I${CMAKE_SOURCE_DIR} ${QV_TEST_DIR}/programs/Dmp3HostCheck.cpp
          ${qv_dmp3_sources} -o ${qv_dmp3_host}
  DEPENDS ${QV_TEST_DIR}/programs/Dmp3HostCheck.cpp ${qv_dmp3_sources} ${CMAKE_SOURCE_DIR}/sound/Dmp3.h
  VERBATIM)
add_custom_target(dmp3_host_check ALL DEPENDS ${qv_dmp3_host})
add_dependencies(fixtures_sound_mpeg dmp3_host_check)
add_test(NAME tests_sound_dmp3_host_sanitized
  COMMAND sh -c "cd ${QV_FIXTURE_DIR}/mpeg && for f in *.mp1 *.mp2 *.mp3; do ${qv_dmp3_host} decode $f /dev/null || exit 1; done && ${qv_dmp3_host} mutate 21 40 *.mp1 *.mp2 *.mp3")
set_tests_properties(tests_sound_dmp3_host_sanitized PROPERTIES TIMEOUT 900 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")

# No program or test program may import an MPEG decoder.
add_test(NAME tests_sound_no_mpeg_imports
  COMMAND sh -c "for f in ${CMAKE_BINARY_DIR}/bin/*.exe; do x86_64-w64-mingw32-objdump -p $f | grep -i 'DLL Name' | grep -i -E 'mpg123|libmad|mp3|mpeg' && exit 1; done; exit 0")
# --- end of MPEG audio fixtures -------------------------------------------------

# --- MPEG decoding benchmark (programs/Dmp3Bench.cpp) ---------------------------
# Run by `make bench-mpeg` (tools/bench-mpeg); not part of the tests.
foreach(fp sse2 x87)
  set(name bench_mpeg)
  if(fp STREQUAL "x87")
    set(name bench_mpeg_x87)
  endif()
  add_executable(${name} ${QV_TEST_DIR}/programs/Dmp3Bench.cpp)
  qv_link_subsystems(${name} ${fp} sound base)
  target_link_libraries(${name} PRIVATE ${QV_WIN32_DIRECT_LIBS})
endforeach()
# --- end of MPEG decoding benchmark ---------------------------------------------
