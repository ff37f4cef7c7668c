// The fault plan that the test-only build reads: the format others write
// their scenarios against.
#include <gtest/gtest.h>

#include "../fault/fault_plan.h"

using fault::Op;

TEST(FaultPlan, RulesHitTheirCalls) {
  fault::Plan plan;
  ASSERT_EQ(plan.Parse("read#2=161,rename=3,write#1=short:0,maxavail=4096,write=160,read#3=5"), "");
  // read: only the 2nd and 3rd calls.
  EXPECT_FALSE(plan.Next(Op::Read).Hit);
  fault::Verdict second = plan.Next(Op::Read);
  EXPECT_TRUE(second.Hit);
  EXPECT_EQ(second.Value, 161u);
  EXPECT_EQ(plan.Next(Op::Read).Value, 5u);
  EXPECT_FALSE(plan.Next(Op::Read).Hit);
  // rename: every call.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plan.Next(Op::Rename).Value, 3u);
  // write: the exact rule wins over the general one on its call.
  fault::Verdict first = plan.Next(Op::Write);
  EXPECT_TRUE(first.Short);
  EXPECT_EQ(first.Value, 0u);
  fault::Verdict later = plan.Next(Op::Write);
  EXPECT_FALSE(later.Short);
  EXPECT_EQ(later.Value, 160u);
  EXPECT_EQ(plan.Next(Op::MaxAvail).Value, 4096u);
  EXPECT_FALSE(plan.Next(Op::Open).Hit);
  EXPECT_TRUE(fault::Plan().Parse("").empty());
}

TEST(FaultPlan, MalformedPlansAreRefused) {
  for (const char* text : {"read", "reed=5", "read#0=5", "read#x=5", "read=x", "read=short:4", "write=short:",
                           "write=short:70000", "read=5,", "=5", "maxavail="}) {
    std::string error = fault::Plan().Parse(text);
    EXPECT_EQ(error.rfind("TARVEX_FAULTS: ", 0), 0u) << text << ": " << error;
  }
}
