// The families of operations this peer is built with. Each family lists its
// request codes in its own source; a new family is one more line here.
#include "operations/operations.hpp"

#include "operations/envops.hpp"
#include "operations/fileops.hpp"
#include "operations/pathops.hpp"
#include "operations/processops.hpp"
#include "protocol/service.hpp"

#include <cstdlib>

const CodeTable& DefaultCodeTable()
{
    static const CodeTable table = [] {
        const OperationFamily families[] = {
            ConnectionOperations(),
            EnvironmentOperations(),
            ProcessOperations(),
            FileOperations(),
            PathOperations(),
        };
        const std::optional<CodeTable> built = BuildCodeTable(families);
        if (!built)
            std::exit(1);
        return *built;
    }();
    return table;
}
