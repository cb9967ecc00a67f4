// Host processes for the client: programs started as children, the serving
// peer forked or replaced by a program, process ids, groups and sessions,
// waits and signals. Several of these change which process serves the
// connection; each says which one does.
#pragma once

#include "protocol/codes.hpp"

OperationFamily ProcessOperations();
