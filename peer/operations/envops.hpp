// The client's setting on the host: the serving process's environment, the
// time, the user and group identities, the login and host names, and the
// host, service and user databases.
#pragma once

#include "protocol/codes.hpp"

OperationFamily EnvironmentOperations();
