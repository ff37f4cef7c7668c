/* The least a move between two mounts of one file system can do: for every
 * entry of one directory, in name order as Tarvex takes them, create it anew
 * in the other, have the kernel copy its bytes with copy_file_range (a clone
 * of its blocks where the file system shares them), give it the source's
 * times, and unlink the source. No sync, as GNU mv makes none.
 *
 *     range_all SRC DST
 */
#include "each_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int copy_one(int from, int to, const char *name)
{
    int in = openat(from, name, O_RDONLY);
    if (in < 0)
        return -1;
    struct stat st;
    if (fstat(in, &st) != 0)
        return -1;
    int out = openat(to, name, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (out < 0)
        return -1;
    for (off_t left = st.st_size; left > 0;) {
        ssize_t got = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        left -= got;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0 || close(out) != 0)
        return -1;
    close(in);
    return unlinkat(from, name, 0);
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    return each_entry("range_all", argv[1], argv[2], copy_one);
}
