// Finding a procedure of a library that is loaded at run time, typed as the caller's
// pointer.
#pragma once

#include <windows.h>

// Sets *procedure to the export name of module; true when the module has it.
template <typename Procedure>
bool find_procedure(HMODULE module, const char* name, Procedure* procedure) {
    *procedure = reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *procedure != nullptr;
}
