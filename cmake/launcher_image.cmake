# The image settings of the launcher stub, in one place for every program that is, or
# stands in for, a launcher: the stub itself, the benchmarks' bare programs and the
# packer tests' fixture stub.
function(zorble_launcher_image target)
  target_link_options(${target} PRIVATE
    -municode -mwindows -s
    -Wl,--subsystem,windows:6.0
    # large-address-aware is the linker's default for this target
    -Wl,--tsaware,--high-entropy-va,--dynamicbase,--nxcompat
    "SHELL:-Xlinker --stack -Xlinker 0x968000,0x1000"
    # Wine maps a 4096-aligned image instead of reading it whole, and the payload
    # section that the packer adds starts at a 4096-aligned offset too.
    -Wl,--file-alignment,4096)
endfunction()

# The PE link time stamp of a program that a release ships (the stub, zorble-pack.exe):
# ZORBLE_SOURCE_DATE_EPOCH, which scripts/build and scripts/release set to the commit's
# time, handed to the linker as SOURCE_DATE_EPOCH. It is part of the link command, so a new
# value links the program again; without one the stamp is the time of the link.
set(ZORBLE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING
    "PE link time stamp of the shipped programs, in seconds since 1970 (empty: link time)")
function(zorble_fixed_link_time target)
  if(ZORBLE_SOURCE_DATE_EPOCH)
    set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK
                 "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZORBLE_SOURCE_DATE_EPOCH}")
  endif()
endfunction()
