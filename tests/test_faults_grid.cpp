// After a refused commit the window undoes the work and says so: the grid
// must not go on showing the undone values as if they were stored.

#include "support/bulkfixture.h"
#include "support/faults.h"

using namespace quarvo;
using namespace quarvo::test;

namespace {

class UndoneWork : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        db->exec(faultSchema());
        ASSERT_TRUE(f.connect()) << f.boxes().join('\n').toStdString();
        f.browse("T");
        f.boxes();
        f.answerEverything();
    }
    std::unique_ptr<FaultDatabase> db = FaultDatabase::embedded();
    FaultWindow f{*db};
};

// The walks post rows through the grid's data set and commit at the end (the
// copy after each row).
TEST_P(UndoneWork, GridShowsWhatTheTransactionHoldsAfterARefusedCommit) {
    armCommitRefusal(*db);
    writePath(GetParam()).run(f);
    EXPECT_TRUE(f.boxes().contains(refusedCommit()));
    ASSERT_EQ(tableT(*db), initialT());
    EXPECT_EQ(f.gridRows(), f.seenRows());
}

INSTANTIATE_TEST_SUITE_P(Walks, UndoneWork, ::testing::Values("renumber", "Str Zeros", "Cruzar Campo"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
