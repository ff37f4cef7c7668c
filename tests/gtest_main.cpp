// The tests' main: GoogleTest's own, but under CI (TARVEX_CI=1, set by
// .ci/run on a machine where every prerequisite is installed) a skipped
// test fails the program, so that a missing install step never hides one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  const char* ci = std::getenv("TARVEX_CI");
  int skipped = testing::UnitTest::GetInstance()->skipped_test_count();
  if (result == 0 && skipped != 0 && ci != nullptr && std::strcmp(ci, "1") == 0) {
    std::printf("%d test(s) skipped: a failure under CI (TARVEX_CI=1)\n", skipped);
    return 1;
  }
  return result;
}
