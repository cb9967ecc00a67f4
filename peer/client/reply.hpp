// Decodes the replies a terminal's client receives, in its byte order.
// Decoding is strict: a reply is taken apart only when its code is the one
// its request expects (or, for a reply received on its own, one the decoder
// serves), its length is one that request allows, and every string, list
// and data count ends inside it. Anything else throws ProtocolError; a word
// beyond the bytes throws std::out_of_range. Nothing is cut silently.
#pragma once

#include "byteorder.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace peerclient {

// A reply that does not say what its request allows.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ConnectionReply {
    std::uint32_t magic, version, cookie;
    bool operator==(const ConnectionReply&) const = default;
};

// The usual pair at offsets 4 and 8.
struct Status {
    std::int32_t result, errnum;
    bool operator==(const Status&) const = default;
};

// A status followed by returned bytes (read data, a name, a path).
struct DataReply {
    std::int32_t result, errnum;
    std::string data;
    bool operator==(const DataReply&) const = default;
};

struct EnvReply {
    std::int32_t size;
    std::vector<std::string> strings;
    bool operator==(const EnvReply&) const = default;
};

struct TimeReply {
    std::int32_t result, errnum, seconds, microseconds, minuteswest, dsttime;
    bool operator==(const TimeReply&) const = default;
};

struct StatReply {
    std::int32_t result, errnum;
    std::uint32_t mode, ino, dev, nlink, uid, gid, size, atime, mtime, ctime;
    bool operator==(const StatReply&) const = default;
};

struct StatvfsReply {
    std::int32_t result, errnum;
    std::uint32_t bavail, bfree, blocks, bsize, ffree, files;
    std::uint32_t spare[3];
    bool operator==(const StatvfsReply&) const = default;
};

struct HostEntry {
    std::int32_t result, alias_count, address_count, address_length, address_type;
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::string> addresses;  // each address_length raw bytes
    bool operator==(const HostEntry&) const = default;
};

struct ServiceEntry {
    std::int32_t port, alias_count, result, errnum;
    std::string name, protocol;
    std::vector<std::string> aliases;
    bool operator==(const ServiceEntry&) const = default;
};

struct UserEntry {
    std::int32_t result, errnum, uid, gid;
    std::string name, password, gecos, home, shell;
    bool operator==(const UserEntry&) const = default;
};

struct WaitReply {
    std::int32_t result, errnum, status;
    bool operator==(const WaitReply&) const = default;
};

// The wire number of EBADF, the one error readdir reports for a stream.
inline constexpr std::int32_t kWireBadDescriptor = 9;

// Whether a readdir reply tells of an error rather than an entry or the end
// of the directory. At the end a peer answers -1 with whatever errno an
// earlier call left (only some clear it to 0), so only the error readdir
// itself reports for the stream counts: EBADF, a handle not open.
bool readdir_failed(const DataReply& entry);

class Reply {
public:
    // request: the code of the request answered, when known (Connection::call
    // knows it); the reply's code must then be that one.
    Reply(ByteOrder order, std::vector<std::uint8_t> bytes, std::optional<std::uint8_t> request = std::nullopt);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::uint16_t length() const;
    std::uint8_t code() const;
    std::uint32_t word(std::size_t offset) const;  // throws beyond the bytes
    std::int32_t sword(std::size_t offset) const { return static_cast<std::int32_t>(word(offset)); }

    ConnectionReply connection() const;
    Status status() const;
    DataReply read() const;      // result bytes of data from 12
    DataReply readlink() const;  // result bytes of link text from 12
    // The entry's name when result is 0. result -1 is the end of the
    // directory unless readdir_failed says it is an error.
    DataReply readdir() const;
    DataReply getcwd() const;    // the path when result is not 0
    EnvReply getenv() const;
    TimeReply gettimeofday() const;
    std::int32_t id() const;  // getuid, getgid, geteuid, getegid
    std::string name() const; // getlogin, gethostname: up to 64 bytes from 4
    StatReply stat() const;   // stat, lstat, fstat
    StatvfsReply statvfs() const;
    HostEntry host() const;   // gethostbyname, gethostbyaddr
    ServiceEntry service() const;
    UserEntry user() const;   // getpwuid, getpwnam
    WaitReply waitpid() const;

protected:
    // Turns the checks off, for a peer's own tests that provoke replies no
    // peer sends; strings and lists are then cut at the end of the bytes.
    void skip_checks() { strict_ = false; }

private:
    void check(const char* what, std::initializer_list<std::uint8_t> codes) const;
    void check_length(const char* what, std::size_t allowed) const;
    void check_end(const char* what, std::size_t end) const;
    [[noreturn]] void refuse(const char* what, const std::string& why) const;
    DataReply status_and_string(const char* what, bool has_string) const;
    std::string text(std::size_t offset, std::size_t limit) const;
    std::string string_at(const char* what, std::size_t& offset) const;
    std::vector<std::string> strings_at(const char* what, std::size_t& offset, std::int64_t count) const;
    std::string bytes_at(const char* what, std::size_t offset, std::int64_t count) const;

    ByteOrder order_;
    std::vector<std::uint8_t> bytes_;
    std::optional<std::uint8_t> request_;
    bool strict_ = true;
};

}  // namespace peerclient
