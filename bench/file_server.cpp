// A static file server on 127.0.0.1 for the download benchmark: every client
// under test fetches from the same server in the same run.
//   bench-file-server DIR PORT
#include <httplib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-file-server DIR PORT\n");
        return 2;
    }
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    if (!server.set_mount_point("/", argv[1])) {
        std::fprintf(stderr, "no such folder: %s\n", argv[1]);
        return 2;
    }
    return server.listen("127.0.0.1", std::atoi(argv[2])) ? 0 : 1;
}
