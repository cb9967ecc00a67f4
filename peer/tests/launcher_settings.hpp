// Puts the launcher's settings, and the environment variables it reads and
// writes, back as they were when a test ends.
#pragma once

#include "launcher/cmdline.hpp"
#include "protocol/diagnostics.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace peertest {

// Records an environment variable's value on construction and puts it back on destruction; an
// empty optional means the variable was unset, and it is unset again.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name)
    {
        const char* value = std::getenv(name);
        if (value != nullptr)
            value_ = value;
    }
    ~SavedVariable()
    {
        if (value_)
            setenv(name_, value_->c_str(), 1);
        else
            unsetenv(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; both uses below pass string
    // literals.
    const char* name_;
    std::optional<std::string> value_;
};

// A fixture that restores the launcher's globals after each test, whatever the test changed.
class LauncherSettings : public ::testing::Test {
protected:
    void TearDown() override
    {
        pdaemon = saved_.pdaemon;
        timeout = saved_.timeout;
        verbose = saved_.verbose;
        failsafe = saved_.failsafe;
        keepListening = saved_.keepListening;
        bindAddress = saved_.bindAddress;
        maxConnections = saved_.maxConnections;
        maxPerAddress = saved_.maxPerAddress;
        openingSeconds = saved_.openingSeconds;
        inetdMode = saved_.inetdMode;
        termCmd = saved_.termCmd;
        terminalName = saved_.terminalName;
        addToPath = saved_.addToPath;
        remote_shell_commands = saved_.remote_shell_commands;
        prog = saved_.prog;
    }

private:
    // The default initializers copy each global when saved_ is built with the fixture, before the
    // test body runs, so TearDown writes back the values from before the test.
    struct Saved {
        int pdaemon = ::pdaemon, timeout = ::timeout, verbose = ::verbose, failsafe = ::failsafe;
        int keepListening = ::keepListening;
        in_addr_t bindAddress = ::bindAddress;
        int maxConnections = ::maxConnections, maxPerAddress = ::maxPerAddress, openingSeconds = ::openingSeconds;
        int inetdMode = ::inetdMode;
        std::optional<std::string> termCmd = ::termCmd, terminalName = ::terminalName;
        std::vector<std::string> addToPath = ::addToPath, remote_shell_commands = ::remote_shell_commands;
        std::string prog = ::prog;
    } saved_;
    // Members are destroyed after TearDown in reverse order, so PATH is restored first and DISPLAY
    // after it.
    SavedVariable display_{"DISPLAY"};
    SavedVariable path_{"PATH"};
};

}  // namespace peertest
