// Plays a virus scanner or an indexer on the folders it watches: whenever a
// file is new there, or has changed since, it opens it as soon as it can,
// for reading and sharing reading alone, reads it, holds it for a moment and
// lets go.
//   scanner HOLD_MS FOLDER...
// Prints "watching" once it watches, and runs until its standard input
// ends; then prints "held N", the number of times it held a file.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vqrzip/file_layer.h"

namespace fs = std::filesystem;

namespace {

// A file as the scanner last saw it: its name, size and last-write time.
std::string Look(const fs::directory_entry& entry) {
    std::error_code error;
    const auto size = entry.file_size(error);
    const auto written = entry.last_write_time(error).time_since_epoch().count();
    return entry.path().string() + "|" + std::to_string(size) + "|" + std::to_string(written);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const auto hold = std::chrono::milliseconds(std::atoi(argv[1]));
    const std::vector<fs::path> folders(argv + 2, argv + argc);
    std::atomic<bool> going{true};
    std::thread input([&going] {
        while (std::getchar() != EOF) {
        }
        going = false;
    });
    std::puts("watching");
    std::fflush(stdout);

    std::set<std::string> scanned;
    int held = 0;
    char buffer[65536];
    while (going) {
        for (const fs::path& folder : folders) {
            std::error_code error;
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                if (!it->is_regular_file(error)) continue;
                const std::string seen = Look(*it);
                if (scanned.count(seen)) continue;
                const vqrzip::ScopedFile file(vqrzip::FileOpen(it->path().u16string().c_str(),
                                                               vqrzip::ACCESS_READ, vqrzip::SHARE_READ,
                                                               vqrzip::OPEN_EXISTING_FILE));
                // Refused: tried again on the next look.
                if (!file) continue;
                uint32_t done = 0;
                vqrzip::FileRead(file.Get(), buffer, sizeof buffer, &done);
                // Let go early only when told to end.
                const auto until = std::chrono::steady_clock::now() + hold;
                while (going && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                scanned.insert(seen);
                ++held;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    input.join();
    std::printf("held %d\n", held);
    return 0;
}
