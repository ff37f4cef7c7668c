/* copy_all with the calls that Tarvex's copy of a small file makes beyond
 * it, each switched on by a letter, so that what each costs the kernel can
 * be measured without any of the program's own work:
 *
 *     copy_calls SRC DST LETTERS [LINES]
 *
 *   r  the source opened read-write, O_NONBLOCK, O_NOFOLLOW, and the flag
 *      cleared again (fcntl F_SETFL)
 *   x  its extended attributes listed (flistxattr)
 *   o  a line of output for the file written to LINES before the copy is made
 *   t  the copy made unnamed (O_TMPFILE) and linked to its name once whole
 *   s  the copy's own status taken (fstat)
 *   c  the source looked at again (fstatat) before it is unlinked
 *
 * "-" for none: copy_all itself, with one read of up to 64 KiB.
 */
#include "each_entry.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static char buffer[65536];
static int readWrite, attributes, output, unnamed, copyStatus, recheck;
static int lines = -1;

static int copy_one(int from, int to, const char *name)
{
    int in = openat(from, name, readWrite ? O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC : O_RDONLY);
    if (in < 0)
        return -1;
    struct stat st, other;
    if (fstat(in, &st) != 0 || (readWrite && fcntl(in, F_SETFL, 0) != 0))
        return -1;
    if (attributes) {
        char list[1024];
        if (flistxattr(in, list, sizeof list) < 0)
            return -1;
    }
    if (output) {
        char line[80];
        int n = snprintf(line, sizeof line, "\r\nC:\\SRC\\%s->D:\\DST\\%s", name, name);
        if (write(lines, line, (size_t)n) != n)
            return -1;
    }
    int out = unnamed ? openat(to, ".", O_RDWR | O_CLOEXEC | O_TMPFILE, st.st_mode & 07777)
                      : openat(to, name, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (out < 0 || (copyStatus && fstat(out, &other) != 0))
        return -1;
    ssize_t got = read(in, buffer, st.st_size < (off_t)sizeof buffer ? (size_t)st.st_size : sizeof buffer);
    if (got < 0 || write(out, buffer, (size_t)got) != got)
        return -1;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0)
        return -1;
    if (unnamed && linkat(out, "", to, name, AT_EMPTY_PATH) != 0)
        return -1;
    if (close(out) != 0)
        return -1;
    if (recheck && fstatat(from, name, &other, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    close(in);
    return unlinkat(from, name, 0);
}

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const char *letters = argv[3];
    readWrite = strchr(letters, 'r') != NULL;
    attributes = strchr(letters, 'x') != NULL;
    output = strchr(letters, 'o') != NULL;
    unnamed = strchr(letters, 't') != NULL;
    copyStatus = strchr(letters, 's') != NULL;
    recheck = strchr(letters, 'c') != NULL;
    if (output && (argc < 5 || (lines = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0))
        return 2;
    return each_entry("copy_calls", argv[1], argv[2], copy_one);
}
