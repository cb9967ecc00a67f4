// Commands on peerctl's own side, as sftp has them: lcd, lpwd, lmkdir, lls
// and the shell escape.
#pragma once

#include "peerctl/commands.hpp"

#include <string_view>

namespace peerctl {

void lcd(Session& peer, Words args);     // to $HOME without an argument
void lpwd(Session& peer, Words args);
void lmkdir(Session& peer, Words args);
void lls(Session& peer, Words args);     // this host's ls with the arguments

// The rest of a line that began with '!': a command for /bin/sh, or, when
// nothing follows, an interactive $SHELL. Fails when it ends other than
// with status 0.
void shell_escape(std::string_view command);

}  // namespace peerctl
