# Resource archives written by the fixture generator (tools/make-vrch).
# zurArchiveTest.cpp knows every member listed here.
set(vrch ${CMAKE_SOURCE_DIR}/tools/make-vrch)
set(dir ${QV_FIXTURE_DIR})
# 20-byte header + entries "pad" (18 bytes) and "odd.bin" (26 bytes) = 64;
# 446 bytes of padding put odd.bin at offset 0x1FE.
string(REPEAT "p" 446 pad_0x1fe)
# The nested archive is stored in its plain layout: the outer archive's
# scrambling covers it. Scrambling twice gives the plain bytes back.
set(unscramble "(lambda a: open(a[2], 'wb').write(bytes(b ^ (i & 255) for i, b in enumerate(open(a[1], 'rb').read()))))(__import__('sys').argv)")
set(outputs ${dir}/sys.dat ${dir}/sys0.dat ${dir}/empty.dat ${dir}/bad-magic.dat ${dir}/bad-second.dat
    ${dir}/odd.dat ${dir}/inner.dat ${dir}/inner-plain.bin ${dir}/outer.dat)
add_custom_command(OUTPUT ${outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
  COMMAND python3 ${vrch} ${dir}/sys.dat "Sys/Base.cnut=compiled base script"
          "Ｆｕｌｌ/Ａ.txt=full width" "../fixtures/platform/loose.txt=from the first archive"
          "Dup.txt=first of two" "dup.txt=second of two"
  COMMAND python3 ${vrch} ${dir}/sys0.dat "../FIXTURES/PLATFORM/LOOSE.TXT=from the second archive"
          "only0.txt=only in the second"
  COMMAND python3 ${vrch} ${dir}/empty.dat
  COMMAND python3 ${vrch} ${dir}/bad-magic.dat --magic VRCX "a.txt=x"
  COMMAND python3 ${vrch} ${dir}/bad-second.dat --second 1 "a.txt=x"
  COMMAND python3 ${vrch} ${dir}/odd.dat "pad=${pad_0x1fe}" "odd.bin=crossing the 0x200 boundary"
  COMMAND python3 ${vrch} ${dir}/inner.dat "Inner/Deep.txt=deep inside"
  COMMAND python3 -c ${unscramble} ${dir}/inner.dat ${dir}/inner-plain.bin
  COMMAND python3 ${vrch} ${dir}/outer.dat "x=odd" "Pack/Inner.dat=@${dir}/inner-plain.bin"
          "After.txt=outer bytes"
  DEPENDS ${vrch} ${QV_TEST_DIR}/extra.cmake
  VERBATIM)
# The loose file that the first two archives hide.
file(WRITE ${dir}/loose.txt "from the disk")
add_custom_target(fixtures_platform DEPENDS ${outputs})
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} fixtures_platform)
endforeach()

# The program the fatal-hook tests start (programs/ReportProbe.cpp): the
# default hook ends the process, so it runs apart from the test program.
add_executable(report_probe ${QV_TEST_DIR}/programs/ReportProbe.cpp)
qv_link_subsystems(report_probe sse2 platform)
foreach(target ${QV_TEST_TARGETS})
  add_dependencies(${target} report_probe)
endforeach()
