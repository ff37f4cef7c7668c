// One file under two spellings is one file: the true names of DOS keep the
// blanks that pad a name or an extension and a closing dot, which name the
// same entry as the name without them.
#include "fixture.h"

namespace doslayer {
namespace {

struct Spellings {
  const char* First;
  const char* Second;
  bool Same;
};

class SameFile : public DosLayer, public testing::WithParamInterface<Spellings> {};

TEST_P(SameFile, ComparesNamesInTheirFoldedForm) {
  dos.MakeDir("C:\\W");
  for (const char* name : {"C:\\W\\A.C", "C:\\W\\README", "C:\\W\\REPORT.TXT", "D:\\README"}) dos.File(name, "x");
  ASSERT_EQ(layer.ChangeDir(L("C:\\W")), DosErr::None);
  const Spellings& s = GetParam();
  EXPECT_EQ(layer.SameFile(L(s.First), L(s.Second)), s.Same) << s.First << " / " << s.Second;
  EXPECT_EQ(layer.SameFile(L(s.Second), L(s.First)), s.Same) << s.Second << " / " << s.First;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameFile,
    testing::Values(Spellings{"C:\\W\\README", "C:\\W\\README.   ", true}, Spellings{"C:\\W\\README", "C:\\W\\README.", true},
                    Spellings{"C:\\W\\README", "C:\\W\\README   .", true}, Spellings{"C:\\W\\A.C", "C:\\W\\A.C  ", true},
                    Spellings{"C:\\W\\README", "c:\\w\\readme", true}, Spellings{"C:\\W\\README", "README.", true},
                    Spellings{"C:\\W\\README", "..\\W\\README", true},
                    Spellings{"C:\\W\\REPORT.TXT", "C:\\W\\REPORT.TXTX", true},
                    Spellings{"C:\\W\\README", "C:\\W\\README.TXT", false}, Spellings{"C:\\W\\README", "D:\\README", false},
                    Spellings{"C:\\W\\README", "C:\\W\\READ", false}, Spellings{"C:\\W\\NOFILE", "C:\\W\\NOFILE.", false},
                    Spellings{"C:\\W", "C:\\W\\.", false}));

}  // namespace
}  // namespace doslayer
