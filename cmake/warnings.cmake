# Warnings for the project's own code; third-party targets are left as they come.
function(zorble_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
endfunction()
