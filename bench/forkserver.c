/*
 * The least a daemon can do that serves each connection in a child of its
 * own: accept, fork, and in the child answer the connection request and
 * REQ_GETPID in the host's byte order until the client closes. Listens on
 * a loopback port the system chooses and prints it as "port = N".
 *
 *   forkserver -k --
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kGetpid = 46 };

static int read_full(int fd, void* buffer, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = read(fd, (char*)buffer + done, size - done);
        if (n <= 0)
            return 0;
        done += (size_t)n;
    }
    return 1;
}

static void serve(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    /* Words in the host's order, as the benchmark's client sends them. */
    uint32_t message[4];
    if (!read_full(fd, (uint8_t *)message, sizeof message))
        return;
    ++message[3];
    if (write(fd, message, sizeof message) != (ssize_t)sizeof message)
        return;
    uint8_t request[4];
    while (read_full(fd, request, sizeof request) && request[2] == kGetpid) {
        uint32_t reply[3] = {0, (uint32_t)getpid(), 0};
        uint8_t *header = (uint8_t *)reply;
        header[0] = 12;
        header[2] = kGetpid;
        if (write(fd, reply, sizeof reply) != (ssize_t)sizeof reply)
            return;
    }
}

int main(void)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {.sin_family = AF_INET};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0 || listen(listener, SOMAXCONN) != 0) {
        perror("forkserver");
        return 1;
    }
    printf("port = %d\n", ntohs(address.sin_port));
    fflush(stdout);
    /* Children are collected by the system. */
    signal(SIGCHLD, SIG_IGN);
    for (;;) {
        const int fd = accept(listener, NULL, NULL);
        if (fd < 0)
            continue;
        if (fork() == 0) {
            close(listener);
            serve(fd);
            _exit(0);
        }
        close(fd);
    }
}
