// Each test runs in a child process of its own: the DOS layer keeps its
// memories in the file-scope state of its files, as the DOS program does,
// and every test must find them as a run finds them at its start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A filter given by hand picks the tests to run here, in this process.
  if (GTEST_FLAG_GET(filter) != "*") return RUN_ALL_TESTS();
  std::vector<std::string> names;
  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t)
      names.push_back(std::string(suite.name()) + "." + suite.GetTestInfo(t)->name());
  }
  std::vector<std::string> failed;
  for (const std::string& name : names) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      GTEST_FLAG_SET(filter, name);
      _exit(RUN_ALL_TESTS() == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      failed.push_back(name);
  }
  std::printf("%zu tests, each in its own process; %zu failed\n", names.size(), failed.size());
  for (const std::string& name : failed) std::printf("FAILED: %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}
