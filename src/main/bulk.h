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

// Commits through the commit helper, then reopens the browsed table. When the
// reopening fails after a commit that went through, the failure says that the
// change is already committed, so the operator does not take it for a change
// that never happened and run it a second time.
void commitAndReopen(TfrmQuarvo& w);

// The failure of a reopening that followed a successful commit.
QString committedButNotReopened(const QString& table, const QString& failure);

}  // namespace bulk
}  // namespace quarvo
