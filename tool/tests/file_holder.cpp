// Test counterpart: another process that keeps files open until its standard
// input ends.
//   file_holder write PATH...   open each file for appending (writing)
//   file_holder read PATH...    open each file for reading
//   file_holder archive PATH    open the archive read-only through the library
// Prints "ready" once everything is open; exits 1 if something cannot be opened.
#include <cstdio>
#include <cstring>
#include <vector>

#include <QString>

#include "zip_file.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* mode = argv[1];
    std::vector<FILE*> files;
    vqrzip::ZIP_File archive;

    if (std::strcmp(mode, "archive") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        if (archive.Open(reinterpret_cast<const vqrzip::WideChar*>(path.utf16()), 1) != vqrzip::ZIP_OK)
            return 1;
    } else {
        const char* openMode = std::strcmp(mode, "write") == 0 ? "ab" : "rb";
        for (int i = 2; i < argc; ++i) {
            FILE* file = std::fopen(argv[i], openMode);
            if (!file) return 1;
            files.push_back(file);
        }
    }

    std::puts("ready");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    for (FILE* file : files) std::fclose(file);
    return 0;
}
