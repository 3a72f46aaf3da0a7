// Runs download_track for every address in a list, all at once, into the
// application-data directory named by LUMORA_DATA_DIR, then prints
//   resident_kb_idle=N resident_kb_peak=N
// so that the script can compare the time with curl's and the memory with idle.
//   bench-download URL-LIST-FILE FOLDER-NAME
#include "base/resident_memory.hpp"
#include "base/run_sync.hpp"
#include "host/app_data_dir.hpp"
#include "host/host_commands.hpp"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace lumora;
    if (argc != 3) {
        std::cerr << "usage: bench-download URL-LIST-FILE FOLDER-NAME\n";
        return 2;
    }
    std::ifstream list(argv[1]);
    std::vector<std::string> urls;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) urls.push_back(line);

    RunLoop loop;
    WorkerPool pool(4);
    net::HttpClient http;
    host::HostCommands host(loop, pool, http, &host::applicationDataDir);
    const long idle = residentMemory().kb;

    std::vector<Task<std::string>> downloads;
    for (std::size_t i = 0; i < urls.size(); ++i) downloads.push_back(host.download_track(urls[i], std::to_string(i), argv[2]));
    try {
        runSync(loop, whenAll(std::move(downloads)));
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cout << "resident_kb_idle=" << idle << " resident_kb_peak=" << residentMemory().peakKb << '\n';
    return 0;
}
