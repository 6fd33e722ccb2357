// Holds one file open for the file layer tests, from a process of its own.
//   file_layer_holder MODE PATH
// MODE is the access and sharing of a library handle ("read", "read-exclusive",
// "read-write", "read-write-exclusive", "read-sharing-write") or the open of
// an unrelated program
// ("foreign-read", "foreign-write"). Prints "held" or "refused", then keeps
// the file open until its standard input ends.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "vqrzip/file_layer.h"
#include "test_platform.h"

using namespace vqrzip;

namespace {

// The library handle held, closed once the caller lets go.
FileHandle held = INVALID_FILE;

bool Hold(const char* mode, const char* path) {
    if (std::strcmp(mode, "foreign-read") == 0) return test_platform::OpenForeign(path, false);
    if (std::strcmp(mode, "foreign-write") == 0) return test_platform::OpenForeign(path, true);
    struct Mode {
        const char* name;
        FileAccess access;
        FileShare share;
    };
    const Mode modes[] = {{"read", ACCESS_READ, SHARE_READ},
                          {"read-exclusive", ACCESS_READ, SHARE_NONE},
                          {"read-write", ACCESS_READ_WRITE, SHARE_READ},
                          {"read-write-exclusive", ACCESS_READ_WRITE, SHARE_NONE},
                          {"read-sharing-write", ACCESS_READ, SHARE_READ_WRITE}};
    for (const Mode& m : modes) {
        if (std::strcmp(mode, m.name) == 0) {
            std::u16string wide = std::filesystem::u8path(path).u16string();
            held = FileOpen(wide.c_str(), m.access, m.share, OPEN_EXISTING_FILE);
            return held != INVALID_FILE;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::puts(Hold(argv[1], argv[2]) ? "held" : "refused");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    FileClose(held);
    return 0;
}
