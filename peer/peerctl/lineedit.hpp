// Lines typed at a terminal: editing, history, and completion of command
// names and of paths on this side and on the peer's, as a line editor
// gives them.
#pragma once

#include "peerctl/session.hpp"

#include <memory>
#include <optional>
#include <string>

namespace peerctl {

class LineEditor {
public:
    // Reads the terminal on standard input; throws Failure when no editor
    // can be set up there.
    explicit LineEditor(Session& peer);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // The next line after the prompt, without its newline; nothing at the
    // end of input. A line that is not blank joins the history.
    std::optional<std::string> read();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace peerctl
