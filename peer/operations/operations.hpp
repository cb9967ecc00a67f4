// The families of operations this peer is built with, in one table.
#pragma once

#include "protocol/codes.hpp"

// The table of every family, built once; the peer ends when the families
// clash, which a test of the table would have caught.
const CodeTable& DefaultCodeTable();
