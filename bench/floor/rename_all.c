/* The least a same-drive move can do: rename every entry of one directory
 * into another, relative to the two directories' descriptors, refusing to
 * replace. No output, no checks beyond the system call's own.
 *
 *     rename_all SRC DST
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    DIR *src = opendir(argv[1]);
    int dst = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (!src || dst < 0) {
        perror("rename_all");
        return 1;
    }
    int from = dirfd(src);
    struct dirent *entry;
    while ((entry = readdir(src)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        if (renameat2(from, entry->d_name, dst, entry->d_name, RENAME_NOREPLACE) != 0) {
            perror(entry->d_name);
            return 1;
        }
    }
    return 0;
}
