# SPDX-License-Identifier: MIT
# The project's shared objects (the engine library, the host library, the Android effect,
# the LV2 module) are linked alike: with the C driver, since no C++ runtime is needed at
# run time (no exceptions, RTTI or heap objects), which keeps libstdc++ and libgcc_s out
# of NEEDED; exporting only what MAP lists; every symbol resolved at link time, except in
# sanitizer builds, whose runtimes resolve at load time from the executable.
function(zq_shared_object target map)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${map} -Wl,--no-undefined -Wl,-z,defs -Wl,--as-needed)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CMAKE_C_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -Wl,--unresolved-symbols=ignore-all)
  endif()
endfunction()
