/* The contract between a Zorble Onefile executable and the application's main module:
 * the entry the launcher calls and the environment it hands over. Plain C and C++. */
#ifndef ZORBLE_ONEFILE_H
#define ZORBLE_ONEFILE_H

#include <stddef.h> /* wchar_t in C */

/* The main module is a DLL, the first entry of the bundle. A nested instance of the
 * launcher loads it from the unpacked directory (its imports are looked for in that
 * directory and in System32, not in the current directory or along PATH), looks up the
 * export "run_code" by that exact, undecorated name, and calls it once:
 *
 *   argc         the process's argument count (at least 1).
 *   argv         argc wide, NUL-terminated strings, then a null pointer. argv[0] is the
 *                launcher executable's own path; argv[1] onwards are the user's arguments,
 *                unchanged. The argv[0] the user typed is in ZORBLE_ORIGINAL_ARGV0.
 *   module_path  the main module's full path: the unpacked directory, a backslash, the
 *                entry's relative name. The other bundled files lie next to it; the
 *                string stays valid until the process ends.
 *
 * The value returned becomes the exit status of the process the user started, all 32
 * bits unchanged (returning -1 gives 0xFFFFFFFF). The unpacked directory is deleted after
 * the process has ended, so files written there do not survive the run. */
#ifdef __cplusplus
#define ZORBLE_EXTERN_C extern "C"
#else
#define ZORBLE_EXTERN_C
#endif

/* Defines the entry: ZORBLE_RUN_CODE(argc, argv, module_path) { ... return status; } */
#define ZORBLE_RUN_CODE(argc, argv, module_path) \
    ZORBLE_EXTERN_C __declspec(dllexport) int run_code(int argc, wchar_t** argv, \
                                                       const wchar_t* module_path)

/* Type of the entry, for a program that loads a main module itself. */
typedef int (*zorble_run_code_function)(int argc, wchar_t** argv, const wchar_t* module_path);

/* Name of the export the launcher looks up. */
#define ZORBLE_RUN_CODE_EXPORT_NAME "run_code"

/* Hand-over variables, set by the first launcher process before the application starts
 * and inherited by every process the application starts. */

/* The directory that holds the launcher executable, without a trailing backslash: where
 * the user keeps the .exe, e.g. for files beside it. */
#define ZORBLE_ONEFILE_DIRECTORY_VARIABLE L"ZORBLE_ONEFILE_DIRECTORY"

/* argv[0] exactly as the user's command line gave it to the first launcher process. */
#define ZORBLE_ORIGINAL_ARGV0_VARIABLE L"ZORBLE_ORIGINAL_ARGV0"

/* The launcher executable's own full path: what a program packed as the main module starts
 * to run itself again (its argument 0 is its unpacked copy, which goes when the run ends). */
#define ZORBLE_ONEFILE_EXECUTABLE_VARIABLE L"ZORBLE_ONEFILE_EXECUTABLE"

#endif
