// A move to another drive: the file's bytes go through a pool of heap blocks
// as large as memory allows into a temporary beside the target, the copy gets
// the source's date and time and then the target's name, and only then is
// the source deleted. The target is never written in place: until the copy
// is whole, the file the user had there is untouched.
#include "run/console.h"
#include "run/run_report.h"
#include "run/run_state.h"
#include "platform/check.h"
#include "move/move_file.h"
#include "platform/dos_services.h"

namespace {

constexpr uint16_t LargestBlock = 65521;
constexpr uint8_t PoolBlocks = 10;

struct PoolBlock {
  void* Address;
  uint16_t Size;
  uint16_t Filled;
};

struct BufferPool {
  PoolBlock Blocks[PoolBlocks];
  uint8_t Count = 0;
  uint32_t Total = 0;
};

struct OpenPair {
  FileHandle Source;
  FileHandle Target;  // the temporary that becomes the target
};

// An incomplete copy is never left behind where the disk allows its
// removal (a diskette taken out does not): the source is still intact.
[[noreturn]] void AbandonCopy(const OpenPair& files, TextRef name, StatusCode code, bool endLine, uint32_t count) {
  Check(Dos().CloseFile(files.Source));
  // A temporary that cannot go (its diskette taken out) changes nothing of
  // the failure reported: the source is whole all the same.
  (void)Dos().DiscardTemporary(files.Target);
  if (endLine) WriteLineText();
  FinishRun(name, code, count);
}

// Blocks are taken while the heap has a free byte and the pool cannot yet
// hold the whole source. Ten blocks are the most the heap can ever give.
bool FillPool(BufferPool& pool, uint32_t size) {
  for (;;) {
    uint32_t free = Dos().MaxAvail();
    if (free == 0) return pool.Count != 0;
    uint16_t blockSize = free > LargestBlock - 1 ? LargestBlock : static_cast<uint16_t>(free);
    PoolBlock& block = pool.Blocks[pool.Count];
    Check(Dos().GetMem(blockSize, block.Address));
    block.Size = blockSize;
    block.Filled = 0;
    ++pool.Count;
    pool.Total += blockSize;
    if (pool.Total >= size || pool.Count == PoolBlocks) return true;
  }
}

// Read every block, then write every block, until the whole size is written.
void CopyInPasses(BufferPool& pool, const OpenPair& files, const PathText& source, const PathText& target,
                  uint32_t size, uint32_t count) {
  uint32_t written = 0;
  // A file that grows while it is copied must not keep the passes going.
  while (written < size) {
    for (uint8_t b = 0; b < pool.Count; ++b) {
      PoolBlock& block = pool.Blocks[b];
      if (Dos().ReadFile(files.Source, block.Address, block.Size, block.Filled) != DosErr::None)
        AbandonCopy(files, source, Status::ReadFailed, false, count);
    }
    for (uint8_t b = 0; b < pool.Count && written < size; ++b) {
      const PoolBlock& block = pool.Blocks[b];
      uint16_t stored = 0;
      // A write that stores nothing is a full disk, or a source that came
      // up short: either way the copy cannot be completed.
      if (Dos().WriteFile(files.Target, block.Address, block.Filled, stored) != DosErr::None || stored == 0)
        AbandonCopy(files, target, Status::WriteFailed, false, count);
      written += stored;
    }
  }
}

bool IsNoFileToMove(DosError error) { return error == DosErr::FileNotFound || error == DosErr::SharingViolation; }

bool RefuseMove() {
  WriteMessageLine(Msg::RenameFailed);
  Run.MoveStatus = Status::RenameFailed;
  return false;
}

}  // namespace

bool MoveByCopy(const PathText& source, const PathText& target, bool lineOpen, uint32_t count) {
  OpenPair files;

  // Read and write access, so a read-only source is refused here.
  DosError opened = Dos().OpenSource(source, target, files.Source);
  if (IsNoFileToMove(opened)) return RefuseMove();
  if (opened != DosErr::None) FinishRun(source, Status::CannotOpen, count);

  // The copy is written under no name of the user's, beside the target.
  DosError created = Dos().CreateTemporary(target, files.Source, files.Target);
  if (created != DosErr::None) {
    Check(Dos().CloseFile(files.Source));
    if (IsNoFileToMove(created)) return RefuseMove();
    WriteLineText();
    FinishRun(target, Status::CannotOpen, count);
  }

  uint32_t size = 0;
  Check(Dos().FileSize(files.Source, size));

  // No memory for even one block: the empty temporary goes, the source stays.
  BufferPool pool;
  if (!FillPool(pool, size)) AbandonCopy(files, TextRef(), Status::NoMemory, true, count);

  // The system copies where it can do better than the pool: a clone of
  // the blocks, or a copy that never leaves the kernel or the server.
  switch (Dos().CopyWhole(files.Source, files.Target)) {
    case WholeCopy::Done:
      break;
    case WholeCopy::ReadFailed:
      AbandonCopy(files, source, Status::ReadFailed, false, count);
    case WholeCopy::WriteFailed:
      AbandonCopy(files, target, Status::WriteFailed, false, count);
    case WholeCopy::NotHandled:
      CopyInPasses(pool, files, source, target, size, count);
      break;
  }

  // Back to the heap, last block first.
  for (uint8_t b = pool.Count; b != 0; --b) Check(Dos().FreeMem(pool.Blocks[b - 1].Address, pool.Blocks[b - 1].Size));

  // A date that cannot be read is no reason to keep the source.
  uint32_t stamp = 0;
  if (Dos().GetFileTime(files.Source, stamp) != DosErr::None) stamp = 0;

  // The stamp is set after the last write, so that nothing changes it
  // again. (The temporary is not reopened for it: it may have no name to be
  // opened by.) A stamp that cannot be set is no reason to keep the source:
  // the copy then keeps the date its writing gave it.
  (void)Dos().SetFileTime(files.Target, stamp);

  // The copy reaches the disk whole and dated before it takes the target's
  // name; an old target goes only as the copy takes its place. A copy that
  // cannot take it (a disk that could not take it as it was written back, a
  // directory that cannot grow on a full disk, another diskette in the
  // drive) is a failed write: the copy is gone, the source stays. A name
  // that the rename refuses (3: one no DOS accepts, such as ..TX) was never
  // made: that is a failed creation, as the temporary's would have been.
  DosError kept = Dos().KeepTemporary(files.Target, target);
  if (kept != DosErr::None) {
    Check(Dos().CloseFile(files.Source));
    if (kept != DosErr::PathNotFound) FinishRun(target, Status::WriteFailed, count);
    WriteLineText();
    FinishRun(target, Status::CannotOpen, count);
  }

  // The source goes only while its name still holds the file that was
  // copied, unchanged since it was opened: a file that grew meanwhile, or an
  // alias of the target that the same-file test could not see, is kept. The
  // complete copy stays when the source cannot go.
  bool unchanged = Dos().StillAsOpened(source, files.Source);
  Check(Dos().CloseFile(files.Source));
  if (!unchanged || Dos().DeleteFile(source) != DosErr::None) {
    WriteLineText();
    FinishRun(source, Status::CannotDelete, count);
  }

  if (lineOpen) WriteLineText();
  return true;
}
