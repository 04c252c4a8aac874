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
