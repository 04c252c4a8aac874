# Stage times (ms) of one warm start, from the trace of
#   WINEDEBUG=+timestamp,+pid,+loaddll,+process wine BUNDLE.exe 2>trace.txt
# of a cache-mode bundle whose cache is filled (awk -v module=NAME for a main module not
# named app.dll; Wine's
# time stamps are whole milliseconds). The stages: the image to msvcrt loaded, the
# run-time library's start to the launcher's first call, the instance and cache check, the
# libraries loaded after the check before the child, the child's creation, the child's
# start to its first own call, and from there to the main module loaded (run_code next).
BEGIN { FS = ":"; if (module == "") module = "app.dll" }
/NtQueryInformationProcess|wine32|multiarch|execute|apt-get/ { next }
{ t = $1 * 1000; pid = $2 }
parent == "" && /loaddll/ { parent = pid; exe = t }
pid == parent && /msvcrt.dll/ && !crt { crt = t }
pid == parent && /ZORBLE_ONEFILE_PARENT" 0/ && !first { first = t }
pid == parent && /SetEnvironmentVariableW \(L"ZORBLE_ONEFILE_DIRECTORY/ && !checked { checked = t }
pid == parent && /CreateProcessInternalW app/ { create = t }
pid == parent && /CreateProcessInternalW started/ { started = t }
pid != parent && /loaddll/ && /msvcrt.dll/ && !ccrt { ccrt = t }
pid != parent && /ZORBLE_ONEFILE_PARENT" 0/ && !cfirst { cfirst = t }
pid != parent && /loaddll/ && index($0, module) { app = t }
END {
  printf "exe->msvcrt %5.1f  crt-init %5.1f  check %5.1f  libs-before-child %5.1f  create %5.1f  child-start %5.1f  to-main-module %5.1f  total %6.1f\n",
    crt - exe, first - crt, checked - first, create - checked, started - create, cfirst - started, app - cfirst, app - exe
}
