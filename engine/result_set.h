// The rows of a statement's first result set, as the driver hands them to
// the query: held whole, since what the program reads (a backup's header and
// file list, a few names) is a handful of rows.
#pragma once

#include <optional>
#include <vector>

#include "platform/core/text.h"

namespace engine {

struct ResultSet {
    std::vector<platform::AnsiString> columns;
    // One value a column, in the columns' order; nullopt for NULL.
    std::vector<std::vector<std::optional<platform::AnsiString>>> rows;
};

}  // namespace engine
