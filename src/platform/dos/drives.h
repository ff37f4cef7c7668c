#pragma once
// Drives and the open files' entries in DOS's own tables: which letters are
// one physical drive (a machine's single floppy drive is A: and B:), which
// diskette is in a drive, and whether two handles, or a handle and a name,
// are one directory entry. The kernel notices neither a second letter nor a
// changed diskette by itself: it writes the sectors of the diskette it read
// onto the one that is in the drive now.
#include "platform/dos_services.h"

namespace dos {

// True when the two letters are one physical drive.
bool OneDrive(char first, char second);

// Flushes every buffer DOS holds (and a disk cache that watches for it),
// and makes DOS read the disks anew.
void DiskReset();

// The diskette that a copy's temporary, open as `handle`, is written on,
// noted when the temporary is made (a drive whose disks cannot be taken out
// is not watched). DisketteChanged is true, from then on, once that drive
// holds another diskette, or none.
void WatchDiskette(char letter, uint16_t handle);
bool DisketteChanged(uint16_t handle);
// After each write to a watched diskette: what DOS holds of the file (its
// allocation, a last partial sector) reaches the diskette at once, so that
// nothing of it waits to be written onto the next diskette put in.
void SettleOnDiskette(uint16_t handle);

// True when DOS keeps the open file's entry in its system file table, as
// from DOS 4 on (DOSBox keeps none; an earlier DOS's is not read).
bool InFileTable(uint16_t handle);
// True when the two open files are one directory entry of one drive; with
// `sameState`, also of the same starting cluster, size, date and time as the
// entry held when each was opened.
bool OneEntry(uint16_t first, uint16_t second, bool sameState);
// True when the file open as `handle` has that name in its directory entry
// (the entry form, eight and three characters padded with blanks).
bool EntryNamed(uint16_t handle, const char (&entry)[11]);
// Drops a handle without closing it: the close would write the entry and
// the allocation of a diskette that is no longer in the drive.
void ForgetHandle(uint16_t handle);

}  // namespace dos
