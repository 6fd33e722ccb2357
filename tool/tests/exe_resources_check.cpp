// Reads the version resource and the manifest of the exe named on the command
// line where Explorer and the loader find them, and checks what a user, a
// support desk and an administrator rely on. Prints each fault; exits 1 on any.
//   exe_resources_check EXE VERSION
// VERSION is the build's own, "major.minor.patch".
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int faults = 0;

void Fault(const wchar_t* what, const std::wstring& seen) {
    std::printf("FAULT: %ls (seen: \"%ls\")\n", what, seen.c_str());
    ++faults;
}

std::wstring FullPath(const wchar_t* path) {
    DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(path, size, &full[0], nullptr));
    return full;
}

// "a.b.c" of a version's two halves; a fourth part that is not 0 is shown too,
// so that it never matches.
std::wstring Version(DWORD high, DWORD low) {
    wchar_t text[64];
    std::swprintf(text, 64, L"%u.%u.%u", HIWORD(high), LOWORD(high), HIWORD(low));
    std::wstring version = text;
    if (LOWORD(low) != 0) version += L"." + std::to_wstring(LOWORD(low));
    return version;
}

void CheckVersionResource(const std::wstring& exe, const std::wstring& version) {
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
    if (info.empty() || !GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
        Fault(L"no version resource", exe);
        return;
    }
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        Fault(L"no fixed file information", L"");
    } else {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        if (Version(fixed->dwFileVersionMS, fixed->dwFileVersionLS) != version)
            Fault(L"fixed file version", Version(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
        if (Version(fixed->dwProductVersionMS, fixed->dwProductVersionLS) != version)
            Fault(L"fixed product version", Version(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    }

    // The strings are found through the language and code page the resource
    // declares, as Explorer finds them.
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < 2 * sizeof(WORD)) {
        Fault(L"no translation", L"");
        return;
    }
    const auto* translation = static_cast<const WORD*>(value);
    wchar_t block[64];
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

    const std::wstring fileName = exe.substr(exe.find_last_of(L"\\/") + 1);
    struct Field {
        const wchar_t* name;
        const std::wstring* expected;  // null: any text
    };
    const Field fields[] = {
        {L"FileVersion", &version},   {L"ProductVersion", &version}, {L"OriginalFilename", &fileName},
        {L"ProductName", nullptr},    {L"FileDescription", nullptr}, {L"CompanyName", nullptr},
        {L"LegalCopyright", nullptr},
    };
    for (const Field& field : fields) {
        const std::wstring query = block + std::wstring(field.name);
        if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length <= 1) {
            Fault(L"missing string", field.name);
            continue;
        }
        const std::wstring text(static_cast<const wchar_t*>(value));
        std::printf("%ls: %ls\n", field.name, text.c_str());
        if (field.expected && text != *field.expected) Fault(field.name, text);
    }
}

void CheckManifest(const std::wstring& exe) {
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        Fault(L"cannot load as data", exe);
        return;
    }
    // Resource 1 is the manifest the loader applies to a process.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!data) {
        Fault(L"no manifest", exe);
        FreeLibrary(module);
        return;
    }
    std::string manifest(data, SizeofResource(module, found));
    FreeLibrary(module);
    // What comments say does not count.
    for (size_t open; (open = manifest.find("<!--")) != std::string::npos;)
        manifest.erase(open, manifest.find("-->", open) + 3 - open);

    // One execution level, asInvoker: the tool never asks to be elevated.
    const std::string element = "<requestedExecutionLevel";
    const size_t at = manifest.find(element);
    const size_t attribute = manifest.find(" level=\"", at);
    std::string level;
    if (attribute < manifest.find('>', at)) {
        const size_t value = attribute + 8;
        level = manifest.substr(value, manifest.find('"', value) - value);
    }
    if (level != "asInvoker" ||
        (at != std::string::npos && manifest.find(element, at + 1) != std::string::npos))
        Fault(L"execution level", std::wstring(level.begin(), level.end()));
    // Entry names in archives follow the ANSI code page; UTF-8 would change them.
    if (manifest.find("activeCodePage") != std::string::npos) Fault(L"the manifest sets the code page", L"");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: exe_resources_check EXE VERSION\n");
        return 2;
    }
    const std::wstring exe = FullPath(argv[1]);
    CheckVersionResource(exe, argv[2]);
    CheckManifest(exe);
    return faults == 0 ? 0 : 1;
}
