/* The least a move across file systems can do: for every entry of one
 * directory, in name order as Tarvex takes them, create it anew in the
 * other, copy its bytes with read and write, give it the source's times,
 * and unlink the source.
 *
 *     copy_all SRC DST
 */
#include "each_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[128 * 1024];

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
    /* Read no further than the size fstat gave: a small file takes one read. */
    for (off_t left = st.st_size; left > 0;) {
        ssize_t got = read(in, buffer, left < (off_t)sizeof buffer ? (size_t)left : sizeof buffer);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        left -= got;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buffer + done, got - done);
            if (put < 0)
                return -1;
            done += put;
        }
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
    return each_entry("copy_all", argv[1], argv[2], copy_one);
}
