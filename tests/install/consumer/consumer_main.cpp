// The consumer project's main module: prints its arguments, the directory handed over,
// and the bundled data file found beside itself; returns 40 + the number of arguments.
#include <zorble/onefile.h>

#include <windows.h>

#include <string>

static std::string utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return result;
}

static std::string data_file_text(const wchar_t* module_path) {
    std::wstring path = module_path;
    path = path.substr(0, path.find_last_of(L'\\')) + L"\\data\\greeting.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(missing)\n";
    char buffer[256];
    DWORD read = 0;
    (void)ReadFile(file, buffer, sizeof buffer, &read, nullptr);  // a short read shows in the output
    CloseHandle(file);
    return std::string(buffer, read);
}

ZORBLE_RUN_CODE(argc, argv, module_path) {
    wchar_t directory[32768] = L"(not set)";
    (void)GetEnvironmentVariableW(ZORBLE_ONEFILE_DIRECTORY_VARIABLE, directory, 32768);
    std::string report;
    for (int i = 1; i < argc; ++i)
        report += "argument: " + utf8(argv[i]) + "\n";
    report += "directory: " + utf8(directory) + "\n";
    report += "data: " + data_file_text(module_path);
    DWORD written = 0;
    (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.data(),
                    static_cast<DWORD>(report.size()), &written, nullptr);
    return 40 + argc - 1;
}
