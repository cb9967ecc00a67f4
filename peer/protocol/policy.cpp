#include "protocol/policy.hpp"

#include "protocol/diagnostics.hpp"
#include "protocol/errnomap.hpp"
#include "protocol/messages.hpp"

#include <algorithm>
#include <cerrno>

RequestPolicy requestPolicy;

namespace {

using Rule = RequestPolicy::Rule;

// What read-only mode refuses: every request that changes the host. An open
// is refused only when its flags could write, create, truncate or append, so
// every descriptor a client opens is read-only and the host itself refuses
// writes to it (writes to the descriptors the peer was started with still
// go through). Keep peer(1)'s table of read-only mode in step with this one.
constexpr std::uint32_t kWritingOpen = kWireAccessMask | kWireCreate | kWireTruncate | kWireAppend;
constexpr std::uint8_t kChangesHost[] = {
    // descriptors
    REQ_FCHMOD, REQ_FTRUNCATE, REQ_PEERPIPE,
    // paths
    REQ_LINK, REQ_SYMLINK, REQ_UNLINK, REQ_RENAME, REQ_MKDIR, REQ_RMDIR, REQ_CHMOD, REQ_TRUNCATE,
    // processes: starting programs, signals, ids
    REQ_FORKNEXEC, REQ_EXECVE, REQ_EXECVP, REQ_KILL, REQ_SETPGID, REQ_SETSID, REQ_SETUID, REQ_SETGID,
};

constexpr std::array<Rule, kCodeCount> kReadOnly = [] {
    std::array<Rule, kCodeCount> rules{};
    for (const std::uint8_t code : kChangesHost)
        rules[code] = Rule::refuse;
    rules[REQ_OPEN] = Rule::refuse_writing_open;
    return rules;
}();

// How a refused request is answered: the reply a failure of that request
// has, with EACCES where it carries an error number. Words not named are 0.
struct Refusal {
    std::uint16_t length;
    std::uint8_t result_at;  // 0: no result word
    std::int32_t result;
    std::uint8_t errnum_at;  // 0: no error number
};

constexpr Refusal kStatus{12, 4, -1, 8};
constexpr Refusal kNoHandle{12, 4, 0, 8};    // opendir and getcwd fail with 0
constexpr Refusal kNoEnvironment{8, 4, 0, 0};  // an empty environment block
constexpr Refusal kHeaderOnly{4, 0, 0, 0};   // setenv answers nothing else
constexpr Refusal kNoId{8, 4, -1, 0};        // getuid and its kin cannot fail: the id -1
constexpr Refusal kNoName{68, 0, 0, 0};      // getlogin and gethostname: the empty name
constexpr Refusal kTime{28, 4, -1, 8};
constexpr Refusal kFileStatus{52, 4, -1, 8};
constexpr Refusal kFileSystem{48, 4, -1, 8};
constexpr Refusal kNoHost{24, 4, -1, 0};
constexpr Refusal kNoService{20, 12, -1, 16};
constexpr Refusal kNoUser{20, 4, -1, 8};
constexpr Refusal kNoChild{16, 4, -1, 8};

constexpr std::array<Refusal, kCodeCount> kRefusals = [] {
    std::array<Refusal, kCodeCount> shapes{};
    shapes.fill(kStatus);
    shapes[REQ_OPENDIR] = shapes[REQ_GETCWD] = kNoHandle;
    shapes[REQ_GETENV] = kNoEnvironment;
    shapes[REQ_SETENV] = kHeaderOnly;
    shapes[REQ_GETTIMEOFDAY] = kTime;
    shapes[REQ_GETUID] = shapes[REQ_GETGID] = shapes[REQ_GETEUID] = shapes[REQ_GETEGID] = kNoId;
    shapes[REQ_STAT] = shapes[REQ_LSTAT] = shapes[REQ_FSTAT] = kFileStatus;
    shapes[REQ_GETLOGIN] = shapes[REQ_GETHOSTNAME] = kNoName;
    shapes[REQ_GETHOSTBYNAME] = shapes[REQ_GETHOSTBYADDR] = kNoHost;
    shapes[REQ_GETSERVBYNAME] = kNoService;
    shapes[REQ_WAITPID] = kNoChild;
    shapes[REQ_STATVFS] = kFileSystem;
    shapes[REQ_GETPWUID] = shapes[REQ_GETPWNAM] = kNoUser;
    return shapes;
}();

bool never_refused(std::size_t code)
{
    return code == REQ_CONNECTION || code == REQ__EXIT;
}

bool same_name(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::optional<std::bitset<kCodeCount>> parse_names(std::string_view names, std::string& unknown)
{
    std::bitset<kCodeCount> codes;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
        if (name.empty())
            continue;
        const std::optional<std::uint8_t> code = RequestCodeByName(name);
        if (!code) {
            unknown = name;
            return std::nullopt;
        }
        codes.set(*code);
    }
    return codes;
}

}  // namespace

std::optional<std::uint8_t> RequestCodeByName(std::string_view name)
{
    for (std::size_t code = 0; code < kProtocolCodes.size(); ++code) {
        if (!kProtocolCodes[code].name.empty() && same_name(kProtocolCodes[code].name, name))
            return static_cast<std::uint8_t>(code);
    }
    return std::nullopt;
}

bool RequestPolicy::take_list(std::string_view names, std::string& unknown,
                              std::optional<std::bitset<kCodeCount>>& list)
{
    std::optional<std::bitset<kCodeCount>> codes = parse_names(names, unknown);
    if (!codes)
        return false;
    list = codes;
    compose();
    return true;
}

void RequestPolicy::set_read_only()
{
    read_only_ = true;
    compose();
}

bool RequestPolicy::allow_only(std::string_view names, std::string& unknown)
{
    return take_list(names, unknown, allowed_);
}

bool RequestPolicy::deny(std::string_view names, std::string& unknown)
{
    return take_list(names, unknown, denied_);
}

// Decided once, when the options are read, so that a request costs one
// look-up whatever the lists hold.
void RequestPolicy::compose()
{
    for (std::size_t code = 0; code < kCodeCount; ++code) {
        Rule rule = Rule::serve;
        if (never_refused(code) || kProtocolCodes[code].name.empty())
            rule = Rule::serve;
        else if ((allowed_ && !allowed_->test(code)) || (denied_ && denied_->test(code)))
            rule = Rule::refuse;
        else if (read_only_)
            rule = kReadOnly[code];
        rules_[code] = rule;
    }
}

bool RequestPolicy::refuses_by_rule(const PeerRequest& request) const
{
    switch (rules_[request.code()]) {
    case Rule::serve:
        return false;
    case Rule::refuse:
        return true;
    case Rule::refuse_writing_open:
        return (request.word(4) & kWritingOpen) != 0;
    }
    return true;
}

void RefuseRequest(const PeerRequest& request, PeerReply& reply)
{
    const std::uint8_t code = request.code();
    const Refusal& shape = kRefusals.at(code);
    const auto body = reply.bytes().subspan(kHeaderSize, shape.length - kHeaderSize);
    std::fill(body.begin(), body.end(), std::uint8_t{0});
    reply.set_length(shape.length);
    if (shape.result_at != 0)
        reply.set_word(shape.result_at, static_cast<std::uint32_t>(shape.result));
    if (shape.errnum_at != 0)
        reply.set_word(shape.errnum_at, static_cast<std::uint32_t>(maperrno(EACCES)));
    const std::string_view name = kProtocolCodes.at(code).name;
    Verbose(msg::request_refused, static_cast<int>(name.size()), name.data());
}
