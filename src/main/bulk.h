#pragma once
// What the bulk operations of the main window share: the values their
// statements are built from.

#include "ops/statements.h"

namespace quarvo {

class TfrmQuarvo;

namespace bulk {

// The query that runs the statements, the browsed table and, while the
// table is filtered, the filter box's text.
ops::StatementTarget statementTarget(TfrmQuarvo& w);

using ops::committedButNotReopened;

}  // namespace bulk
}  // namespace quarvo
