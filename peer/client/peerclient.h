/* The client library for C programs: one opaque handle per connection to a
 * peer, one function per request. Every function that can fail returns -1
 * (or NULL) and leaves the reason in the handle: peer_conn_errnum() is the
 * wire error number when the peer answered with a failure, 0 when the
 * failure was on this side, and then errno and peer_conn_errmsg() say what
 * it was. Nothing is global: each handle may be used by one thread at a
 * time, different handles by different threads at once. */
#ifndef PEERCLIENT_H
#define PEERCLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PEER_TRANSFER_MAX 65508 /* data bytes of one read or write */
#define PEER_ENV_MAX 65512      /* bytes of the environment block */
#define PEER_NAME_MAX 64        /* bytes of a login or host name */

/* REQ_OPEN's flags: an access field and one bit each. */
#define PEER_O_RDONLY 0x0
#define PEER_O_WRONLY 0x1
#define PEER_O_RDWR 0x2
#define PEER_O_CREAT 0x0200
#define PEER_O_TRUNC 0x0400
#define PEER_O_EXCL 0x0800
#define PEER_O_APPEND 0x1000
#define PEER_O_NONBLOCK 0x2000

/* REQ_ACCESS's modes; 0 tests existence. */
#define PEER_R_OK 0x1
#define PEER_W_OK 0x2
#define PEER_X_OK 0x4

enum peer_byte_order { PEER_ORDER_HOST, PEER_ORDER_LITTLE, PEER_ORDER_BIG };

typedef struct peer_conn peer_conn;

struct peer_stat {
    uint32_t mode, ino, dev, nlink, uid, gid, size, atime, mtime, ctime;
};
struct peer_statvfs {
    uint32_t bavail, bfree, blocks, bsize, ffree, files;
};
struct peer_timeval {
    int32_t seconds, microseconds, minuteswest, dsttime;
};
/* Look-up results point into the buffer the caller passes with them. */
struct peer_hostent {
    char* name;
    char** aliases;              /* alias_count of them, then NULL */
    unsigned char** addresses;   /* address_count of them, then NULL */
    int32_t alias_count, address_count, address_length, address_type;
};
struct peer_servent {
    char* name;
    char* protocol;
    char** aliases; /* alias_count of them, then NULL */
    int32_t port, alias_count;
};
struct peer_passwd {
    char *name, *password, *gecos, *home, *shell;
    int32_t uid, gid;
};

/* Handles. A new handle is not connected; its byte order and time limit
 * apply to the connection it makes. NULL with errno ENOMEM. */
peer_conn* peer_conn_new(void);
/* Closes the connection, if any, and frees the handle; NULL is ignored. */
void peer_conn_free(peer_conn* conn);
/* The byte order the requests are written in (before connecting). */
int peer_conn_set_order(peer_conn* conn, enum peer_byte_order order);
/* Milliseconds a reply may take (default 10000); negative: no limit. */
void peer_conn_set_timeout(peer_conn* conn, long milliseconds);
/* TCP to port of host, a name or a dotted IPv4 address. */
int peer_conn_dial(peer_conn* conn, const char* host, int port);
/* Takes over fd, a connected stream socket; closed by peer_conn_free. */
int peer_conn_attach(peer_conn* conn, int fd);
/* The connection's descriptor, -1 when there is none. */
int peer_conn_fd(const peer_conn* conn);
/* The connection request; the peer's version and cookie into the pointers
 * that are not NULL. The first request on every connection. */
int peer_handshake(peer_conn* conn, uint32_t version, uint32_t cookie, uint32_t* peer_version,
                   uint32_t* peer_cookie);

/* The last failure: the wire error number, or 0 for one on this side. */
int peer_conn_errnum(const peer_conn* conn);
/* The last failure in words; "" when there was none. */
const char* peer_conn_errmsg(const peer_conn* conn);

/* Descriptors */
int32_t peer_open(peer_conn* conn, const char* path, int32_t flags, int32_t mode);
int32_t peer_read(peer_conn* conn, int32_t fd, void* buffer, size_t count);
int32_t peer_write(peer_conn* conn, int32_t fd, const void* data, size_t count);
int32_t peer_lseek(peer_conn* conn, int32_t fd, int32_t offset, int32_t whence);
int peer_close(peer_conn* conn, int32_t fd);
int32_t peer_dup2(peer_conn* conn, int32_t old_fd, int32_t new_fd);
int32_t peer_peerpipe(peer_conn* conn, int32_t port);
int peer_fchmod(peer_conn* conn, int32_t fd, int32_t mode);
int peer_fsync(peer_conn* conn, int32_t fd);
int peer_ftruncate(peer_conn* conn, int32_t fd, int32_t length);
/* Reads fd from its position to its end with depth reads of chunk bytes in
 * flight (0: 8 and PEER_TRANSFER_MAX), handing the data to sink in file
 * order. The bytes read, or -1; after a failed read the connection is
 * still in step. */
typedef void (*peer_sink)(const void* data, size_t size, void* context);
int64_t peer_read_to_end(peer_conn* conn, int32_t fd, peer_sink sink, void* context, int depth, int32_t chunk);

/* Directories and paths */
int peer_opendir(peer_conn* conn, const char* path, uint32_t* handle);
/* 1 with the entry's name in name, 0 at the end, -1 on failure. */
int peer_readdir(peer_conn* conn, uint32_t handle, char* name, size_t size);
int peer_rewinddir(peer_conn* conn, uint32_t handle);
int peer_closedir(peer_conn* conn, uint32_t handle);
int peer_access(peer_conn* conn, const char* path, int32_t mode);
int peer_stat(peer_conn* conn, const char* path, struct peer_stat* info);
int peer_lstat(peer_conn* conn, const char* path, struct peer_stat* info);
int peer_fstat(peer_conn* conn, int32_t fd, struct peer_stat* info);
int peer_link(peer_conn* conn, const char* existing, const char* new_path);
int peer_symlink(peer_conn* conn, const char* contents, const char* link_path);
int peer_unlink(peer_conn* conn, const char* path);
int peer_mkdir(peer_conn* conn, const char* path, int32_t mode);
int peer_rmdir(peer_conn* conn, const char* path);
int peer_chmod(peer_conn* conn, const char* path, int32_t mode);
int peer_chdir(peer_conn* conn, const char* path);
int peer_getcwd(peer_conn* conn, char* path, size_t size);
/* The link text's length; the text in buffer, NUL-terminated. */
int32_t peer_readlink(peer_conn* conn, const char* path, char* buffer, size_t size);
int peer_rename(peer_conn* conn, const char* old_path, const char* new_path);
int peer_truncate(peer_conn* conn, const char* path, int32_t length);
int peer_statvfs(peer_conn* conn, const char* path, struct peer_statvfs* info);

/* Environment, identity and host */
/* The environment block (NAME=value strings, each with its NUL) into
 * block; its size in bytes. PEER_ENV_MAX bytes always suffice. */
int32_t peer_getenv(peer_conn* conn, char* block, size_t size);
/* Sets each NAME=value string of the NULL-terminated list strings. */
int peer_setenv(peer_conn* conn, const char* const* strings);
int peer_gettimeofday(peer_conn* conn, struct peer_timeval* now);
int32_t peer_getuid(peer_conn* conn);
int32_t peer_getgid(peer_conn* conn);
int32_t peer_geteuid(peer_conn* conn);
int32_t peer_getegid(peer_conn* conn);
int peer_setuid(peer_conn* conn, int32_t uid);
int peer_setgid(peer_conn* conn, int32_t gid);
/* The name, NUL-terminated, in name (PEER_NAME_MAX + 1 bytes suffice). */
int peer_getlogin(peer_conn* conn, char* name, size_t size);
int peer_gethostname(peer_conn* conn, char* name, size_t size);
/* The entry, its strings and lists placed in buffer (ERANGE when it is
 * too small). */
int peer_gethostbyname(peer_conn* conn, const char* name, struct peer_hostent* entry, char* buffer,
                       size_t size);
int peer_gethostbyaddr(peer_conn* conn, const void* address, int32_t length, int32_t type,
                       struct peer_hostent* entry, char* buffer, size_t size);
int peer_getservbyname(peer_conn* conn, const char* service, const char* protocol, struct peer_servent* entry,
                       char* buffer, size_t size);
int peer_getpwuid(peer_conn* conn, int32_t uid, struct peer_passwd* entry, char* buffer, size_t size);
int peer_getpwnam(peer_conn* conn, const char* name, struct peer_passwd* entry, char* buffer, size_t size);

/* Processes. argv and envp are NULL-terminated lists. */
int32_t peer_forknexec(peer_conn* conn, const char* path, const char* const* argv);
int32_t peer_fork(peer_conn* conn);
int peer_execvp(peer_conn* conn, const char* file, const char* const* argv);
int peer_execve(peer_conn* conn, const char* path, const char* const* argv, const char* const* envp);
/* Ends the serving process with status. */
int peer_exit(peer_conn* conn, int32_t status);
int peer_setpgid(peer_conn* conn, int32_t pid, int32_t pgid);
int32_t peer_setsid(peer_conn* conn);
int32_t peer_getpgrp(peer_conn* conn);
int32_t peer_getpid(peer_conn* conn);
int32_t peer_getppid(peer_conn* conn);
/* The status word into status when it is not NULL. */
int32_t peer_waitpid(peer_conn* conn, int32_t pid, int32_t* status, int32_t options);
int peer_kill(peer_conn* conn, int32_t pid, int32_t sig);

#ifdef __cplusplus
}
#endif

#endif
