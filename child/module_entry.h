// The nested instance's hand-over to the application: load the main module from the
// target directory and call its run_code.
#pragma once

// Loads main_module_path with the target directory as the only added DLL directory and
// returns what run_code returns. Ends with "Error, load DLL." (also, before anything is
// loaded, for a target directory that is not the parent's private one) or "Error, DLL
// entry point not found." (exit status 2).
int run_main_module(int argc, wchar_t** argv);
