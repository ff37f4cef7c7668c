/* The least a same-drive move can do: rename every entry of one directory
 * into another, in name order as Tarvex takes them, relative to the two
 * directories' descriptors, refusing to replace. No output, no checks
 * beyond the system call's own.
 *
 *     rename_all SRC DST
 */
#include "each_entry.h"

#include <stdio.h>

static int rename_one(int from, int to, const char *name)
{
    return renameat2(from, name, to, name, RENAME_NOREPLACE);
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    return each_entry("rename_all", argv[1], argv[2], rename_one);
}
