// Connects to a Unix socket in the ways a caller of the helper might, for the
// caller check's tests:
//   own SOCKET            connect (close-on-exec) and wait
//   inherit SOCKET PROG…  connect without close-on-exec, then exec PROG…
//   fork SOCKET PROG…     connect (close-on-exec), fork a child that keeps the
//                         socket and writes to it, then exec PROG…
//   wait                  wait
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int connectTo(const char *path, int flags) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) ::_exit(2);
    return fd;
}

[[noreturn]] void waitForever() {
    for (int i = 0; i < 60; ++i) ::sleep(1); // the test ends it well before
    ::_exit(0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) waitForever();
    if (argc < 3) return 1;
    const char *mode = argv[1];
    if (std::strcmp(mode, "own") == 0) {
        connectTo(argv[2], SOCK_CLOEXEC);
        waitForever();
    }
    if (argc < 4) return 1;
    if (std::strcmp(mode, "inherit") == 0) {
        connectTo(argv[2], 0);
    } else if (std::strcmp(mode, "fork") == 0) {
        const int fd = connectTo(argv[2], SOCK_CLOEXEC);
        if (::fork() == 0) {
            ::signal(SIGPIPE, SIG_IGN);
            for (int i = 0; i < 600 && ::write(fd, "x", 1) == 1; ++i) ::usleep(100 * 1000);
            ::_exit(0);
        }
    } else {
        return 1;
    }
    ::execv(argv[3], argv + 3);
    return 3;
}
