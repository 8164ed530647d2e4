#pragma once
// What the bulk operations of the main window share: the names they put into
// generated statements, the filter condition, running the statement and
// showing current data afterwards.

#include <QString>

namespace quarvo {

class TfrmQuarvo;

namespace bulk {

// A table or column name typed by the operator (or a listed name already
// made an identifier), refused unless it is a Firebird identifier (plain or
// double-quoted), so that it can only ever name something and never change
// what the statement does.
QString typedName(const QString& text);

// While the browsed table is filtered: the lines "WHERE" and "(" + the filter
// box's current text + ")". The condition is SQL by design and goes in as
// typed.
void addFilterCondition(TfrmQuarvo& w);

// Prepares and executes the statement in `sql`.
void runStatement(TfrmQuarvo& w);

// Closes the browsed table and opens it again, so that the grid shows what
// a statement changed. A table that was never named is left alone: opening
// it could only fail, after the work was already committed.
void reopenBrowsedTable(TfrmQuarvo& w);

// Commits through the commit helper, then reopens the browsed table. When the
// reopening fails after a commit that went through, the failure says that the
// change is already committed, so the operator does not take it for a change
// that never happened and run it a second time.
void commitAndReopen(TfrmQuarvo& w);

// The failure of a reopening that followed a successful commit.
QString committedButNotReopened(const QString& table, const QString& failure);

}  // namespace bulk
}  // namespace quarvo
