# zor_rpm_changelog(DEBIAN_CHANGELOG OUTPUT): writes OUTPUT, the changelog of
# the RPM, from the Debian changelog, so that both packages tell one history.
# OUTPUT is rewritten only when its text changes.
function(zor_rpm_changelog debian_changelog output)
  file(STRINGS ${debian_changelog} debian_lines)
  set(rpm_changelog "")
  set(rpm_entry "")
  foreach(line IN LISTS debian_lines)
    if(line MATCHES "^zorremap \\(([^)]+)\\)")
      set(rpm_version ${CMAKE_MATCH_1})
      set(rpm_entry "")
    elseif(line MATCHES "^  \\* (.*)")
      string(APPEND rpm_entry "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)")
      string(APPEND rpm_entry "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)")
      string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}"
             " ${CMAKE_MATCH_1} - ${rpm_version}\n${rpm_entry}\n")
    endif()
  endforeach()
  file(WRITE ${output}.new "${rpm_changelog}")
  configure_file(${output}.new ${output} COPYONLY)
endfunction()
