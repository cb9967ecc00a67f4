/*
 * Decodes a peer reply held as raw bytes. Each typed accessor first runs check, which in strict
 * mode compares the 2-byte length at 0 and the code at 2 with the bytes held, with the request
 * answered and with the size bounds from allowed. It then reads 4-byte words from offset 4 in the
 * chosen byte order and walks any strings, lists or data after them with a cursor. Variable-length
 * replies end with check_end, so only padding up to a multiple of 4 may follow the last field.
 * Every failed check throws ProtocolError through refuse.
 */
#include "reply.hpp"

#include "protocol/wire.hpp"

#include <algorithm>

namespace peerclient {
namespace {

constexpr std::size_t kStatusSize = 12;  // header, result, errnum

// Rounds up to a multiple of 4 by adding 3 and clearing the low two bits: 13 gives 16, and 12
// stays 12.
std::size_t padded(std::size_t size)
{
    return (size + 3) & ~std::size_t{3};
}

// Inclusive bounds on the whole reply's byte count, header included.
struct Range {
    std::size_t least, most;
};

// The reply lengths each request allows; {0, 0} for a code that has no
// request.
Range allowed(std::uint8_t code)
{
    // Fixed sizes are the header plus 4 bytes a word: stat's 52 is 4 + 12 words, gettimeofday's 28
    // is 4 + 6 and an id's 8 is 4 + 1. Variable replies give the size of their fixed words as
    // least and kMessageSize as most.
    switch (code) {
    case REQ_CONNECTION:
        return {kConnectionSize, kConnectionSize};
    case REQ_READ:
    case REQ_READDIR:
    case REQ_GETCWD:
    case REQ_READLINK:
        return {kStatusSize, kMessageSize};
    case REQ_GETENV:
        return {8, kMessageSize};
    case REQ_GETTIMEOFDAY:
        return {28, 28};
    case REQ_GETUID:
    case REQ_GETGID:
    case REQ_GETEUID:
    case REQ_GETEGID:
        return {8, 8};
    case REQ_STAT:
    case REQ_LSTAT:
    case REQ_FSTAT:
        return {52, 52};
    case REQ_GETLOGIN:
    case REQ_GETHOSTNAME:
        return {68, 68};
    case REQ_GETHOSTBYNAME:
    case REQ_GETHOSTBYADDR:
        return {24, kMessageSize};
    case REQ_SETENV:
    case REQ__EXIT:
        return {kHeaderSize, kHeaderSize};
    case REQ_GETSERVBYNAME:
    case REQ_GETPWUID:
    case REQ_GETPWNAM:
        return {20, kMessageSize};
    case REQ_WAITPID:
        return {16, 16};
    case REQ_STATVFS:
        return {48, 48};
    default:
        // Code 4 and codes from kCodeCount up get {0, 0}, which no reply length satisfies, so
        // check refuses them. Every other unlisted code must be a bare 12-byte status.
        if (code == 4 || code >= kCodeCount)
            return {0, 0};
        return {kStatusSize, kStatusSize};
    }
}

// The codes whose replies begin with result and errnum.
bool has_status(std::uint8_t code)
{
    // The codes listed carry something other than result and errnum at 4, or nothing at all, so
    // status() must not read them.
    switch (code) {
    case REQ_CONNECTION:
    case REQ_GETENV:
    case REQ_GETUID:
    case REQ_GETGID:
    case REQ_GETEUID:
    case REQ_GETEGID:
    case REQ_GETLOGIN:
    case REQ_GETHOSTNAME:
    case REQ_GETHOSTBYNAME:
    case REQ_GETHOSTBYADDR:
    case REQ_SETENV:
    case REQ__EXIT:
    case REQ_GETSERVBYNAME:
        return false;
    default:
        // The other known codes, read and stat among them, all open with result and errnum, so
        // status() accepts them too. Unknown codes have most 0 and fall out here.
        return allowed(code).most != 0;
    }
}

}  // namespace

Reply::Reply(ByteOrder order, std::vector<std::uint8_t> bytes, std::optional<std::uint8_t> request)
    : order_(order), bytes_(std::move(bytes)), request_(request)
{
}

std::uint16_t Reply::length() const
{
    // A reply too short to hold the field reads as length 0, which check then refuses as a
    // mismatch.
    return bytes_.size() < 2 ? 0 : static_cast<std::uint16_t>(get(order_, bytes_.data(), 2));
}

std::uint8_t Reply::code() const
{
    return bytes_.size() < 3 ? 0 : bytes_[2];
}

std::uint32_t Reply::word(std::size_t offset) const
{
    // With 12 bytes, word(8) reads bytes 8 to 11 and word(12) throws. This throw happens even when
    // strict_ is off.
    if (offset + 4 > bytes_.size())
        throw std::out_of_range("peer reply of " + std::to_string(bytes_.size()) +
                                " bytes has no word at " + std::to_string(offset));
    return get(order_, &bytes_[offset], 4);
}

void Reply::refuse(const char* what, const std::string& why) const
{
    throw ProtocolError(std::string("peer's ") + what + " reply (code " + std::to_string(code()) + ", " +
                        std::to_string(bytes_.size()) + " bytes) " + why);
}

// The header against the bytes and the request; codes: the ones the
// decoder serves, empty for any with result and errnum.
void Reply::check(const char* what, std::initializer_list<std::uint8_t> codes) const
{
    // Non-strict replies skip every test; the decoders then rely on word's out_of_range and on the
    // clamping in text, string_at and bytes_at.
    if (!strict_)
        return;
    if (bytes_.size() < kHeaderSize || length() != bytes_.size())
        refuse(what, "says its length is " + std::to_string(length()));
    if (request_ && code() != *request_)
        refuse(what, "answers request " + std::to_string(*request_));
    // An empty list admits any code whose reply opens with result and errnum, as status() needs.
    // Otherwise the code must be one the caller named.
    const bool served = codes.size() == 0 ? has_status(code()) : std::ranges::find(codes, code()) != codes.end();
    if (!served)
        refuse(what, "is not one");
    const Range range = allowed(code());
    if (bytes_.size() < range.least || bytes_.size() > range.most)
        refuse(what, "has a length its request does not allow");
}

void Reply::check_length(const char* what, std::size_t allowed_length) const
{
    // Used where nothing may follow the words, as after a failed call.
    if (strict_ && bytes_.size() != allowed_length)
        refuse(what, "should be " + std::to_string(allowed_length) + " bytes long");
}

// The data end at end; only the padding to a multiple of 4 may follow.
void Reply::check_end(const char* what, std::size_t end) const
{
    // Data ending at 17 requires exactly 20 bytes; data ending at 16 requires exactly 16.
    check_length(what, padded(end));
}

std::string Reply::text(std::size_t offset, std::size_t limit) const
{
    // Takes bytes up to the first NUL, at most limit of them and never past the end. No NUL is
    // needed: a string that runs to the end comes back whole.
    if (offset >= bytes_.size())
        return {};
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = begin + static_cast<std::ptrdiff_t>(std::min(limit, bytes_.size() - offset));
    return std::string(begin, std::find(begin, end, 0));
}

std::string Reply::string_at(const char* what, std::size_t& offset) const
{
    std::string s = text(offset, bytes_.size());
    // s reached the last byte without a NUL. For example, 30 bytes with an unterminated "abcd" at
    // 26 gives 26 + 4 >= 30.
    if (strict_ && offset + s.size() >= bytes_.size())
        refuse(what, "has a string at " + std::to_string(offset) + " that runs past its end");
    // Steps past the NUL, so "abc" at 24 moves offset to 28. The clamp keeps a non-strict cursor
    // at the end when the string had no NUL.
    offset = std::min(offset + s.size() + 1, bytes_.size());
    return s;
}

std::vector<std::string> Reply::strings_at(const char* what, std::size_t& offset, std::int64_t count) const
{
    if (strict_ && count < 0)
        refuse(what, "counts " + std::to_string(count) + " strings");
    std::vector<std::string> list;
    // In strict mode, a count larger than the strings present reaches string_at at the end and is
    // refused there. Non-strict reading stops at the end, and a negative count reads nothing.
    for (std::int64_t i = 0; i < count && (strict_ || offset < bytes_.size()); ++i)
        list.push_back(string_at(what, offset));
    return list;
}

std::string Reply::bytes_at(const char* what, std::size_t offset, std::int64_t count) const
{
    if (strict_ && (count < 0 || offset + static_cast<std::uint64_t>(count) > bytes_.size()))
        refuse(what, "says " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                         " but carries " + std::to_string(bytes_.size() - std::min(offset, bytes_.size())));
    if (count <= 0 || offset >= bytes_.size())
        return {};
    // Non-strict: the copy is cut to the bytes present.
    const std::size_t n = std::min(static_cast<std::size_t>(count), bytes_.size() - offset);
    return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

ConnectionReply Reply::connection() const
{
    check("connection", {REQ_CONNECTION});
    return {word(4), word(8), word(12)};
}

Status Reply::status() const
{
    check("status", {});
    return {sword(4), sword(8)};
}

DataReply Reply::read() const
{
    check("read", {REQ_READ, REQ_READLINK});
    const std::int32_t result = sword(4);
    DataReply reply{result, sword(8), {}};
    // A failed read carries no data, so the reply must be exactly the 12-byte status.
    if (result < 0) {
        check_length("read", kStatusSize);
        return reply;
    }
    // Refused before bytes_at, so a reply cannot claim more data than one request can carry.
    if (strict_ && static_cast<std::size_t>(result) > kTransferLimit)
        refuse("read", "says " + std::to_string(result) + " bytes, more than one request carries");
    reply.data = bytes_at("read", kStatusSize, result);
    // For result 5 the data is at 12 to 16 and ends at 17, so the reply must be 20 bytes.
    check_end("read", kStatusSize + static_cast<std::size_t>(result));
    return reply;
}

DataReply Reply::readlink() const
{
    // read's check also accepts REQ_READLINK, and both replies lay out result bytes from 12.
    return read();
}

// A status, then a NUL-terminated string from 12 when the result says so.
DataReply Reply::status_and_string(const char* what, bool has_string) const
{
    DataReply reply{sword(4), sword(8), {}};
    if (!has_string) {
        check_length(what, kStatusSize);
        return reply;
    }
    std::size_t at = kStatusSize;
    // For "ab" at 12, string_at moves at to 15 and check_end demands 16 bytes.
    reply.data = string_at(what, at);
    check_end(what, at);
    return reply;
}

bool readdir_failed(const DataReply& entry)
{
    return entry.result != 0 && entry.errnum == kWireBadDescriptor;
}

DataReply Reply::readdir() const
{
    check("readdir", {REQ_READDIR});
    const std::int32_t result = sword(4);
    // Only 0 (an entry) and -1 are valid; a non-strict reply with any other result has no name
    // read.
    if (strict_ && result != 0 && result != -1)
        refuse("readdir", "has the result " + std::to_string(result));
    return status_and_string("readdir", result == 0);
}

DataReply Reply::getcwd() const
{
    check("getcwd", {REQ_GETCWD});
    // The sense is opposite to readdir's: here a non-zero result means a path follows.
    return status_and_string("getcwd", sword(4) != 0);
}

EnvReply Reply::getenv() const
{
    check("getenv", {REQ_GETENV});
    EnvReply env{sword(4), {}};
    // The signed size at 4 counts the block bytes from 8; bytes_at refuses a negative or oversized
    // size in strict mode.
    const std::string block = bytes_at("getenv", 8, env.size);
    check_end("getenv", 8 + block.size());
    if (strict_ && !block.empty() && block.back() != '\0')
        refuse("getenv", "ends its environment inside a string");
    for (std::size_t at = 0; at < block.size();) {
        // find's npos on an unterminated tail becomes the block's end. "A=1\0B=2\0" yields "A=1"
        // and "B=2", and two NULs in a row yield an empty string.
        const std::size_t nul = std::min(block.find('\0', at), block.size());
        env.strings.push_back(block.substr(at, nul - at));
        at = nul + 1;
    }
    return env;
}

TimeReply Reply::gettimeofday() const
{
    check("gettimeofday", {REQ_GETTIMEOFDAY});
    return {sword(4), sword(8), sword(12), sword(16), sword(20), sword(24)};
}

std::int32_t Reply::id() const
{
    check("id", {REQ_GETUID, REQ_GETGID, REQ_GETEUID, REQ_GETEGID});
    // The id is the only word; these replies have no errnum.
    return sword(4);
}

std::string Reply::name() const
{
    check("name", {REQ_GETLOGIN, REQ_GETHOSTNAME});
    // Cut at the first NUL; a 64-byte field with no NUL comes back whole.
    return text(4, 64);
}

StatReply Reply::stat() const
{
    // The words first: a reply cut short says where.
    const StatReply s{sword(4), sword(8),  word(12), word(16), word(20), word(24),
                      word(28), word(32), word(36), word(40), word(44), word(48)};
    check("stat", {REQ_STAT, REQ_LSTAT, REQ_FSTAT});
    return s;
}

StatvfsReply Reply::statvfs() const
{
    check("statvfs", {REQ_STATVFS});
    return {sword(4), sword(8), word(12), word(16), word(20), word(24), word(28), word(32),
            {word(36), word(40), word(44)}};
}

HostEntry Reply::host() const
{
    check("host", {REQ_GETHOSTBYNAME, REQ_GETHOSTBYADDR});
    // The words at 4 to 20 are the counts and type; the strings start at 24.
    HostEntry h{sword(4), sword(8), sword(12), sword(16), sword(20), {}, {}, {}};
    if (h.result != 0) {
        check_length("host", 24);
        return h;
    }
    std::size_t at = 24;
    h.name = string_at("host", at);
    h.aliases = strings_at("host", at, h.alias_count);
    if (strict_ && (h.address_count < 0 || h.address_length < 0))
        refuse("host", "counts " + std::to_string(h.address_count) + " addresses of " +
                           std::to_string(h.address_length) + " bytes");
    // Nothing is read when address_length is 0 or less. For example, name "h" moves at from 24 to
    // 26; no aliases; one 4-byte address brings at to 30; check_end then wants 32 bytes.
    for (std::int32_t i = 0; i < h.address_count && h.address_length > 0 && (strict_ || at < bytes_.size()); ++i) {
        h.addresses.push_back(bytes_at("host", at, h.address_length));
        at += static_cast<std::size_t>(h.address_length);
    }
    check_end("host", at);
    return h;
}

ServiceEntry Reply::service() const
{
    check("service", {REQ_GETSERVBYNAME});
    // result is the third word here, at 12, after port and alias_count.
    ServiceEntry s{sword(4), sword(8), sword(12), sword(16), {}, {}, {}};
    if (s.result != 0) {
        check_length("service", 20);
        return s;
    }
    std::size_t at = 20;
    s.name = string_at("service", at);
    s.protocol = string_at("service", at);
    s.aliases = strings_at("service", at, s.alias_count);
    check_end("service", at);
    return s;
}

UserEntry Reply::user() const
{
    check("user", {REQ_GETPWUID, REQ_GETPWNAM});
    UserEntry u{sword(4), sword(8), sword(12), sword(16), {}, {}, {}, {}, {}};
    if (u.result != 0) {
        check_length("user", 20);
        return u;
    }
    std::size_t at = 20;
    // The five strings are packed back to back, each starting after the previous one's NUL.
    for (std::string* field : {&u.name, &u.password, &u.gecos, &u.home, &u.shell})
        *field = string_at("user", at);
    check_end("user", at);
    return u;
}

WaitReply Reply::waitpid() const
{
    check("waitpid", {REQ_WAITPID});
    return {sword(4), sword(8), sword(12)};
}

}  // namespace peerclient
