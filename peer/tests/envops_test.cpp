// The environment, identity and host requests through the client library,
// in both byte orders, against the host's own answers. The peer serving
// them is a forked copy of this test, so it has this test's environment.
#include "operations/envops.hpp"
#include "opsfixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <ctime>
#include <netdb.h>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace peerclient;
using peertest::Ending;
using Strings = std::vector<std::string>;

Strings host_environment()
{
    Strings strings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        strings.emplace_back(*entry);
    return strings;
}

std::int32_t block_size(const Strings& strings)
{
    std::size_t size = 0;
    for (const std::string& s : strings)
        size += s.size() + 1;
    return static_cast<std::int32_t>(size);
}

std::uint16_t rounded(std::size_t length)
{
    return static_cast<std::uint16_t>((length + 3) / 4 * 4);
}

Strings list(char** entries)
{
    Strings strings;
    for (; entries != nullptr && *entries != nullptr; ++entries)
        strings.emplace_back(*entries);
    return strings;
}

HostEntry expected_host(const hostent* host)
{
    HostEntry entry{0, 0, 0, host->h_length, host->h_addrtype, host->h_name, list(host->h_aliases), {}};
    for (char** address = host->h_addr_list; *address != nullptr; ++address)
        entry.addresses.emplace_back(*address, static_cast<std::size_t>(host->h_length));
    entry.alias_count = static_cast<std::int32_t>(entry.aliases.size());
    entry.address_count = static_cast<std::int32_t>(entry.addresses.size());
    return entry;
}

UserEntry expected_user(const passwd* user)
{
    return {0,
            0,
            static_cast<std::int32_t>(user->pw_uid),
            static_cast<std::int32_t>(user->pw_gid),
            user->pw_name,
            user->pw_passwd,
            user->pw_gecos,
            user->pw_dir,
            user->pw_shell};
}

class EnvOps : public peertest::Ops {
protected:
    // The peer's log after the connection request, once it has ended.
    std::string log_after_connection()
    {
        const Ending end = finish();
        EXPECT_EQ(end.status, 0);
        const std::size_t last = end.err.rfind("Nothing there EOF");
        return last == std::string::npos ? end.err : end.err.substr(0, last);
    }
};
INSTANTIATE_BOTH_ORDERS(EnvOps);

TEST_P(EnvOps, EnvironmentReadWholeAndChanged)
{
    ::setenv("PEER_TEST_SAME", "same", 1);
    Connection& client = start();
    ::unsetenv("PEER_TEST_SAME");
    Strings env = host_environment();
    env.push_back("PEER_TEST_SAME=same");

    Reply reply = client.call(req::header_only(o(), REQ_GETENV));
    EXPECT_EQ(reply.length(), rounded(8 + block_size(env)));
    EXPECT_EQ(reply.getenv(), (EnvReply{block_size(env), env}));

    // Unchanged, nameless and new strings; a variable set to the empty value.
    reply = client.call(req::setenv(o(), {"PEER_TEST_SAME=same", "no equals sign", "PEER_TEST_NEW=one",
                                              "PEER_TEST_EMPTY="}));
    EXPECT_EQ(reply.bytes(), header(o(), 4, REQ_SETENV));
    env.push_back("PEER_TEST_NEW=one");
    env.push_back("PEER_TEST_EMPTY=");
    EXPECT_EQ(client.call(req::header_only(o(), REQ_GETENV)).getenv(), (EnvReply{block_size(env), env}));

    // A new value replaces the old one in its place.
    client.call(req::setenv(o(), {"PEER_TEST_NEW=two"}));
    env[env.size() - 2] = "PEER_TEST_NEW=two";
    EXPECT_EQ(client.call(req::header_only(o(), REQ_GETENV)).getenv(), (EnvReply{block_size(env), env}));

    EXPECT_EQ(log_after_connection(),
              "Request: getenv(....)\n"
              "Request: setenv(....)\nputenv(PEER_TEST_NEW=one)\nputenv(PEER_TEST_EMPTY=)\n"
              "Request: getenv(....)\n"
              "Request: setenv(....)\nputenv(PEER_TEST_NEW=two)\n"
              "Request: getenv(....)\n");
}

// The reply holds 65512 bytes of strings: the copy stops at the first
// string that does not fit, even when a later one would.
TEST_P(EnvOps, EnvironmentLargerThanTheReplyIsCut)
{
    Connection& client = start();
    const Strings before = host_environment();
    const std::string big1 = "PEER_TEST_BIG1=" + std::string(40000, 'a');
    const std::string big2 = "PEER_TEST_BIG2=" + std::string(65512 - 40016 - 15 - block_size(before), 'b');
    client.call(req::setenv(o(), {big1}));
    client.call(req::setenv(o(), {big2, "PEER_TEST_AFTER=x"}));

    Strings fits = before;
    fits.push_back(big1);
    // big2 is one byte too long to fit after the strings before it.
    ASSERT_EQ(block_size(fits) + static_cast<std::int32_t>(big2.size()) + 1, 65513);
    const Reply reply = client.call(req::header_only(o(), REQ_GETENV));
    EXPECT_EQ(reply.length(), rounded(8 + block_size(fits)));
    EXPECT_EQ(reply.getenv(), (EnvReply{block_size(fits), fits}));

    // Once it fits exactly, the block is 65512 bytes and the reply the
    // largest message there is.
    client.call(req::setenv(o(), {big2.substr(0, big2.size() - 1)}));
    fits.push_back(big2.substr(0, big2.size() - 1));
    const Reply full = client.call(req::header_only(o(), REQ_GETENV));
    EXPECT_EQ(full.length(), kMessageSize);
    EXPECT_EQ(full.getenv(), (EnvReply{65512, fits}));
}

// A byte count beyond the request is cut to the strings that are there; a
// negative one installs nothing; a string whose NUL the request does not
// hold is not installed. The reply is the bare header in every case.
TEST_P(EnvOps, SetenvTakesOnlyWhatTheRequestHolds)
{
    Connection& client = start();
    const Message requests[] = {
        MessageBuilder(o(), REQ_SETENV).word(60000).string("PEER_TEST_C=1").done(),
        MessageBuilder(o(), REQ_SETENV).word(0xffffffff).string("PEER_TEST_D=1").done(),
        MessageBuilder(o(), REQ_SETENV).word(100).string("PEER_TEST_E=1").bytes("PEER_TEST_F=2").done(),
    };
    for (const Message& request : requests)
        EXPECT_EQ(client.call(request).length(), 4);
    Strings env = host_environment();
    env.push_back("PEER_TEST_C=1");
    env.push_back("PEER_TEST_E=1");
    EXPECT_EQ(client.call(req::header_only(o(), REQ_GETENV)).getenv(), (EnvReply{block_size(env), env}));
}

// A string whose NUL lies beyond the request is refused, never read up to
// whatever NUL follows in the buffer: the lookup fails, with EINVAL where
// the reply carries an error number.
TEST_P(EnvOps, UnterminatedNamesAreRefused)
{
    Connection& client = start();
    constexpr std::int32_t kWireEinval = 22;
    const Reply user = client.call(MessageBuilder(o(), REQ_GETPWNAM).bytes("root").done());
    EXPECT_EQ(user.length(), 20);
    EXPECT_EQ(user.status(), (Status{-1, kWireEinval}));
    const Reply service =
        client.call(MessageBuilder(o(), REQ_GETSERVBYNAME).string("telnet").bytes("tcp").done());
    EXPECT_EQ(service.length(), 20);
    EXPECT_EQ(service.sword(12), -1);
    EXPECT_EQ(service.sword(16), kWireEinval);
    const Reply host = client.call(MessageBuilder(o(), REQ_GETHOSTBYNAME).bytes("localhost").done());
    EXPECT_EQ(host.length(), 24);
    EXPECT_EQ(host.sword(4), -1);
}

TEST_P(EnvOps, TimeAndIdentities)
{
    Connection& client = start();
    const Reply time = client.call(req::header_only(o(), REQ_GETTIMEOFDAY));
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(time.length(), 28);
    const TimeReply t = time.gettimeofday();
    EXPECT_EQ(t.result, 0);
    EXPECT_LE(std::abs(static_cast<long>(t.seconds) - static_cast<long>(now)), 1);
    EXPECT_GE(t.microseconds, 0);
    EXPECT_LT(t.microseconds, 1000000);
    timeval host_time{};
    struct timezone host_zone {};
    gettimeofday(&host_time, &host_zone);
    EXPECT_EQ(t.minuteswest, host_zone.tz_minuteswest);
    EXPECT_EQ(t.dsttime, host_zone.tz_dsttime);

    struct Case {
        RequestCode code;
        long id;
        const char* log;
    };
    const Case cases[] = {
        {REQ_GETUID, static_cast<long>(getuid()), "getuid"},
        {REQ_GETGID, static_cast<long>(getgid()), "getgid"},
        {REQ_GETEUID, static_cast<long>(geteuid()), "geteuid"},
        {REQ_GETEGID, static_cast<long>(getegid()), "getegid"},
    };
    std::string log = "Request: gettimeofday()\n";
    for (const Case& c : cases) {
        const Reply reply = client.call(req::header_only(o(), c.code));
        EXPECT_EQ(reply.length(), 8) << c.log;
        EXPECT_EQ(reply.id(), c.id) << c.log;
        log += "Request: " + std::to_string(c.id) + " = " + c.log + "()\n";
    }
    EXPECT_EQ(log_after_connection(), log);
}

// The serving process changes its own ids; once it has given up root it
// cannot take it back.
TEST_P(EnvOps, SetuidAndSetgid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing ids needs root";
    Connection& client = start();
    EXPECT_EQ(client.call(req::setgid(o(), 65534)).status().result, 0);
    EXPECT_EQ(client.call(req::header_only(o(), REQ_GETGID)).id(), 65534);
    EXPECT_EQ(client.call(req::setuid(o(), 65534)).status().result, 0);
    EXPECT_EQ(client.call(req::header_only(o(), REQ_GETEUID)).id(), 65534);
    const Reply refused = client.call(req::setuid(o(), 0));
    EXPECT_EQ(refused.length(), 12);
    EXPECT_EQ(refused.status(), (Status{-1, 1}));  // EPERM
    EXPECT_EQ(client.call(req::setgid(o(), 0)).status(), (Status{-1, 1}));
    EXPECT_EQ(log_after_connection(),
              "0 = setgid(65534)\nRequest: 65534 = getgid()\n0 = setuid(65534)\nRequest: 65534 = geteuid()\n"
              "-1 = setuid(0)\n-1 = setgid(0)\n");
}

// Both names fill a 64-byte field, padded with NULs.
TEST_P(EnvOps, LoginAndHostName)
{
    Connection& client = start();
    const char* login = getlogin();
    char host[65] = {};
    gethostname(host, 64);
    struct Case {
        RequestCode code;
        std::string name;
    };
    for (const Case& c : {Case{REQ_GETLOGIN, login != nullptr ? login : ""}, Case{REQ_GETHOSTNAME, host}}) {
        const Reply reply = client.call(req::header_only(o(), c.code));
        std::string field = c.name;
        field.resize(64, '\0');
        ASSERT_EQ(reply.length(), 68);
        EXPECT_EQ(std::string(reply.bytes().begin() + 4, reply.bytes().end()), field);
    }
    EXPECT_EQ(log_after_connection(), "Request: \"" + std::string(login != nullptr ? login : "") +
                                                      "\" = getlogin()\nRequest: \"" + host +
                                                      "\" = gethostname()\n");
}

TEST_P(EnvOps, HostsByNameAndByAddress)
{
    Connection& client = start();
    const HostEntry by_name = expected_host(gethostbyname("localhost"));
    const std::uint8_t loopback[] = {127, 0, 0, 1};
    const HostEntry by_address = expected_host(gethostbyaddr(loopback, 4, AF_INET));
    ASSERT_EQ(by_name.address_type, AF_INET);
    ASSERT_EQ(by_name.address_length, 4);

    Reply reply = client.call(req::gethostbyname(o(), "localhost"));
    EXPECT_EQ(reply.host(), by_name);
    EXPECT_EQ(reply.length(), rounded(reply.bytes().size()));
    EXPECT_EQ(client.call(req::gethostbyaddr(o(), AF_INET, loopback)).host(), by_address);

    // No such host; an address length beyond the bytes sent finds none.
    const Message overlong =
        MessageBuilder(o(), REQ_GETHOSTBYADDR).word(AF_INET).word(400).bytes(loopback).done();
    for (const Message& request : {req::gethostbyname(o(), "no-such-host.invalid"), overlong}) {
        reply = client.call(request);
        EXPECT_EQ(reply.length(), 24);
        EXPECT_EQ(reply.sword(4), -1);
    }
    EXPECT_EQ(log_after_connection(),
              "Request: gethostbyname(\"localhost\")\nRequest: gethostbyaddr\n"
              "Request: gethostbyname(\"no-such-host.invalid\")\nRequest: gethostbyaddr\n");
}

TEST_P(EnvOps, ServiceByName)
{
    const servent* telnet = getservbyname("telnet", "tcp");
    ASSERT_NE(telnet, nullptr) << "no telnet in the services database";
    const Strings aliases = list(telnet->s_aliases);
    Connection& client = start();

    // The port is a number on the wire, not the resolver's network order.
    const ServiceEntry expected{23, static_cast<std::int32_t>(aliases.size()), 0, 0, "telnet", "tcp", aliases};
    EXPECT_EQ(client.call(req::getservbyname(o(), "telnet", "tcp")).service(), expected);

    const Reply missing = client.call(req::getservbyname(o(), "no-such-service", "tcp"));
    EXPECT_EQ(missing.length(), 20);
    EXPECT_EQ(missing.sword(12), -1);

    const std::string log = log_after_connection();
    EXPECT_NE(log.find(" = getservbyname(\"telnet\",\"tcp\");\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Request: 0x00000000 = getservbyname(\"no-such-service\",\"tcp\");\n"), std::string::npos)
        << log;
}

TEST_P(EnvOps, UsersByIdAndName)
{
    const UserEntry root = expected_user(getpwnam("root"));
    Connection& client = start();
    for (const Message& request : {req::getpwnam(o(), "root"), req::getpwuid(o(), 0)}) {
        UserEntry got = client.call(request).user();
        got.errnum = 0;  // filled, but with whatever errno an earlier call left
        EXPECT_EQ(got, root);
    }
    for (const Message& request :
         {req::getpwnam(o(), "no-such-user-here"), req::getpwuid(o(), 3999999)}) {
        const Reply reply = client.call(request);
        EXPECT_EQ(reply.length(), 20);
        EXPECT_EQ(reply.sword(4), -1);
    }
    const std::string log = log_after_connection();
    EXPECT_NE(log.find(" = getpwnam(root)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("0 = getpwnam(no-such-user-here)\n0 = getpwuid(3999999)\n"), std::string::npos) << log;
}

}  // namespace
