// The run report: the message of each status code, the summary line, and the
// way back to the start-up directory.
#include <gtest/gtest.h>

#include <string>

#include "run/run_report.h"
#include "support.h"

using unit::Ref;

namespace {

const std::string CrLf = "\r\n";

TEST(WriteCount, RightAlignsInThreeAndWidensForLongerCounts) {
  struct Case {
    uint32_t count;
    std::string field;
  };
  const Case cases[] = {
      {0, "  0"},     {9, "  9"},     {10, " 10"},      {99, " 99"},
      {100, "100"},   {999, "999"},   {1000, "1000"},   {65535, "65535"},
      {4294967295u, "4294967295"},
  };
  for (const Case& c : cases) {
    unit::ScriptedServices dos;
    unit::UseServices use(dos);
    dos.Echo = false;
    WriteCount(c.count);
    EXPECT_EQ(dos.Written, c.field) << c.count;
  }
}

TEST(FinishRun, WritesTheSummaryLineAndExitsWithTheCode) {
  const uint32_t counts[] = {0, 9, 10, 99, 100, 999, 1000, 65535};
  const char* fields[] = {"  0", "  9", " 10", " 99", "100", "999", "1000", "65535"};
  for (size_t i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
    unit::ResetRun();
    unit::ScriptedServices dos;
    unit::UseServices use(dos);
    unit::Ending end = unit::RunToEnd([&] { FinishRun("IGNORED", Status::Done, counts[i]); });
    EXPECT_TRUE(end.Exited);
    EXPECT_EQ(end.Code, 0);
    EXPECT_EQ(end.Out, "      " + std::string(fields[i]) + " File(s) moved" + CrLf) << counts[i];
  }
}

TEST(FinishRun, WritesEachCodesMessageBeforeTheSummary) {
  const std::string name = "C:\\DOCS\\A.TXT";
  struct Case {
    int code;
    std::string message;  // without its line end; empty: no message line
  };
  const Case cases[] = {
      {0, ""},
      {1, "Invalid number of parameters"},
      {2, name + ": Invalid switch(s)"},
      {3, name + ": not found or invalid path"},
      {4, ": unable to open/create file"},
      {5, ": error reading file"},
      {6, ": error writing file"},
      {7, name + ": unable to delete file"},
      {8, "Insufficient memory to complete operation"},
      {9, "Cannot make new directory: " + name},
      {10, ""},
      {11, ""},
      {12, "File cannot be moved onto itself"},
      {13, ""},
      // Outside the table: no message, but the code is still the exit code.
      {14, ""},
      {200, ""},
  };
  for (const Case& c : cases) {
    unit::ResetRun();
    unit::ScriptedServices dos;
    unit::UseServices use(dos);
    unit::Ending end = unit::RunToEnd([&] { FinishRun(Ref(name), static_cast<StatusCode>(c.code), 3); });
    std::string expected = c.message.empty() ? "" : c.message + CrLf;
    expected += "        3 File(s) moved" + CrLf;
    EXPECT_TRUE(end.Exited) << "code " << c.code;
    EXPECT_EQ(end.Code, c.code);
    EXPECT_EQ(end.Out, expected) << "code " << c.code;
  }
}

TEST(FinishRun, CutsTheNameToAPath) {
  const std::string name = "C:\\" + std::string(97, 'N');  // 100 characters
  const std::string kept = name.substr(0, 79);
  struct Case {
    int code;
    std::string message;
  };
  const Case cases[] = {
      {3, kept + ": not found or invalid path"},
      {9, "Cannot make new directory: " + kept},
  };
  for (const Case& c : cases) {
    unit::ResetRun();
    unit::ScriptedServices dos;
    unit::UseServices use(dos);
    unit::Ending end = unit::RunToEnd([&] { FinishRun(Ref(name), static_cast<StatusCode>(c.code), 0); });
    EXPECT_EQ(end.Out, c.message + CrLf + "        0 File(s) moved" + CrLf) << "code " << c.code;
  }
}

TEST(Terminate, GoesBackToTheStartDirectoryOnlyWhenOneWasSaved) {
  unit::ScriptedServices dos;
  unit::UseServices use(dos);

  unit::ResetRun();
  unit::Ending early = unit::RunToEnd([] { Terminate(4); });
  EXPECT_EQ(early.Code, 4);
  EXPECT_EQ(early.Err, "") << "no StartDir: no change of directory";

  unit::ResetRun();
  ::Run.StartDir.Set("C:\\WORK");
  unit::Ending late = unit::RunToEnd([] { FinishRun("", Status::Done, 1); });
  EXPECT_EQ(late.Code, 0);
  EXPECT_EQ(late.Err, "cd C:\\WORK\n");
}

// A failure that no routine tests itself ends the run with its own number,
// not the status code.
TEST(Terminate, AFailedReturnToTheStartDirectoryIsARunTimeError) {
  unit::ResetRun();
  ::Run.StartDir.Set("Q:\\");
  unit::ScriptedServices dos;
  dos.ChangeDirResult = DosErr::InvalidDrive;
  unit::UseServices use(dos);
  unit::Ending end = unit::RunToEnd([] { FinishRun("", Status::NotFound, 0); });
  EXPECT_EQ(end.Code, 15);
  EXPECT_EQ(end.Out, ": not found or invalid path\r\n        0 File(s) moved\r\nRuntime error 015 at 0000:0000.\r\n");
}

TEST(FinishRun, AFailedWriteIsARunTimeError) {
  unit::ResetRun();
  unit::ScriptedServices dos;
  dos.WriteResult = DosErr::DiskWrite;
  unit::UseServices use(dos);
  unit::Ending end = unit::RunToEnd([] { FinishRun("", Status::BadParamCount, 0); });
  EXPECT_EQ(end.Code, 101);
  EXPECT_EQ(end.Out, "Runtime error 101 at 0000:0000.\r\n");
}

}  // namespace
