// The run report: the message of each status code, the summary line, and the
// way back to the start-up directory.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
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

// The counts themselves are WriteCount's; here the line around them.
TEST(FinishRun, WritesTheSummaryLineAndExitsWithTheCode) {
  unit::ResetRun();
  unit::ScriptedServices dos;
  unit::UseServices use(dos);
  unit::Ending end = unit::RunToEnd([&] { FinishRun("IGNORED", Status::Done, 1000); });
  EXPECT_TRUE(end.Exited);
  EXPECT_EQ(end.Code, 0);
  EXPECT_EQ(end.Out, "      1000 File(s) moved" + CrLf);
}

// The messages of the manual's list, with "path" for a name ("letters" too).
std::set<std::string> ManualMessages() {
  std::ifstream manual(TARVEX_MANUAL, std::ios::binary);
  std::set<std::string> messages;
  for (std::string line; std::getline(manual, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    line = line.substr(2);
    if (line.compare(0, 8, "letters:") == 0) line.replace(0, 7, "path");
    messages.insert(line);
  }
  return messages;
}

// Every code's message is one the manual lists, word for word; the codes
// that CLONE or the move report themselves, and numbers outside the table,
// add none. Every code is the exit code.
TEST(FinishRun, WritesEachCodesMessageAsTheManualListsIt) {
  const std::set<std::string> manual = ManualMessages();
  ASSERT_GT(manual.size(), 10u) << TARVEX_MANUAL;
  const std::string summary = "        3 File(s) moved" + CrLf;
  std::set<int> withMessage;
  for (int code = 0; code <= 255; ++code) {
    unit::ResetRun();
    unit::ScriptedServices dos;
    unit::UseServices use(dos);
    unit::Ending end = unit::RunToEnd([&] { FinishRun("path", static_cast<StatusCode>(code), 3); });
    EXPECT_TRUE(end.Exited) << "code " << code;
    EXPECT_EQ(end.Code, code);
    ASSERT_GE(end.Out.size(), summary.size()) << "code " << code;
    ASSERT_EQ(end.Out.substr(end.Out.size() - summary.size()), summary) << "code " << code;
    std::string message = end.Out.substr(0, end.Out.size() - summary.size());
    if (message.empty()) continue;
    withMessage.insert(code);
    ASSERT_EQ(message.substr(message.size() - 2), CrLf) << "code " << code;
    message.resize(message.size() - 2);
    EXPECT_EQ(manual.count(message), 1u) << "code " << code << ": \"" << message << "\" is not in the manual";
  }
  EXPECT_EQ(withMessage, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 12}));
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
